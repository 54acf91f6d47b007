/*
 * Applies what gateways report about themselves: status counters, command and config results, and
 * packets that failed to parse. A status overwrites the gateway's entry and leaves a row to store,
 * while the other three store nothing and raise an alert event. Command and config results are
 * kept as JSON in capped lists, each with a running count of appends.
 */
#include <deque>
#include <string>

#include "processor/apply.hpp"

namespace tzor::ops_runtime::detail {

namespace {

// The oldest entries leave from the front. With a list already at the cap, one append removes
// exactly one entry.
void append_capped(std::deque<json::Value>& list, json::Value v) {
  list.push_back(std::move(v));
  while (list.size() > kGatewayStatusListCap) list.pop_front();
}

// The payload must already be JSON text, which is why the parse error below passes its string with
// the quotes included.
Outcome alert(std::string reason, std::string payload) {
  Outcome out;
  out.change_reason = std::move(reason);
  out.events = {{"alerts/raised", std::move(payload)}};
  return out;
}

}  // namespace

Outcome apply_gateway_status(RuntimeState& s, const msg::GatewayStatus& m) {
  const auto& f = m.frame;
  auto it = s.gateways.find(f.gw_id);
  if (it == s.gateways.end())
    it = s.gateways.emplace(f.gw_id, GatewayState::make(f.gw_id, f.ts_ms)).first;
  GatewayState& g = it->second;
  // Has to be taken before last_seen_ms is overwritten below. Last seen at 10000 and a frame at
  // 15000 give a heartbeat of 5000; a frame dated 9000 gives 0, so a negative difference never
  // reaches the unsigned cast.
  const std::int64_t hb = f.ts_ms - g.last_seen_ms;
  g.heartbeat_ms = hb < 1 ? 0 : static_cast<std::uint64_t>(hb);
  g.relay_rx_total = f.relay_rx_total;
  g.relay_tx_total = f.relay_tx_total;
  g.relay_forwarded_total = f.relay_forwarded_total;
  g.relay_drop_dup_total = f.relay_drop_dup_total;
  g.relay_drop_auth_total = f.relay_drop_auth_total;
  g.relay_drop_ttl_total = f.relay_drop_ttl_total;
  g.relay_buffer_depth = f.relay_buffer_depth;
  g.relay_buffer_drop_total = f.relay_buffer_drop_total;
  g.marker_tx_total = f.marker_tx_total;
  g.marker_retry_total = f.marker_retry_total;
  g.marker_pending_total = f.marker_pending_total;
  g.marker_ack_ok_total = f.marker_ack_ok_total;
  g.marker_ack_fail_total = f.marker_ack_fail_total;
  g.marker_timeout_total = f.marker_timeout_total;
  g.queue_depth = f.queue_depth;
  g.queue_high_water = f.queue_high_water;
  g.udp_blocked_total = f.udp_blocked_total;
  g.udp_err_total = f.udp_err_total;
  g.wifi_reconnect_total = f.wifi_reconnect_total;
  g.relay_last_forward_path = std::string(forward_path_text(f.relay_last_forward_path));
  g.last_seen_ms = f.ts_ms;
  // A frame without a battery level keeps the last known one.
  if (f.gateway_battery_pct) g.gateway_battery_pct = f.gateway_battery_pct;
  Outcome out;
  out.writes.emplace_back(GatewayWrite{s.session.id, gateway_row(g)});
  out.events = {{"gateways/updated", std::string(kNullPayload)}};
  return out;
}

Outcome apply_gateway_command_status(RuntimeState& s, msg::GatewayCommandStatus& m) {
  append_capped(s.gateway_command_statuses, std::move(m.object));
  // Goes on counting after the list has reached its cap, where the list's size no longer shows
  // that something was added.
  ++s.gateway_command_statuses_appended;
  // Read from the list, because the message's object has just been moved into it. A result for an
  // unknown device changes no trust state and creates no entry.
  if (auto trust = time_trust_from_command_result(s.gateway_command_statuses.back())) {
    if (auto it = s.devices.find(trust->first); it != s.devices.end()) {
      it->second.time_trust_state = trust->second;
      push_timeline_entry(
          s, "info", "time_trust",
          "device " + std::to_string(trust->first) +
              " time trust updated from core result: " + std::string(to_text(trust->second)));
    }
  }
  return alert("gateway_command_status", std::string(kNullPayload));
}

Outcome apply_gateway_config_status(RuntimeState& s, msg::GatewayConfigStatus& m) {
  append_capped(s.gateway_config_statuses, std::move(m.object));
  ++s.gateway_config_statuses_appended;
  return alert("gateway_config_status", std::string(kNullPayload));
}

Outcome apply_parse_error(RuntimeState& s, const msg::ParseError& m) {
  const std::int64_t now = now_ms();
  // Parse errors are counted on the entry with id 0, whatever source the message names; the entry
  // is created on first need, with the current time.
  auto it = s.gateways.find(0);
  if (it == s.gateways.end())
    it = s.gateways.emplace(std::uint8_t{0}, GatewayState::make(0, now)).first;
  sat_add(it->second.parse_err, 1);
  push_timeline_entry(s, "warn", "parse",
                      "invalid packet from " + m.source + " len=" + std::to_string(m.raw_len));
  return alert("parse_error", "\"parse_error\"");
}

}  // namespace tzor::ops_runtime::detail
