/*
 * Hands each ingest message to the apply function for its type and holds the small helpers those
 * functions share. Both dispatches run std::visit over a variant: one picks the handler, the other
 * the log name of a row write. The row builders copy live device and gateway state into store
 * rows, so a row can be written later without reading the state again.
 */
#include "processor/apply.hpp"

namespace tzor::ops_runtime::detail {

std::string_view bool_text(bool b) noexcept {
  return b ? "true" : "false";
}

// One assignment through the base reference fills the DeviceLiveFields part of the row; the id and
// battery are set separately. The result is a snapshot, so call this after the last change to the
// device: later changes do not reach the row.
ops_store::DeviceStateRow device_row(const DeviceState& d) {
  ops_store::DeviceStateRow r;
  static_cast<ops_store::DeviceLiveFields&>(r) = d;
  r.device_id = d.device_id;
  r.battery = d.battery;
  return r;
}

ops_store::GatewayStateRow gateway_row(const GatewayState& g) {
  ops_store::GatewayStateRow r;
  static_cast<ops_store::GatewayLiveFields&>(r) = g;
  r.gw_id = g.gw_id;
  return r;
}

// There is no catch-all overload, so a type added to RowWrite fails to compile here until it has a
// name. The views point at string literals and outlive the write.
std::string_view write_name(const RowWrite& w) noexcept {
  struct Name {
    std::string_view operator()(const PacketWrite&) const { return "insert_packet"; }
    std::string_view operator()(const MarkerAckWrite&) const { return "note_marker_delivery_ack"; }
    std::string_view operator()(const DeviceWrite&) const { return "upsert_device_state"; }
    std::string_view operator()(const GatewayWrite&) const { return "upsert_gateway_state"; }
    std::string_view operator()(const LiveEcgGapWrite&) const { return "insert_live_ecg_gap"; }
    std::string_view operator()(const LiveEcgFrameWrite&) const { return "insert_live_ecg_frame"; }
    std::string_view operator()(const RespSummaryWrite&) const {
      return "insert_resp_summary_frame";
    }
    std::string_view operator()(const AliasWrite&) const { return "set_device_alias"; }
  };
  return std::visit(Name{}, w);
}

// The message goes on as non-const because some handlers move parts out of it, so treat it as used
// up afterwards. Only the live ECG handler gets the trackers.
Outcome apply_message(RuntimeState& s, Trackers& t, IngestMessage& m) {
  struct Apply {
    RuntimeState& s;
    Trackers& t;
    Outcome operator()(msg::Packet& v) const { return apply_packet(s, v); }
    Outcome operator()(msg::GatewayStatus& v) const { return apply_gateway_status(s, v); }
    Outcome operator()(msg::Capability& v) const { return apply_capability(s, v); }
    Outcome operator()(msg::ProtocolStatus& v) const { return apply_protocol_status(s, v); }
    Outcome operator()(msg::DeviceName& v) const { return apply_device_name(s, v); }
    Outcome operator()(msg::Imu& v) const { return apply_imu(s, v); }
    Outcome operator()(msg::BeatEvent& v) const { return apply_beat_event(s, v); }
    Outcome operator()(msg::RespSummary& v) const { return apply_resp_summary(s, v); }
    Outcome operator()(msg::RespZFeature& v) const { return apply_resp_z_feature(s, v); }
    Outcome operator()(msg::GatewayCommandStatus& v) const {
      return apply_gateway_command_status(s, v);
    }
    Outcome operator()(msg::GatewayConfigStatus& v) const {
      return apply_gateway_config_status(s, v);
    }
    Outcome operator()(msg::ParseError& v) const { return apply_parse_error(s, v); }
    Outcome operator()(msg::LiveEcg& v) const { return apply_live_ecg(s, t, v); }
    Outcome operator()(msg::LiveEcgParseError& v) const { return apply_live_ecg_parse_error(s, v); }
  };
  return std::visit(Apply{s, t}, m);
}

}  // namespace tzor::ops_runtime::detail
