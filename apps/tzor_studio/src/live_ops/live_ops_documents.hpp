#pragma once
// The web UI's description of mock devices and their gateway, read from the `input` argument of
// set_mock_runtime_snapshot.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tzor/json/typed.hpp>

namespace tzor::studio {

struct MockRuntimeDeviceInput {
  std::uint16_t device_id = 0;
  std::optional<std::string> alias;
  std::optional<std::int64_t> last_seen_ms;
  std::optional<std::uint16_t> hr_bpm;
  std::optional<std::uint16_t> rr_ms;
  std::optional<std::uint16_t> hr_confidence;
  std::optional<std::uint16_t> contact_quality;
  std::optional<bool> hr_valid;
  std::optional<bool> hr_held;
  std::optional<std::string> hr_source;
  std::optional<std::uint16_t> quality;
  std::optional<std::uint16_t> motion;
  std::optional<std::uint16_t> motion_activity;
  std::optional<std::uint16_t> motion_cadence;
  std::optional<std::uint16_t> anomaly_pct;
  std::optional<std::uint16_t> battery;
  std::optional<std::uint16_t> flags;
  std::optional<bool> electrode_detached;
  static const json::Doc<MockRuntimeDeviceInput>& json_doc();
};

struct MockRuntimeSnapshotInput {
  bool enabled = false;
  std::optional<std::uint8_t> gateway_id;       // the command uses gateway 1 without one
  std::vector<MockRuntimeDeviceInput> devices;  // absent: none; null is refused
  static const json::Doc<MockRuntimeSnapshotInput>& json_doc();
};

}  // namespace tzor::studio
