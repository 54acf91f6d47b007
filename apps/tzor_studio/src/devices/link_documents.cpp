/*
 * Turns the direct-link ping and speed-test records into JSON text for the web UI. Each public
 * overload owns its output string and a writer that appends to it, then returns the string once
 * the outermost object is closed. One private helper writes a trial, so a trial has the same
 * members whether it stands alone, sits inside a progress record or is an element of a result's
 * list.
 */
#include "devices/link_documents.hpp"

#include <tzor/json/write.hpp>

namespace tzor::studio {
namespace {

// Writes one complete object at the writer's current position. The caller must have put the writer
// where a value is due: at the top level, after a key, or inside an open array.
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
  // The key is written before the choice below, so both branches must supply exactly one value.
  // Progress without a finished trial gives "trial":null and the member is never left out.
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
  w.key("trials").begin_array();
  // Trials keep the vector's order, the order they were run in; an empty vector gives [].
  for (const auto& t : r.trials) trial(w, t);
  w.end_array();
  w.key("summary").string(r.summary);
  w.end_object();
  return out;
}

}  // namespace tzor::studio
