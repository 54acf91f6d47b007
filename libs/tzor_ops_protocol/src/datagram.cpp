#include "tzor/ops_protocol/datagram.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "tzor/json/value.hpp"
#include "tzor/ops_protocol/frames.hpp"
#include "tzor/ops_protocol/json_frame.hpp"

namespace tzor::ops_protocol {

namespace {

namespace msg = ingest;

Bytes within_limit(std::span<const std::uint8_t> bytes) {
  return bytes.size() > kDatagramDecodeLimit ? bytes.first(kDatagramDecodeLimit) : bytes;
}

json::Value command_status(std::string_view phase, std::string_view status) {
  json::Value v = json::Value::object();
  v["kind"] = "gateway_core_command_status";
  v["phase"] = phase;
  v["status"] = status;
  return v;
}

// Built in place: a finished status object moved through the optional makes g++ 12 warn,
// wrongly, that it may be used uninitialized.
std::optional<IngestMessage> command_message(json::Value&& object) {
  return std::optional<IngestMessage>(std::in_place, std::in_place_type<msg::GatewayCommandStatus>,
                                      std::move(object));
}

// The classification road, after the JSON decoder declined.
std::optional<IngestMessage> decode_magic(Bytes bytes, const std::string& source,
                                          std::int64_t now_ms) {
  const auto kind = classify_frame(bytes);
  switch (kind) {
    case FrameKind::Capability:
      if (auto r = parse_capability_frame(now_ms, source, bytes))
        return msg::Capability{std::move(*r)};
      break;
    case FrameKind::ProtocolStatus:
      if (auto r = parse_protocol_status_frame(now_ms, source, bytes))
        return msg::ProtocolStatus{std::move(*r)};
      break;
    case FrameKind::DeviceName:
      if (auto r = parse_device_name_frame(now_ms, source, bytes))
        return msg::DeviceName{std::move(*r)};
      break;
    case FrameKind::Imu:
      if (auto r = parse_imu_frame(now_ms, source, bytes)) return msg::Imu{std::move(*r)};
      break;
    case FrameKind::BeatEvent:
      if (auto r = parse_beat_event(now_ms, source, bytes)) return msg::BeatEvent{std::move(*r)};
      break;
    case FrameKind::RespSummary:
      if (auto r = parse_resp_summary_frame(now_ms, source, bytes))
        return msg::RespSummary{std::move(*r)};
      break;
    case FrameKind::RespZFeature:
      if (auto r = parse_resp_z_feature_frame(now_ms, source, bytes))
        return msg::RespZFeature{std::move(*r)};
      break;
    case FrameKind::LiveEcg:
      if (auto r = parse_live_ecg_frame(now_ms, source, bytes))
        return msg::LiveEcg{std::move(*r), bytes.size()};
      break;
    case FrameKind::GatewayCommandRequest: {
      json::Value v = command_status("core_request_observed", "observed");
      v["source"] = source;
      v["ts_ms"] = static_cast<long long>(now_ms);
      v["raw_len"] = static_cast<unsigned long long>(bytes.size());
      return command_message(std::move(v));
    }
    case FrameKind::GatewayCommandAck:
      if (auto r = parse_gateway_command_ack(now_ms, source, bytes)) {
        json::Value v = command_status("core_ack", ack_status_name(r->ack_status));
        v["request_id"] = unsigned{r->request_id};
        v["device_id"] = unsigned{r->device_id};
        v["ack_status"] = unsigned{r->ack_status};
        v["source"] = r->source;
        v["ts_ms"] = static_cast<long long>(r->ts_ms);
        return command_message(std::move(v));
      }
      break;
    case FrameKind::GatewayCommandResult:
      if (auto r = parse_gateway_command_result(now_ms, source, bytes)) {
        json::Value v = command_status("core_result", exec_status_name(r->exec_status));
        v["request_id"] = unsigned{r->request_id};
        v["device_id"] = unsigned{r->device_id};
        v["exec_status"] = unsigned{r->exec_status};
        v["result"] = r->result;
        v["source"] = r->source;
        v["ts_ms"] = static_cast<long long>(r->ts_ms);
        return command_message(std::move(v));
      }
      break;
    case FrameKind::CoreSummaryV4:
    case FrameKind::CoreSummaryV3:
    case FrameKind::CoreSummaryV2:
    case FrameKind::CoreSummaryV1:
    case FrameKind::Unknown:
      break;
  }
  return std::nullopt;
}

}  // namespace

DecodedDatagram decode_datagram(std::span<const std::uint8_t> whole, std::string source,
                                std::int64_t rx_ms) {
  const Bytes bytes = within_limit(whole);
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto m = decode_json_frame(text, std::move(source), rx_ms))
    return {std::move(*m), DatagramRoad::Json};
  if (auto m = decode_magic(bytes, source, rx_ms)) return {std::move(*m), DatagramRoad::Magic};
  if (auto p = parse_core_summary(rx_ms, source, bytes))
    return {msg::Packet{std::move(*p), bytes.size()}, DatagramRoad::Summary};
  if (auto s = parse_status_frame(rx_ms, source, bytes))
    return {msg::GatewayStatus{std::move(*s)}, DatagramRoad::Status};
  return {msg::ParseError{std::move(source), bytes.size()}, DatagramRoad::ParseError};
}

IngestMessage decode_live_ecg_datagram(std::span<const std::uint8_t> whole, std::string source,
                                       std::int64_t rx_ms) {
  const Bytes bytes = within_limit(whole);
  if (auto f = parse_live_ecg_frame(rx_ms, source, bytes))
    return msg::LiveEcg{std::move(*f), bytes.size()};
  return msg::LiveEcgParseError{std::move(source), bytes.size()};
}

}  // namespace tzor::ops_protocol
