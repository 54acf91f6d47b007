#pragma once
// The record pushed to the live ECG view for every frame, and its compact JSON form.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tzor::ops_runtime {

struct LiveEcgFrameEvent {
  std::string kind = "live_ecg";
  std::int64_t ts_ms = 0;
  std::uint8_t gw_id = 0;
  std::int8_t rssi = 0;
  std::uint32_t gateway_rx_ms = 0;
  std::uint16_t device_id = 0;
  std::uint8_t stream_id = 0;
  std::uint8_t flags = 0;
  std::uint16_t sample_rate_hz = 0;
  std::uint32_t frame_seq = 0;
  std::uint32_t tick_ms = 0;
  std::uint32_t first_sample_index = 0;
  std::uint8_t sample_count = 0;
  std::vector<std::int16_t> samples;
  std::optional<std::vector<std::int16_t>> alt_samples;
  std::uint32_t sequence_gap = 0;
  std::uint32_t sample_gap = 0;
  bool reordered = false;
  friend bool operator==(const LiveEcgFrameEvent&, const LiveEcgFrameEvent&) = default;
};

// One compact object, keys in declared order; `rssi` keeps its sign (a gateway reports -60 dBm,
// not 196). Writing to a string cannot fail.
std::string serialize_live_ecg_frame(const LiveEcgFrameEvent& event);

}  // namespace tzor::ops_runtime
