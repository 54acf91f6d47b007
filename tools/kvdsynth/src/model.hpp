#pragma once
// Expected decode of what the generator wrote: fed the records (with their faults) and the
// stray bytes in stream order, it states what a correct decoder must report.

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "record.hpp"

namespace kvdsynth {

using nlohmann::json;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::span<const std::uint8_t> b);
  std::string hex();  // finishes the digest

 private:
  EVP_MD_CTX* ctx_;
};

// len, first three, last three and the SHA-256 of the little-endian i32 values.
class ChannelDigest {
 public:
  void push(std::int32_t v);
  json to_json();
  std::uint64_t size() const { return n_; }
  std::optional<std::int32_t> front() const {
    return first_.empty() ? std::nullopt : std::optional(first_.front());
  }
  std::optional<std::int32_t> back() const {
    return last_.empty() ? std::nullopt : std::optional(last_.back());
  }

 private:
  std::uint64_t n_ = 0;
  std::vector<std::int32_t> first_;
  std::deque<std::int32_t> last_;
  Sha256 sha_;
  std::vector<std::uint8_t> pending_;
};

struct FramerCounts {
  std::uint64_t packets = 0, crc_errors = 0, invalid = 0, skipped_bytes = 0, end_offset = 0;
  json to_json() const;
};

struct SidecarFacts {
  bool given = false;
  bool decodes = true;
  std::optional<bool> final_flag;
};

struct AdsMap {
  std::optional<std::uint64_t> z0, v2ecg, ecg, visrc, scl;
};
std::optional<AdsMap> parse_ads_channel_map(const json& v);
// Text of a payload: cut at the first NUL, trimmed; nullopt JSON when it is not a document.
std::string payload_text(std::span<const std::uint8_t> payload);
// Invalid sequences become U+FFFD, one per longest invalid start.
std::u32string lossy_utf8(std::span<const std::uint8_t> b);
std::string to_utf8(const std::u32string& s);
bool white_space(char32_t c);
std::optional<json> payload_json(std::span<const std::uint8_t> payload);

std::string qc_reason_word(int code);
json map_json(const std::optional<AdsMap>& m);

class CoreModel {
 public:
  explicit CoreModel(std::string session_name, bool magneto_enabled = true);
  void record(const Rec& r, std::span<const std::uint8_t> bytes, std::uint64_t offset);
  void garbage(std::size_t n);  // bytes >= 0x80, each one invalid position
  void tail(std::size_t n);     // an unfinished record at the end of the stream
  // The decoded summary, shaped as the inspection tool prints it.
  json inspect(const SidecarFacts& sidecar);
  // The single-file record road over the same stream: records per kind, quality events
  // (sidecar event first) and wall-clock times of the first and last three samples.
  json record_road(const SidecarFacts& sidecar) const;
  // Quality events, seen flags and the ADS map of the last inspect() call.
  const json& extra() const { return extra_; }
  const FramerCounts& framing() const { return fr_; }
  // Earliest first and latest last tick over the five tick lists (0 when all are empty).
  std::pair<std::int64_t, std::int64_t> tick_bounds() const;

 private:
  void record_tick(int family, std::uint32_t t);
  void short_family(std::span<const std::uint8_t> p, std::uint64_t offset, bool magneto);

  std::string session_;
  bool magneto_enabled_;
  FramerCounts fr_;
  bool tail_ = false;
  std::map<std::string, ChannelDigest> lists_;
  std::optional<json> file_header_;
  std::optional<AdsMap> map_;
  json markers_ = json::array();
  json anchors_ = json::array();
  std::uint64_t sample_count_ = 0, marker_count_ = 0;
  std::array<bool, 5> seen_{};
  std::optional<std::uint64_t> last_tick_;
  json qc_events_ = json::array();
  std::set<int> reasons_;
  std::uint64_t records_ok_ = 0, records_bad_ = 0, qc_markers_ = 0;
  std::vector<std::string> warnings_;
  json extra_;
  std::map<std::string, std::uint64_t> kinds_;
  std::vector<std::uint32_t> first_ticks_, mid_ticks_;
  std::deque<std::uint32_t> last_ticks_;
  std::vector<std::pair<std::uint64_t, std::int64_t>> anchor_points_;
};

// The record road of a wrist recording: decoded records, then the record-list validation.
class WristModel {
 public:
  void record(const Rec& r, std::span<const std::uint8_t> bytes, std::uint64_t offset);
  void garbage(std::size_t n);
  void tail(std::size_t n);
  json inspect(const SidecarFacts& sidecar);
  const json& extra() const { return extra_; }
  const FramerCounts& framing() const { return fr_; }

 private:
  json extra_;
  struct Sample {
    std::uint64_t tick;
    std::int32_t sig, ref;
    std::optional<std::uint32_t> seq;
  };
  FramerCounts fr_;
  bool tail_ = false;
  std::vector<Sample> samples_;
  json markers_ = json::array();
  json anchors_ = json::array();
  json metadata_ = json::array();
  std::vector<std::pair<std::uint64_t, std::int64_t>> anchor_points_;
  std::vector<std::string> warnings_;
};

std::optional<std::int64_t> tick_to_unix_us(
    std::uint64_t t, const std::vector<std::pair<std::uint64_t, std::int64_t>>& sorted);

}  // namespace kvdsynth
