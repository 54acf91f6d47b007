#pragma once
// Session decode: the channel road for core sessions (decode_session_sources) and the record
// road (decode_session_file) with wall-clock attachment.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "tzor/adapter_core/channels.hpp"
#include "tzor/adapter_core/decoded_event.hpp"
#include "tzor/api/decode/qc.hpp"
#include "tzor/api/worker_error.hpp"
#include "tzor/format_kvd/framing.hpp"

namespace tzor::api::decode {

using adapter_core::AnchorPoint;
using format_kvd::DeviceFamily;
using format_kvd::FramerStats;

enum class DecodeErrc : std::uint8_t {
  source_open,  // a recording file could not be opened
  source_read,  // reading a recording file failed
  sidecar,      // the sidecar could not be read or decoded
};

struct DecodeError {
  DecodeErrc code{};
  std::string message;  // outermost context
  std::string cause;    // the system's error beneath it, when there is one
  std::string chain() const { return cause.empty() ? message : message + ": " + cause; }
};

// The decoder's error as the worker reports it.
WorkerError from_decode_error(const DecodeError& e);

struct DecodedSession {
  adapter_core::CoreDecodeState channels;
  std::vector<DecodedEvent> qc_events;
  ValidationReport validation;
  std::vector<std::string> warnings;
  std::string source_sha256;
  FramerStats parser_stats;
  std::uint64_t sample_count = 0;
  std::uint64_t marker_count = 0;
  // How long a final sidecar says the recording ran (wall clock); it bounds the tick grid.
  std::optional<std::uint64_t> recording_span_ms;
};

struct DecodedEventSession {
  std::vector<DecodedEvent> events;
  std::vector<DecodedEvent> qc_events;
  ValidationReport validation;
  std::vector<std::string> warnings;
  FramerStats parser_stats;
};

// The recording is of the wrist family: decode it with decode_session_file instead.
struct FallBack {};

using SourcesOutcome = std::variant<DecodedSession, FallBack>;

std::expected<SourcesOutcome, DecodeError> decode_session_sources(
    const std::string& session_name, const std::vector<std::filesystem::path>& sources,
    const std::string& session_path, const std::optional<std::filesystem::path>& sidecar_path,
    std::optional<DeviceFamily> family_hint, bool magnetometer);

// What the record road keeps of its records.
enum class RecordUse : std::uint8_t {
  keep,  // every record in `events`, with its wall-clock time
  // None: each is checked as it is decoded and dropped, for a caller that needs only the
  // report, warnings and counters (`events` stays empty, everything else is as with keep). A
  // session's records take tens of megabytes, written into fresh memory on every thread.
  check_only,
};

std::expected<DecodedEventSession, DecodeError> decode_session_file(
    const std::filesystem::path& session_path,
    const std::optional<std::filesystem::path>& sidecar_path,
    std::optional<DeviceFamily> family_hint, RecordUse use = RecordUse::keep);

// The record road over several files read as one stream (developer tools); the worker's
// fall-back uses decode_session_file with its one file.
std::expected<DecodedEventSession, DecodeError> decode_session_files(
    const std::vector<std::filesystem::path>& sources, const std::string& session_path,
    const std::optional<std::filesystem::path>& sidecar_path,
    std::optional<DeviceFamily> family_hint, RecordUse use = RecordUse::keep);

// Hands a finished session's record list back to the calling thread for its next record-road
// decode; the records are destroyed now. The list's memory stays mapped, so a thread decoding
// session after session (a batch worker) faults in and clears it once instead of per session.
void recycle_event_list(std::vector<DecodedEvent>&& events);

std::vector<AnchorPoint> collect_clock_anchors(const std::vector<DecodedEvent>& events);
std::optional<std::int64_t> tick_to_unix_us(std::uint64_t tick,
                                            std::span<const AnchorPoint> anchors);
void attach_wall_clock(std::vector<DecodedEvent>& events);

// bytes_read / total as a 64-bit float, 1.0 when the total is 0; not clamped (sources may grow).
double progress_ratio(std::uint64_t bytes_read, std::uint64_t total);

std::uint64_t total_file_size(const std::vector<std::filesystem::path>& paths);

// Size of the read windows (8 MiB): an unhinted decode settles the family at their ends.
inline constexpr std::size_t kReadChunk = 8u * 1024u * 1024u;

}  // namespace tzor::api::decode
