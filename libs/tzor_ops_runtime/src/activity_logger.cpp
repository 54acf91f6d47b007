#include "tzor/ops_runtime/activity_logger.hpp"

#include "tzor/base/log.hpp"
#include "tzor/json/write.hpp"
#include "tzor/ops_runtime/live_ecg_event.hpp"

namespace tzor::ops_runtime {

std::shared_ptr<api::ActivityLogger> FileActivityLogger::new_arc() {
  base::log::error("tzor_studio::activity_log",
                   "FileActivityLogger::new_arc() returned NullFileActivityLogger \xE2\x80\x94 "
                   "every audit event is being dropped. The global store was not initialised at "
                   "the time this logger was constructed.");
  return std::make_shared<NullFileActivityLogger>();
}

namespace {
void write_samples(json::Writer& w, const std::vector<std::int16_t>& samples) {
  w.begin_array();
  for (auto s : samples) w.i64(s);
  w.end_array();
}
}  // namespace

std::string serialize_live_ecg_frame(const LiveEcgFrameEvent& e) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("kind").string(e.kind);
  w.key("ts_ms").i64(e.ts_ms);
  w.key("gw_id").u64(e.gw_id);
  w.key("rssi").i64(e.rssi);
  w.key("gateway_rx_ms").u64(e.gateway_rx_ms);
  w.key("device_id").u64(e.device_id);
  w.key("stream_id").u64(e.stream_id);
  w.key("flags").u64(e.flags);
  w.key("sample_rate_hz").u64(e.sample_rate_hz);
  w.key("frame_seq").u64(e.frame_seq);
  w.key("tick_ms").u64(e.tick_ms);
  w.key("first_sample_index").u64(e.first_sample_index);
  w.key("sample_count").u64(e.sample_count);
  w.key("samples");
  write_samples(w, e.samples);
  w.key("alt_samples");
  if (e.alt_samples)
    write_samples(w, *e.alt_samples);
  else
    w.null();
  w.key("sequence_gap").u64(e.sequence_gap);
  w.key("sample_gap").u64(e.sample_gap);
  w.key("reordered").boolean(e.reordered);
  w.end_object();
  return out;
}

}  // namespace tzor::ops_runtime
