#pragma once
// The core streaming decode: frames core records where they lie in the buffer and writes each
// straight into the channel form and the quality state.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tzor/adapter_core/channels.hpp"
#include "tzor/api/decode/qc.hpp"
#include "tzor/format_kvd/framing.hpp"

namespace tzor::api::decode {

using adapter_core::CoreDecodeState;
using format_kvd::FramerStats;
using format_kvd::PacketView;

struct CoreDecodeContext {
  std::uint64_t& packet_count;
  CoreDecodeState& state;
  QualityAccumulator& qc;
  std::vector<std::string>& warnings;
  // Set when a record with a good checksum carries a tag only the core family has
  // ('A', 'B', 'G', 'M'); the session decode uses it to tell core from wrist recordings.
  bool* core_tag_seen = nullptr;
};

bool is_core_only_tag(std::uint8_t tag);

enum class TickFamily : std::uint8_t {
  ads = 0,
  battery = 1,
  pressure = 2,
  magnetometer = 3,
  motion = 4
};

void record_tick(CoreDecodeState& s, QualityAccumulator& qc, TickFamily family, std::uint64_t tick);
void decode_core_record(const PacketView& record, CoreDecodeState& s, QualityAccumulator& qc,
                        std::vector<std::string>& warnings);
// The owned-record form used on the framer road; same rules.
void decode_core_record(const format_kvd::FramedPacket& record, CoreDecodeState& s,
                        QualityAccumulator& qc, std::vector<std::string>& warnings);

// Gives every TicksA sample whose record failed its checksum the tick its trusted neighbours
// expect: a run between two that agree (at most a second per sample apart) is shared out
// between them, else it steps on from the sample before it (or back from the one after it) by
// the interval there. The sample keeps its values; the quality report keeps its own tick. Run
// once, after the stream has ended.
void settle_damaged_ads_ticks(CoreDecodeState& s);

class CoreStreamFramer {
 public:
  explicit CoreStreamFramer(bool resync = true) { c_.resync = resync; }
  void push_and_decode(std::span<const std::uint8_t> chunk, CoreDecodeContext& ctx);
  FramerStats finish() && { return c_.finish(); }

 private:
  format_kvd::FramerCounters c_;
};

}  // namespace tzor::api::decode
