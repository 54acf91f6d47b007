/*
 * Applies live ECG frames: it checks each one against the last in-order frame of its stream,
 * counts gaps on the gateway and prepares the rows and the notice. The stream positions and the
 * times of the gateway writes live in Trackers and last from one frame to the next. The notice
 * leaves here without its text, which render_notices fills in later from the saved event.
 */
#include <string>

#include "processor/apply.hpp"
#include "tzor/ops_runtime/live_ecg_event.hpp"

namespace tzor::ops_runtime::detail {

Outcome apply_live_ecg(RuntimeState& s, Trackers& t, msg::LiveEcg& m) {
  auto& f = m.frame;
  const auto& started = s.session.started_at_ms;
  // Stream positions hold for one session only. Every frame applied here also ensures a gateway
  // entry, so remembered streams beside an empty gateway map mean the gateways were cleared since,
  // and the positions go too.
  if (started != t.session_marker || (!t.streams.empty() && s.gateways.empty())) {
    t.streams.clear();
    t.session_marker = started;
  }

  auto [stream, fresh] = t.streams.try_emplace(stream_key(f.device_id, f.gw_id, f.stream_id));
  // A copy, not a reference: the stream's entry is overwritten below, before the gap row reads the
  // previous numbers.
  std::optional<StreamEntry> prev;
  if (!fresh) prev = stream->second;
  std::uint32_t sequence_gap = 0, sample_gap = 0;
  bool reordered = false;
  if (prev) {
    // With previous frame 10 starting at sample 160 and holding 16, sample 176 is expected next.
    // Frame 13 starting at 208 then gives a sequence gap of 2 and a sample gap of 32. A repeated
    // frame number counts as late. Testing the order first keeps the unsigned subtractions from
    // wrapping below zero.
    const bool late = f.frame_seq <= prev->frame_seq;
    sequence_gap = late ? 0 : f.frame_seq - prev->frame_seq - 1;
    const std::uint32_t expected = prev->first_sample_index + prev->sample_count;
    const bool overlap = f.first_sample_index < expected;
    sample_gap = overlap ? 0 : f.first_sample_index - expected;
    reordered = late || overlap;
  }

  auto git = s.gateways.find(f.gw_id);
  if (git == s.gateways.end())
    git = s.gateways.emplace(f.gw_id, GatewayState::make(f.gw_id, f.host_rx_ms)).first;
  GatewayState& g = git->second;
  g.last_seen_ms = f.host_rx_ms;
  g.last_packet_from_gw_ms = f.host_rx_ms;
  sat_add(g.ecg_rx_total, 1);
  sat_add(g.ecg_forwarded_total, 1);
  // The first frame of a stream has nothing to compare with, so it never reports a gap.
  bool gap_due = false;
  if (prev) {
    if (sequence_gap != 0) sat_add(g.ecg_sequence_gap_total, sequence_gap);
    if (sample_gap != 0) sat_add(g.ecg_sample_gap_total, sample_gap);
    if (reordered) sat_add(g.ecg_late_or_reordered_total, 1);
    gap_due = reordered || sequence_gap != 0 || sample_gap != 0;
  }
  // A late or overlapping frame does not move the position. For numbers 10, 12, 11, 13 with
  // matching samples, 12 reports one missing frame, 11 is reordered, and 13 is compared with 12
  // and reports nothing.
  if (!reordered) stream->second = StreamEntry{f.frame_seq, f.first_sample_index, f.sample_count};

  Outcome out;
  // Sized once: a frame leaves at most three rows and two events (16 frames a second a device).
  out.writes.reserve(3);
  out.events.reserve(2);
  const std::int64_t session_id = s.session.id;
  if (gap_due) {
    ops_store::LiveEcgGapRow gap;
    gap.session_id = session_id;
    gap.ts_ms = f.host_rx_ms;
    gap.gw_id = f.gw_id;
    gap.device_id = f.device_id;
    gap.stream_id = f.stream_id;
    // gap_due is set only where prev has a value, so prev can be dereferenced here.
    gap.prev_frame_seq = prev->frame_seq;
    gap.next_frame_seq = f.frame_seq;
    gap.prev_first_sample_index = prev->first_sample_index;
    gap.next_first_sample_index = f.first_sample_index;
    gap.gap_frames = sequence_gap;
    gap.gap_samples = sample_gap;
    gap.reordered = reordered;
    out.writes.emplace_back(LiveEcgGapWrite{gap});
  }
  LiveEcgFrameWrite frame;
  frame.session_id = session_id;
  frame.row.host_rx_ms = f.host_rx_ms;
  frame.row.gw_id = f.gw_id;
  frame.row.device_id = f.device_id;
  frame.row.stream_id = f.stream_id;
  frame.row.sample_rate_hz = f.sample_rate_hz;
  frame.row.frame_seq = f.frame_seq;
  frame.row.first_sample_index = f.first_sample_index;
  frame.row.sample_count = f.sample_count;
  frame.row.gateway_rx_ms = f.gateway_rx_ms;
  // Must stay ahead of the event code below, which moves the samples out of the message.
  frame.row.samples = f.samples;
  frame.raw_len = static_cast<std::int64_t>(m.raw_len);
  frame.host_rx_ms = f.host_rx_ms;
  out.writes.emplace_back(std::move(frame));

  // The throttle is decided here, per frame: a due row counts as written whatever its write
  // gives, so the event below follows the decision, not the disk.
  std::optional<std::int64_t>& upserted = t.gateway_upsert_times[f.gw_id];
  // After a write at 1000, a frame at 1249 is throttled and one at 1250 is due. A frame dated
  // before the last write is due as well, so a clock set back cannot hold the row up.
  const bool throttled =
      upserted && f.host_rx_ms - *upserted >= 0 && f.host_rx_ms - *upserted < 250;
  if (!throttled) {
    upserted = f.host_rx_ms;
    out.writes.emplace_back(GatewayWrite{session_id, gateway_row(g)});
  }

  LiveEcgFrameEvent& ev = out.live_ecg_frame.emplace();
  ev.ts_ms = f.host_rx_ms;
  ev.gw_id = f.gw_id;
  ev.rssi = f.rssi;
  ev.gateway_rx_ms = f.gateway_rx_ms;
  ev.device_id = f.device_id;
  ev.stream_id = f.stream_id;
  ev.flags = f.flags;
  ev.sample_rate_hz = f.sample_rate_hz;
  ev.frame_seq = f.frame_seq;
  ev.tick_ms = f.tick_ms;
  ev.first_sample_index = f.first_sample_index;
  ev.sample_count = f.sample_count;
  ev.samples = std::move(f.samples);  // the row above holds its own copy
  ev.alt_samples = std::move(f.alt_samples);
  ev.sequence_gap = sequence_gap;
  ev.sample_gap = sample_gap;
  ev.reordered = reordered;
  // Must be the first event, as render_notices fills the payload of the front one.
  out.events.push_back({"live_ecg/frame", {}});
  if (!throttled) out.events.push_back({"gateways/updated", std::string(kNullPayload)});
  return out;
}

// Does nothing for outcomes without a live ECG frame. Otherwise it serializes once, copies the
// text into the change reason and moves it into the first event.
void render_notices(Outcome& out) {
  if (!out.live_ecg_frame) return;
  std::string text = serialize_live_ecg_frame(*out.live_ecg_frame);
  out.change_reason = text;
  out.events.front().payload = std::move(text);
}

Outcome apply_live_ecg_parse_error(RuntimeState& s, const msg::LiveEcgParseError& m) {
  push_timeline_entry(
      s, "warn", "live_ecg_parse",
      "invalid live ecg frame from " + m.source + " len=" + std::to_string(m.raw_len));
  // Counted only if the entry with id 0 already exists; unlike apply_parse_error, this creates
  // none and raises no event.
  if (auto it = s.gateways.find(0); it != s.gateways.end())
    sat_add(it->second.ecg_bad_len_total, 1);
  Outcome out;
  out.change_reason = "live_ecg_parse_error";
  return out;
}

}  // namespace tzor::ops_runtime::detail
