/*
 * Turns the runtime state and the participant data of the store into the JSON documents that
 * report devices, participants, gateways and recordings. The full status document is put together
 * by blocking code in two phases: store rows first, then everything else under the state's read
 * lock. It runs on the blocking pool, either once per request or, for publications, through a
 * ticket scheme that lets callers who ask at about the same time share one text. Recording status
 * is a smaller document, built directly under an async read lock and sent to its own channel and
 * the UI.
 */
#include "control/snapshot.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "control/study_info.hpp"
#include "tzor/base/blocking_pool.hpp"
#include "tzor/base/event_sink.hpp"
#include "tzor/json/write.hpp"
#include "tzor/ops_store/store.hpp"

namespace tzor::ops_runtime::control {
namespace {

using json::Value;

// An absent value becomes null. bool has to be picked out first: it counts as an unsigned type, so
// the last branch would write true as 1.
template <class T>
Value opt(const std::optional<T>& v) {
  if (!v) return Value();
  if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string>)
    return Value(*v);
  else if constexpr (std::is_signed_v<T>)
    return Value(static_cast<long long>(*v));
  else
    return Value(static_cast<unsigned long long>(*v));
}

Value u(unsigned long long v) {
  return Value(v);
}

// A start is confirmed once the device reports Recording, any other intent once it reports Idle. A
// device that has reported nothing matches neither, so its intent stays "pending".
std::string_view agreement(const DeviceRecordingState& r) {
  if (!r.intent) return "no_intent";
  const bool confirmed = (*r.intent == RecordingIntent::Start)
                             ? r.device_actual == RecordingActual::Recording
                             : r.device_actual == RecordingActual::Idle;
  return confirmed ? "confirmed" : "pending";
}

Value notes_array(const std::vector<IngressParticipantNote>& notes) {
  json::Array a;
  a.reserve(notes.size());
  for (const auto& n : notes) a.push_back(to_value(n));
  return Value(std::move(a));
}

std::optional<ParticipantStudyInfo> study_row(const StudyInfoMap& m, const std::string& id) {
  if (auto it = m.find(id); it != m.end()) return it->second;
  return std::nullopt;
}

}  // namespace

// The one test for which devices appear, used by the full status and the recording status alike,
// so the two agree on the list.
bool is_listed_device(const DeviceState& device, Transport active) {
  return device.transport == active && !device.stale && device.status != "offline";
}

// Replaces the study members of `wearer` with values worked out from the current roster, store
// rows and defaults. A wearer without an id, or whose id is not in the roster, keeps what it had.
void refresh_wearer_study(const SnapshotContext& ctx, IngressWearerAssignment& wearer) {
  if (!wearer.wearer_id) return;
  const std::string& id = *wearer.wearer_id;
  auto it = ctx.state.roster.find(id);
  if (it == ctx.state.roster.end()) return;
  const Participant& participant = it->second;
  auto info = study_row(ctx.study_infos, id);
  std::optional<ops_store::StudyDeviceProvisioning> prov;
  // Without an assigned device or an open store `prov` stays empty, and the readiness is computed
  // without it.
  if (participant.assigned_device_id && ctx.conn) {
    // A failed look-up counts as no provisioning row.
    if (auto p = ops_store::load_study_device_provisioning(*ctx.conn,
                                                           *participant.assigned_device_id, id))
      prov = std::move(*p);
  }
  // Assigned even when no row was found, so study info that has since disappeared does not linger
  // in the document.
  wearer.study_info = info;
  wearer.effective_study_info =
      build_effective_study_info(participant.participant_id, ctx.defaults, info);
  wearer.study_info_readiness = compute_study_info_readiness(participant, ctx.defaults, info, prov);
}

Value recording_status_object(const DeviceState& d) {
  const auto& r = d.recording;
  Value o = Value::object();
  o["acquiring"] = d.acquiring;
  o["agreement"] = agreement(r);
  o["device_actual"] = r.device_actual ? Value(to_text(*r.device_actual)) : Value();
  o["device_summary_at_ms"] = opt(r.device_summary_at_ms);
  o["finalize_seq"] = opt(d.finalize_seq);
  o["intent"] = r.intent ? Value(to_text(*r.intent)) : Value();
  o["intent_at_ms"] = opt(r.intent_at_ms);
  o["last_seen_ms"] = static_cast<long long>(d.last_seen_ms);
  o["sd_ok"] = d.sd_ok;
  o["stale"] = d.stale;
  o["status"] = d.status;
  return o;
}

