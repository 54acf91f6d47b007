/*
 * Maps the device and gateway records to and from JSON. The time-setting and network records
 * describe their members once in a json_doc table of key and member pairs. Route answers go
 * through read_answer, which combines the typed reader with a separate depth scan over the raw
 * text and returns either the record or an error message. The ping and speed-test records are only
 * written, key by key through a json::Writer, and share one helper for the trial object.
 */
#include "devices/device_documents.hpp"

#include <utility>

#include <tzor/json/read.hpp>
#include <tzor/json/write.hpp>

namespace tzor::studio {

using namespace tzor::json;

// The table is a function-local static: it is built once, on the first call, even when threads
// race for it, and the reference stays valid afterwards. The other json_doc methods work the same
// way. A member added to the struct stays out of the JSON until it gets a line here.
const Doc<DeviceTimeSetRequest>& DeviceTimeSetRequest::json_doc() {
  using T = DeviceTimeSetRequest;
  static const Doc<T> d("DeviceTimeSetRequest",
                        {
                            field<&T::epoch>("epoch"),
                            field<&T::epoch_ms>("epoch_ms"),
                            field<&T::tz_offset_minutes>("tz_offset_minutes"),
                            field<&T::confirm>("confirm"),
                            field<&T::idempotency_key>("idempotency_key"),
                        });
  return d;
}

// Unlike the device request, this one has no epoch_ms or idempotency_key, and its confirm is a
// plain bool rather than an optional one.
const Doc<GatewayTimeSetRequest>& GatewayTimeSetRequest::json_doc() {
  using T = GatewayTimeSetRequest;
  static const Doc<T> d("GatewayTimeSetRequest",
                        {
                            field<&T::epoch>("epoch"),
                            field<&T::tz_offset_minutes>("tz_offset_minutes"),
                            field<&T::confirm>("confirm"),
                        });
  return d;
}

// The field lines follow the member order of the struct, and the written answer keeps that order,
// so add a new member at the same place in both.
const Doc<DeviceTimeSetResponse>& DeviceTimeSetResponse::json_doc() {
  using T = DeviceTimeSetResponse;
  static const Doc<T> d("DeviceTimeSetResponse",
                        {
                            field<&T::ok>("ok"),
                            field<&T::command>("command"),
                            field<&T::device_id>("device_id"),
                            field<&T::epoch>("epoch"),
                            field<&T::epoch_ms>("epoch_ms"),
                            field<&T::tz_offset_minutes>("tz_offset_minutes"),
                            field<&T::tz_offset_15min>("tz_offset_15min"),
                            field<&T::trust_tier>("trust_tier"),
                            field<&T::confirm>("confirm"),
                            field<&T::idempotency_key>("idempotency_key"),
                            field<&T::idempotent_replay>("idempotent_replay"),
                            field<&T::bridge_mode>("bridge_mode"),
                            field<&T::command_text>("command_text"),
                            field<&T::transport>("transport"),
                            field<&T::frame_len_bytes>("frame_len_bytes"),
                            field<&T::payload_len_bytes>("payload_len_bytes"),
                            field<&T::warnings>("warnings").defaulted(),
                            field<&T::client>("client"),
                            field<&T::source>("source"),
                            field<&T::ts_ms>("ts_ms"),
                        });
  return d;
}

const Doc<GatewayTimeSetResponse>& GatewayTimeSetResponse::json_doc() {
  using T = GatewayTimeSetResponse;
  static const Doc<T> d("GatewayTimeSetResponse",
                        {
                            field<&T::ok>("ok"),
                            field<&T::command>("command"),
                            field<&T::gateway_id>("gateway_id"),
                            field<&T::epoch>("epoch"),
                            field<&T::tz_offset_minutes>("tz_offset_minutes"),
                            field<&T::trust_tier>("trust_tier"),
                            field<&T::source>("source"),
                            field<&T::warnings>("warnings").defaulted(),
                            field<&T::ts_ms>("ts_ms"),
                        });
  return d;
}

namespace {

// Used both as the typed reader's own limit and as the limit of the raw scan; the two must agree
// for read_answer to refuse the same depth everywhere in the document.
constexpr std::size_t kAnswerDepth = 127;

// The offset of the bracket that opens one level more than `limit` (strings skipped), if any.
// The typed reader skips values under unknown keys without counting their depth; an answer's
// limit holds for the whole document.
std::optional<std::size_t> too_deep_at(std::string_view text, std::size_t limit) {
  // Counts brackets that are open at the moment, not all brackets seen. With a limit of 2,
  // "[[],[[" returns 5: the depth goes 1, 2, 1, 2 and the last bracket would make it 3.
  std::size_t depth = 0;
  // escaped covers exactly one character after a backslash, so an escaped quote does not end the
  // string and a bracket inside text is not counted.
  bool in_string = false, escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The depth > 0 test in this branch keeps a stray closing bracket from wrapping the unsigned
      // counter. Bracket kinds are not matched here; syntax is left to the reader.
      --depth;
    }
  }
  return std::nullopt;
}

