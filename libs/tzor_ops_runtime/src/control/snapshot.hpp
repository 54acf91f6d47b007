#pragma once
// The control API's view of the live state: the status snapshot ("ingress.status"), one
// device's control snapshot, recording status entries and the recording status document, and
// the small list builders of the device, gateway and participant reads. Everything is built as
// sorted JSON trees; nothing here changes the state.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tzor/json/value.hpp"
#include "tzor/ops_runtime/api_server.hpp"
#include "tzor/ops_runtime/state.hpp"
#include "tzor/ops_store/sqlite.hpp"
#include "tzor/ops_store/study.hpp"

namespace tzor::ops_runtime::control {

using StudyInfoMap = std::unordered_map<std::string, ParticipantStudyInfo>;

// What a device snapshot needs besides the device; the caller holds the state's read guard.
struct SnapshotContext {
  const RuntimeState& state;
  const StudyInfoMap& study_infos;
  const ops_store::Connection* conn = nullptr;  // none: no provisioning look-ups
  const std::optional<ops_store::StudyDefaults>& defaults;
};

// Active transport, not stale, status not exactly "offline".
bool is_listed_device(const DeviceState& device, Transport active);

// Replaces study_info, effective_study_info and study_info_readiness of a wearer whose
// wearer_id is in the roster; any other wearer is left as it is.
void refresh_wearer_study(const SnapshotContext& ctx, IngressWearerAssignment& wearer);

json::Value recording_status_object(const DeviceState& device);
json::Value recording_status_entry(const DeviceState& device);
json::Value device_control_snapshot(const SnapshotContext& ctx, const DeviceState& device);

std::vector<json::Value> collect_device_control_snapshots(
    const std::map<std::uint16_t, DeviceState>& devices, Transport active,
    const SnapshotContext& ctx);
std::vector<json::Value> collect_recording_statuses(
    const std::map<std::uint16_t, DeviceState>& devices, Transport active);
std::vector<json::Value> single_recording_status(std::optional<json::Value> entry);
std::vector<DeviceState> collect_listed_devices(const std::map<std::uint16_t, DeviceState>& devices,
                                                Transport active);
std::vector<GatewayState> collect_gateways(const std::map<std::uint8_t, GatewayState>& gateways);
std::vector<std::uint16_t> collect_gateway_live_devices(
    const std::map<std::uint16_t, DeviceState>& devices, std::uint8_t gw_id);
std::vector<IngressParticipantState> collect_map_entries(
    const std::map<std::uint16_t, IngressParticipantState>& participants);
json::Value collect_slice(const std::vector<std::string>& texts);

// The placeholder device entry of an alias without device or participant state.
json::Value placeholder_device_entry(std::uint16_t device_id, std::string_view alias);

// {"devices": entries, "kind": "recording.status", "ts_ms": now}.
json::Value recording_status_snapshot(std::vector<json::Value> entries);

// The ControlStatusSnapshot. Store reads (defaults, study info) come first on this task, then
// the read lock is held while the document is assembled. Never fails.
boost::asio::awaitable<json::Value> build_control_status(const api::AppState& state);

// The ControlStatusSnapshot as compact text, for a publication. Publications that ask while a
// build is running share the next one, which starts after they asked and so shows every change
// they made before publishing: under a burst of control requests the document is built once at
// a time rather than once per request. On the blocking pool. Never fails.
boost::asio::awaitable<std::shared_ptr<const std::string>> published_control_status(
    const api::AppState& state);

// Sends the recording status document (of one device, or of every listed device) on the
// recording channel, then emits it as ingress/recording-status when the UI runs.
boost::asio::awaitable<void> publish_recording_status(const api::AppState& state,
                                                      std::optional<std::uint16_t> device_id);

}  // namespace tzor::ops_runtime::control