Value recording_status_entry(const DeviceState& d) {
  return Value::object(
      {{"device_id", u(d.device_id)}, {"recording_status", recording_status_object(d)}});
}

Value device_control_snapshot(const SnapshotContext& ctx, const DeviceState& d) {
  // Points into the locked state and stays null for a device without a participant entry; the
  // members below then fall back to null, an empty array or an empty object.
  const IngressParticipantState* ps = nullptr;
  if (auto it = ctx.state.ingress_control.participants.find(d.device_id);
      it != ctx.state.ingress_control.participants.end())
    ps = &it->second;

  Value o = Value::object();
  // An alias set in the runtime state wins over the one the device itself carries.
  if (auto a = ctx.state.device_aliases.find(d.device_id); a != ctx.state.device_aliases.end())
    o["alias"] = a->second;
  else
    o["alias"] = opt(d.alias);
  o["anomaly_pct"] = opt(d.anomaly_pct);
  o["battery"] = u(d.battery);
  o["capability_flags"] = opt(d.capability_flags);
  o["contact_quality"] = opt(d.contact_quality);
  o["device_id"] = u(d.device_id);
  o["electrode_detached"] = d.electrode_detached;
  o["gateway_last_sync_ms"] = opt(d.gateway_last_sync_ms);
  o["gateway_ntp_synced"] = opt(d.gateway_ntp_synced);
  o["gateway_skew_ms"] = opt(d.gateway_skew_ms);
  o["hr_bpm"] = opt(d.hr_bpm);
  o["hr_confidence"] = opt(d.hr_confidence);
  o["hr_held"] = d.hr_held;
  o["hr_valid"] = d.hr_valid;
  o["main_confirmed_ms"] = ps ? opt(ps->main_confirmed_ms) : Value();
  o["notes"] = ps ? notes_array(ps->notes) : Value::array();
  // A device without a participant entry is shown as if it were in the "preparation" stage.
  o["phase_status"] =
      to_text(phase_status_for_stage(ps ? std::string_view(ps->stage) : "preparation"));
  o["protocol_status_flags"] = opt(d.protocol_status_flags);
  o["protocol_status_seen_ms"] = opt(d.protocol_status_seen_ms);
  o["quality"] = u(d.quality);
  o["questionnaire"] = ps ? ps->questionnaire : Value::object();
  o["questionnaire_progress"] = ps ? ps->questionnaire_progress : Value::object();
  o["questionnaire_status"] =
      ps && ps->questionnaire_status ? to_value(*ps->questionnaire_status) : Value();
  o["recording_status"] = recording_status_object(d);
  o["resp_age_ms"] = opt(d.resp_age_ms);
  o["resp_confidence"] = opt(d.resp_confidence);
  o["resp_envelope"] = opt(d.resp_envelope);
  o["resp_flags"] = opt(d.resp_flags);
  o["resp_interval_ms"] = opt(d.resp_interval_ms);
  o["resp_invalidation_reason"] = opt(d.resp_invalidation_reason);
  o["resp_phase_deg"] = opt(d.resp_phase_deg);
  o["resp_rate_bpm"] = opt(d.resp_rate_bpm);
  o["resp_signal_quality"] = opt(d.resp_signal_quality);
  o["resp_source"] = opt(d.resp_source);
  o["resp_z_sample"] = opt(d.resp_z_sample);
  o["resp_z_signal_quality"] = opt(d.resp_z_signal_quality);
  o["rr_ms"] = opt(d.rr_ms);
  o["time_trust_state"] = to_text(d.time_trust_state);
  if (ps && ps->wearer) {
    // Works on a copy, because the state is only read-locked here and the refresh writes into the
    // wearer.
    IngressWearerAssignment w = *ps->wearer;
    refresh_wearer_study(ctx, w);
    o["wearer"] = to_value(w);
  } else {
    o["wearer"] = Value();
  }
  return o;
}

std::vector<Value> collect_device_control_snapshots(
    const std::map<std::uint16_t, DeviceState>& devices, Transport active,
    const SnapshotContext& ctx) {
  std::vector<Value> out;
  for (const auto& [id, d] : devices)
    if (is_listed_device(d, active)) out.push_back(device_control_snapshot(ctx, d));
  return out;
}

std::vector<Value> collect_recording_statuses(const std::map<std::uint16_t, DeviceState>& devices,
                                              Transport active) {
  std::vector<Value> out;
  for (const auto& [id, d] : devices)
    if (is_listed_device(d, active)) out.push_back(recording_status_entry(d));
  return out;
}