// Reads the body, then scans the same text for depth and picks the error to report. A body the
// reader accepted is still refused when the scan finds it too deep, for example under an unknown
// key.
template <class T>
std::expected<T, std::string> read_answer(std::string_view body) {
  auto r = json::read<T>(body, {.max_depth = kAnswerDepth});
  const auto deep = too_deep_at(body, kAnswerDepth);
  if (deep) {
    const auto at = json::line_column(body, *deep);
    // Whatever the reader met first is the answer's fault.
    const bool reader_first =
        !r && r.error().has_position &&
        std::pair(r.error().line, r.error().column) <= std::pair(at.line, at.column);
    // Taken when the reader succeeded, failed further on, or gave an error without a position.
    if (!reader_first)
      return std::unexpected("recursion limit exceeded at line " + std::to_string(at.line) +
                             " column " + std::to_string(at.column));
  }
  if (!r) return std::unexpected(r.error().text());
  // r is local, so the record is moved out instead of copying its strings and lists.
  return std::move(*r);
}

}  // namespace

std::expected<DeviceTimeSetResponse, std::string> read_device_time_set_response(
    std::string_view body) {
  return read_answer<DeviceTimeSetResponse>(body);
}

std::expected<GatewayTimeSetResponse, std::string> read_gateway_time_set_response(
    std::string_view body) {
  return read_answer<GatewayTimeSetResponse>(body);
}

// The one key in these tables that is spelled differently from its member: apiHostname in JSON,
// api_hostname in the struct.
const Doc<LocalNetworkConfigPatch>& LocalNetworkConfigPatch::json_doc() {
  using T = LocalNetworkConfigPatch;
  static const Doc<T> d("LocalNetworkConfigPatch", {field<&T::api_hostname>("apiHostname")});
  return d;
}

// Direct link: ping and speed test.

namespace {

// Writes one complete object at the writer's current position, so the caller must be where a value
// may stand: at the start of a document, after a key or inside an array. All three speed-test
// writers use it, which keeps the trial shape the same in each.
void trial(json::Writer& w, const SpeedTestTrial& t) {
  w.begin_object();
  w.key("setup_label").string(t.setup_label);
  w.key("stable").boolean(t.stable);
  w.key("duration_ms").u64(t.duration_ms);
  w.key("packet_size_bytes").u64(t.packet_size_bytes);
  w.key("sent_packets").u64(t.sent_packets);
  w.key("received_packets").u64(t.received_packets);
  w.key("lost_packets").u64(t.lost_packets);
  w.key("loss_percent").f64(t.loss_percent);
  w.key("download_mbps").f64(t.download_mbps);
  w.key("gateway_send_mbps").f64(t.gateway_send_mbps);
  w.end_object();
}

}  // namespace

std::string to_json(const GatewayPingResult& r) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("success").boolean(r.success);
  w.key("gateway_ipv4").string(r.gateway_ipv4);
  w.key("summary").string(r.summary);
  w.end_object();
  return out;
}

std::string to_json(const SpeedTestTrial& t) {
  std::string out;
  json::Writer w(out);
  trial(w, t);
  return out;
}

std::string to_json(const SpeedTestProgress& p) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("stage").string(p.stage);
  w.key("setup_label").string(p.setup_label);
  w.key("current_index").u64(p.current_index);
  w.key("total").u64(p.total);
  w.key("packet_size_bytes").u64(p.packet_size_bytes);
  w.key("summary").string(p.summary);
  // The key is written before the choice, so exactly one value must follow in either branch. A
  // progress record without a trial therefore carries "trial":null instead of lacking the key.
  w.key("trial");
  if (p.trial)
    trial(w, *p.trial);
  else
    w.null();
  w.end_object();
  return out;
}

std::string to_json(const GatewaySpeedTestResult& r) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("success").boolean(r.success);
  w.key("gateway_ipv4").string(r.gateway_ipv4);
  w.key("duration_ms").u64(r.duration_ms);
  w.key("packet_size_bytes").u64(r.packet_size_bytes);
  w.key("sent_packets").u64(r.sent_packets);
  w.key("received_packets").u64(r.received_packets);
  w.key("lost_packets").u64(r.lost_packets);
  w.key("loss_percent").f64(r.loss_percent);
  w.key("upload_mbps").f64(r.upload_mbps);
  w.key("download_mbps").f64(r.download_mbps);
  w.key("roundtrip_mbps").f64(r.roundtrip_mbps);
  w.key("rtt_min_ms").f64(r.rtt_min_ms);
  w.key("rtt_avg_ms").f64(r.rtt_avg_ms);
  w.key("rtt_max_ms").f64(r.rtt_max_ms);
  w.key("best_setup_label").string(r.best_setup_label);
  w.key("recommended_packet_size_bytes").u64(r.recommended_packet_size_bytes);
  w.key("stable").boolean(r.stable);
  // An empty list still gives "trials":[], so the key is present in every result.
  w.key("trials").begin_array();
  for (const auto& t : r.trials) trial(w, t);
  w.end_array();
  w.key("summary").string(r.summary);
  w.end_object();
  return out;
}

}  // namespace tzor::studio