// No entry gives an empty list, not a list holding null.
std::vector<Value> single_recording_status(std::optional<Value> entry) {
  std::vector<Value> out;
  if (entry) out.push_back(std::move(*entry));
  return out;
}

std::vector<DeviceState> collect_listed_devices(const std::map<std::uint16_t, DeviceState>& devices,
                                                Transport active) {
  std::vector<DeviceState> out;
  for (const auto& [id, d] : devices)
    if (is_listed_device(d, active)) out.push_back(d);
  return out;
}

std::vector<GatewayState> collect_gateways(const std::map<std::uint8_t, GatewayState>& gateways) {
  std::vector<GatewayState> out;
  out.reserve(gateways.size());
  for (const auto& [id, g] : gateways) out.push_back(g);
  return out;
}

// Looser than is_listed_device: neither the transport nor an "offline" status excludes a device
// here, only staleness does.
std::vector<std::uint16_t> collect_gateway_live_devices(
    const std::map<std::uint16_t, DeviceState>& devices, std::uint8_t gw_id) {
  std::vector<std::uint16_t> out;
  for (const auto& [id, d] : devices)
    if (d.gw_last == gw_id && !d.stale) out.push_back(d.device_id);
  return out;
}

std::vector<IngressParticipantState> collect_map_entries(
    const std::map<std::uint16_t, IngressParticipantState>& participants) {
  std::vector<IngressParticipantState> out;
  out.reserve(participants.size());
  for (const auto& [id, p] : participants) out.push_back(p);
  return out;
}

Value collect_slice(const std::vector<std::string>& texts) {
  json::Array a;
  a.reserve(texts.size());
  for (const auto& t : texts) a.emplace_back(t);
  return Value(std::move(a));
}

// Stands for a device known only by its alias. It has fewer members than device_control_snapshot,
// for instance no `resp_` values and no `agreement`, so a reader cannot count on finding those.
Value placeholder_device_entry(std::uint16_t device_id, std::string_view alias) {
  Value o = Value::object();
  o["alias"] = alias;
  o["battery"] = nullptr;
  o["capability_flags"] = nullptr;
  o["device_id"] = u(device_id);
  o["gateway_last_sync_ms"] = nullptr;
  o["gateway_ntp_synced"] = nullptr;
  o["gateway_skew_ms"] = nullptr;
  o["hr_bpm"] = nullptr;
  o["hr_held"] = false;
  o["hr_valid"] = false;
  o["main_confirmed_ms"] = nullptr;
  o["notes"] = Value::array();
  o["phase_status"] = "starting";
  o["protocol_status_flags"] = nullptr;
  o["protocol_status_seen_ms"] = nullptr;
  o["quality"] = nullptr;
  o["questionnaire"] = Value::object();
  o["recording_status"] = Value::object({{"acquiring", Value(false)},
                                         {"finalize_seq", Value()},
                                         {"last_seen_ms", Value()},
                                         {"sd_ok", Value(false)},
                                         {"stale", Value(true)},
                                         {"status", Value("unknown")}});
  o["time_trust_state"] = "unknown";
  o["wearer"] = nullptr;
  return o;
}

Value recording_status_snapshot(std::vector<Value> entries) {
  return Value::object({{"devices", Value(json::Array(std::move(entries)))},
                        {"kind", Value("recording.status")},
                        {"ts_ms", Value(static_cast<long long>(now_ms()))}});
}

namespace {

// The whole snapshot, blocking: the store reads, then the state's read lock (taken here, waiting
// for it) while the document is assembled with the provisioning look-ups.
Value control_status_document(const Locked<RuntimeState>& runtime, const std::string& store_path) {
  // Store phase before the lock; every failure here counts as nothing found.
  std::optional<ops_store::Connection> conn;
  if (auto c = ops_store::reuse_store(store_path)) conn = std::move(*c);
  std::optional<ops_store::StudyDefaults> defaults;
  StudyInfoMap infos;
  // These rows are read before the lock is taken, so a row stored between the two phases shows
  // only in a later document.
  if (conn) {
    if (auto d = ops_store::load_study_defaults(*conn)) defaults = std::move(*d);
    if (auto rows = ops_store::list_participant_study_info(*conn))
      for (auto& [id, row] : *rows) infos.emplace(id, study_info_from_row(row));
  }

  Value doc = Value::object();
  {
    auto g = runtime.read();
    const RuntimeState& s = *g;
    const SnapshotContext ctx{s, infos, conn ? &*conn : nullptr, defaults};

    std::vector<Value> devices = collect_device_control_snapshots(s.devices, s.transport, ctx);
    // An alias gets a placeholder only when neither a device nor a participant has its id. A known
    // device that is stale or offline is therefore left out altogether and not shown as a
    // placeholder.
    for (const auto& [id, alias] : s.device_aliases)
      if (!s.devices.contains(id) && !s.ingress_control.participants.contains(id))
        devices.push_back(placeholder_device_entry(id, alias));
    // Gives nothing for an entry whose id is missing or is not an unsigned number.
    auto key = [](const Value& e) -> std::optional<std::uint64_t> {
      const Value* id = e.find("device_id");
      if (id && id->kind() == json::Kind::Unsigned) return id->as_unsigned();
      return std::nullopt;
    };
    // Placeholders were appended after the real devices, and this merges them by id: 3, 9 and a
    // placeholder 5 become 3, 5, 9. Entries without a key go last and compare as equal among
    // themselves, which keeps the ordering valid for the sort.
    std::stable_sort(devices.begin(), devices.end(), [&](const Value& a, const Value& b) {
      const auto ka = key(a), kb = key(b);
      if (!kb) return ka.has_value();
      return ka && *ka < *kb;
    });

    // Copies, since the refresh below writes to them while the state is only locked for reading.
    std::vector<IngressParticipantState> states =
        collect_map_entries(s.ingress_control.participants);
    for (auto& p : states)
      if (p.wearer) refresh_wearer_study(ctx, *p.wearer);
    std::stable_sort(states.begin(), states.end(),
                     [](const auto& a, const auto& b) { return a.device_id < b.device_id; });
    json::Array participants;
    participants.reserve(states.size());
    for (const auto& p : states) participants.push_back(to_value(p));

    json::Array gateways;
    // Gateways of another transport than the active one are left out, as devices are.
    for (const auto& [id, gw] : s.gateways)
      if (gw.transport == s.transport) gateways.push_back(to_value(gw));

    doc["kind"] = "ingress.status";
    doc["api_version"] = "v1";
    doc["ts_ms"] = static_cast<long long>(now_ms());
    doc["session"] = to_value(s.session);
    doc["score"] = to_value(s.score);
    doc["devices"] = Value(json::Array(std::move(devices)));
    // The same list appears here and under "control". It is copied here because the second use
    // moves it away, so these two steps must keep their order.
    doc["participants"] = Value(participants);
    doc["gateways"] = Value(std::move(gateways));
    json::Array notes;
    for (const auto& n : s.ingress_control.presenter_notes) notes.push_back(to_value(n));
    doc["control"] = Value::object(
        {{"participants", Value(std::move(participants))},
         {"presenter_notes", Value(std::move(notes))},
         {"presenter_notes_updated_ms",
          Value(static_cast<long long>(s.ingress_control.presenter_notes_updated_ms))},
         {"updated_ms", Value(static_cast<long long>(s.ingress_control.updated_ms))}});
  }
  return doc;
}

}  // namespace

// Builds a document of its own for each call; published_control_status is the one that shares
// builds. The job captures the runtime handle and the path by value, so it does not refer to
// `state` from the pool thread.
boost::asio::awaitable<Value> build_control_status(const api::AppState& state) {
  // On the blocking pool: the store reads and the provisioning look-ups made under the read lock
  // would otherwise hold one of the API's few I/O threads for their whole length. The lock is
  // taken on the pool thread, never across a co_await of this task.
  auto build = [runtime = state.runtime, path = state.store_path.string()] {
    return control_status_document(*runtime, path);
  };
  auto done = co_await base::default_blocking_pool().run(std::move(build));
  if (done) co_return std::move(*done);
  // A pool that is shut down: build it here, since a snapshot never fails.
  co_return control_status_document(*state.runtime, state.store_path.string());
}

namespace {

// The builds of one runtime's published status documents (see published_control_status).
struct PublishedStatus {
  // Guards all the members below, but is not held during a build, so new callers can take a ticket
  // meanwhile.
  std::mutex m;
  std::condition_variable done;
  std::uint64_t asked = 0;      // tickets handed out
  std::uint64_t built_for = 0;  // every ticket up to this one is served by `last`
  bool building = false;
  std::shared_ptr<const std::string> last;
};

// Finds or creates the shared record for a runtime and store path. The local mutex covers only
// this look-up; the returned reference outlives it because a record, once made, is neither
// replaced nor removed.
PublishedStatus& published_status_of(const Locked<RuntimeState>& runtime,
                                     const std::string& store_path) {
  static std::mutex m;
  // Never erased: an entry holds no reference to its runtime, only counters and the last text,
  // and a later runtime at the same address simply carries the counters on.
  static auto* shares =
      new std::map<std::pair<const void*, std::string>, std::unique_ptr<PublishedStatus>>;
  std::lock_guard lk(m);
  auto& slot = (*shares)[{&runtime, store_path}];
  if (!slot) slot = std::make_unique<PublishedStatus>();
  return *slot;
}

// Blocking: waits for a build that started after this call (or makes it), never for one that
// was already running, so the text shows every change the caller made before it asked.
std::shared_ptr<const std::string> shared_status_text(const Locked<RuntimeState>& runtime,
                                                      const std::string& store_path) {
  PublishedStatus& share = published_status_of(runtime, store_path);
  std::unique_lock lk(share.m);
  // Say ticket 1 is building when 2 and 3 arrive. Its text serves only ticket 1, so 2 and 3 wait
  // on; whichever wakes first builds with `covers` = 3, and the other takes that text. Three
  // requests cost two builds.
  const std::uint64_t ticket = ++share.asked;
  for (;;) {
    // Tested before `building`, so a caller already served leaves at once even when the next build
    // has begun. `last` may then be newer than its ticket needs, which is fine.
    if (share.built_for >= ticket) return share.last;
    if (!share.building) break;
    // Releases the mutex while asleep. A wake-up proves nothing by itself, so the loop tests both
    // conditions again.
    share.done.wait(lk);
  }
  share.building = true;
  // Has to be read before the mutex is released. Tickets up to here were asked for before the
  // build reads anything, so their changes are in it; a count taken afterwards would also serve
  // later callers, whose changes the text may lack.
  const std::uint64_t covers = share.asked;
  lk.unlock();
  std::shared_ptr<const std::string> text;
  try {
    text = std::make_shared<const std::string>(
        json::to_string(control_status_document(runtime, store_path)));
  } catch (...) {
    // `built_for` is left alone, so no waiter mistakes an older text for its own. One of those
    // woken becomes the next builder, and the exception reaches only this caller.
    lk.lock();
    share.building = false;
    share.done.notify_all();
    throw;
  }
  lk.lock();
  share.building = false;
  // Set together with `last` under the mutex, so a woken waiter sees the new count and its text as
  // a pair.
  share.built_for = covers;
  share.last = text;
  share.done.notify_all();
  return text;
}

}  // namespace

// A caller waiting for another's build blocks a pool thread, not an I/O thread. The fallback below
// bypasses the tickets and makes a text for this caller alone.
boost::asio::awaitable<std::shared_ptr<const std::string>> published_control_status(
    const api::AppState& state) {
  auto build = [runtime = state.runtime, path = state.store_path.string()] {
    return shared_status_text(*runtime, path);
  };
  auto done = co_await base::default_blocking_pool().run(std::move(build));
  if (done) co_return std::move(*done);
  // A pool that is shut down (or a build that threw): build it here, a publication never fails.
  co_return std::make_shared<const std::string>(
      json::to_string(control_status_document(*state.runtime, state.store_path.string())));
}

// The document is built under the read lock, but written as text and sent after it, so neither the
// channel nor the UI is reached with the lock held.
boost::asio::awaitable<void> publish_recording_status(const api::AppState& state,
                                                      std::optional<std::uint16_t> device_id) {
  Value doc;
  {
    auto g = co_await state.runtime->async_read();
    std::vector<Value> entries;
    if (device_id) {
      std::optional<Value> one;
      // A device that is unknown or not listed leaves `one` empty; the message still goes out,
      // with an empty "devices" array.
      if (auto it = g->devices.find(*device_id);
          it != g->devices.end() && is_listed_device(it->second, g->transport))
        one = recording_status_entry(it->second);
      entries = single_recording_status(std::move(one));
    } else {
      entries = collect_recording_statuses(g->devices, g->transport);
    }
    doc = recording_status_snapshot(std::move(entries));
  }
  std::string text = json::to_string(doc);
  if (state.recording_tx) state.recording_tx->send(text);
  if (state.app_handle) (void)state.app_handle->emit("ingress/recording-status", text);
}

}  // namespace tzor::ops_runtime::control
