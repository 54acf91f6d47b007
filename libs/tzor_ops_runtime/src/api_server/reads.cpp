/*
 * Answers the API's read requests for health, session, score, devices, gateways, control status,
 * participants, discovery and session export. The handlers that read the runtime state directly
 * copy or build what they need under its shared lock and write the JSON text after releasing it,
 * so slow serialising does not hold up writers. Control status and participants go through a table
 * of services, which the application state may supply and which otherwise is the built-in one. The
 * device list also keeps its last body and sends it again while the listed devices are unchanged.
 */
#include <algorithm>
#include <mutex>

#include "api_server/device_list.hpp"
#include "api_server/extract.hpp"
#include "api_server/router.hpp"
#include "api_server/store_access.hpp"
#include "control/snapshot.hpp"
#include "control/study_info.hpp"
#include "tzor/base/clock.hpp"
#include "tzor/json/write.hpp"
#include "tzor/ops_runtime/api_server_ack.hpp"
#include "tzor/ops_runtime/api_server_services.hpp"

namespace tzor::ops_runtime::api {
namespace asio = boost::asio;

namespace {

// A device is listed when it is on the active transport, not stale and not offline. Both the cache
// comparison and the copy in handle_devices use this test; if they differed, the cached body would
// be compared with another set of devices than it was made from.
bool listed(const RuntimeState& s, const DeviceState& d) {
  return d.transport == s.transport && !d.stale && d.status != "offline";
}

ControlServices built_services() {
  ControlServices s;
  s.build_control_status = [](const AppState& st) -> asio::awaitable<json::Value> {
    co_return co_await build_control_status(st);
  };
  s.collect_recording_statuses = [](const RuntimeState& st) {
    return collect_recording_statuses(st.devices, st.transport);
  };
  // Hands back one finished JSON text for each participant, so the handler only has to join them.
  // A read error is converted to an ApiError here, which keeps store error types out of the
  // service's signature.
  s.load_participant_study_infos =
      [](const AppState& st) -> asio::awaitable<std::expected<std::vector<std::string>, ApiError>> {
    auto list = co_await read_participant_study_infos(st);
    if (!list) co_return std::unexpected(to_api_error(list.error()));
    std::vector<std::string> out;
    out.reserve(list->size());
    for (const auto& p : *list) out.push_back(to_json(p));
    co_return out;
  };
  return s;
}

}  // namespace

// The table is built once, on first use, and shared as const, so concurrent requests can use it
// without a lock.
std::shared_ptr<const ControlServices> built_control_services() {
  static const auto services = std::make_shared<const ControlServices>(built_services());
  return services;
}

// The reference outlives the call in both cases: the state owns its own table, and the static in
// built_control_services() keeps the built-in one alive after the temporary pointer is gone.
const ControlServices& control_services_of(const AppState& state) {
  return state.control_services ? *state.control_services : *built_control_services();
}

// Touches no state and takes no lock, so it answers even while a writer holds the runtime state.
asio::awaitable<Response> handle_health(const AppState&, Request&, const PathParams&) {
  co_return raw_json_response(200, "{\"ok\":true}");
}

asio::awaitable<Response> handle_session_current(const AppState& st, Request&, const PathParams&) {
  json::Value body = json::Value::object();
  {
    // One guard covers all three parts, so the config, the session and the timeline counts
    // describe the same moment.
    auto g = co_await st.runtime->async_read();
    const auto& c = g->config;
    body["config"] = json::Value::object({
        {"active_age_ms", json::Value(static_cast<unsigned long long>(c.active_age_ms))},
        {"core_icon_path", text_or_null(c.core_icon_path)},
        {"debug_ignore_quality_gate", json::Value(c.debug_ignore_quality_gate)},
        {"idle_age_ms", json::Value(static_cast<unsigned long long>(c.idle_age_ms))},
        {"logo_path", text_or_null(c.logo_path)},
        {"min_quality", json::Value(static_cast<unsigned>(c.min_quality))},
        {"seq_restart_gap_ms", json::Value(static_cast<unsigned long long>(c.seq_restart_gap_ms))},
        {"stale_age_ms", json::Value(static_cast<unsigned long long>(c.stale_age_ms))},
    });
    body["session"] = to_value(g->session);
    // Level and kind are counted independently, so one entry can add to both. A "warn" entry of
    // kind "state", an "info" one of kind "state" and an "info" one of another kind give total 3,
    // warnings 1 and state_changes 2.
    std::size_t warnings = 0, states = 0;
    for (const auto& e : g->timeline) {
      if (e.level == "warn") ++warnings;
      if (e.kind == "state") ++states;
    }
    body["timeline_summary"] = json::Value::object(
        {{"state_changes", json::Value(static_cast<unsigned long long>(states))},
         {"total", json::Value(static_cast<unsigned long long>(g->timeline.size()))},
         {"warnings", json::Value(static_cast<unsigned long long>(warnings))}});
  }
  co_return json_response(200, body);
}

asio::awaitable<Response> handle_score_current(const AppState& st, Request&, const PathParams&) {
  json::Value body = json::Value::object();
  {
    auto g = co_await st.runtime->async_read();
    // Counts over every known device, without the listed() filter, so stale devices and those on
    // another transport are included and the sum can exceed the length of the device list. A
    // device with a status other than these three is in no cohort.
    auto count = [&](std::string_view status) {
      return static_cast<unsigned long long>(
          std::count_if(g->devices.begin(), g->devices.end(),
                        [&](const auto& kv) { return kv.second.status == status; }));
    };
    body["cohorts"] =
        json::Value::object({{"offline", json::Value(count("offline"))},
                             {"online_acquiring", json::Value(count("online_acquiring"))},
                             {"online_idle", json::Value(count("online_idle"))}});
    body["score"] = to_value(g->score);
  }
  co_return json_response(200, body);
}

namespace {
// Map order is ascending device_id, so the listed records come out sorted.
bool same_as_cached(const RuntimeState& s, const std::vector<DeviceState>& cached) {
  // The index moves only for listed devices, so both sequences are walked in step. With cached ids
  // 1, 2, 3, device 2 going offline puts 3 against the cached 2 and fails; device 3 going offline
  // ends the loop at 2 of 3, which the final size test catches. A device added at the end fails
  // the bound check before the cache is indexed.
  std::size_t i = 0;
  for (const auto& [id, d] : s.devices) {
    if (!listed(s, d)) continue;
    if (i >= cached.size() || !(cached[i] == d)) return false;
    ++i;
  }
  return i == cached.size();
}
}  // namespace

// Compares the live devices with the copies behind the cached body and sends that body again when
// they are equal. Otherwise it copies the listed devices, releases the runtime lock, serialises
// them and replaces the cache. Without a cache in the state, each request builds its own body.
asio::awaitable<Response> handle_devices(const AppState& st, Request&, const PathParams&) {
  std::vector<DeviceState> copy;
  {
    auto g = co_await st.runtime->async_read();
    if (st.device_list) {
      // Taken while the runtime read guard is held, so the order is runtime state first, then the
      // cache mutex. Code holding this mutex must not wait for the runtime state, and nothing is
      // awaited under it here.
      std::lock_guard lk(st.device_list->m);
      if (st.device_list->body && same_as_cached(*g, st.device_list->devices)) {
        Response r;
        r.headers.emplace_back("content-type", std::string(kJson));
        // Only the pointer is copied, so a hit costs the comparison but no serialising and no copy
        // of the text.
        r.shared_body = st.device_list->body;
        co_return r;
      }
    }
    // The full device count is an upper limit for the listed ones, so the copy does not reallocate
    // while the lock is held.
    copy.reserve(g->devices.size());
    for (const auto& [id, d] : g->devices)
      if (listed(*g, d)) copy.push_back(d);
  }
  // The cached copies must be in the order in which same_as_cached() walks the map, or an
  // unchanged list would never match.
  std::stable_sort(copy.begin(), copy.end(),
                   [](const auto& a, const auto& b) { return a.device_id < b.device_id; });
  // The text is complete before the cache gets it and is not changed afterwards. A later rebuild
  // swaps the pointer, so a response still being sent keeps its own body.
  auto out = std::make_shared<std::string>("[");
  for (std::size_t i = 0; i < copy.size(); ++i) {
    if (i) *out += ',';
    *out += to_json(copy[i]);
  }
  *out += ']';
  if (st.device_list) {
    // The devices and the body are replaced under one lock, so the body always belongs to the
    // devices beside it. Two requests that both missed may both store; if the older copy lands
    // last, the next comparison finds the difference and builds again.
    std::lock_guard lk(st.device_list->m);
    st.device_list->devices = std::move(copy);
    st.device_list->body = out;
  }
  Response r;
  r.headers.emplace_back("content-type", std::string(kJson));
  // The cache, when there is one, already holds its own reference, so this move gives up only the
  // local one.
  r.shared_body = std::move(out);
  co_return r;
}

// Gateways are neither filtered nor cached: all are copied under the lock, then sorted by gw_id
// and written out after its release. With no gateways the body is "[]".
asio::awaitable<Response> handle_gateways(const AppState& st, Request&, const PathParams&) {
  std::vector<GatewayState> copy;
  {
    auto g = co_await st.runtime->async_read();
    for (const auto& [id, gw] : g->gateways) copy.push_back(gw);
  }
  std::stable_sort(copy.begin(), copy.end(),
                   [](const auto& a, const auto& b) { return a.gw_id < b.gw_id; });
  std::string out = "[";
  for (std::size_t i = 0; i < copy.size(); ++i) {
    if (i) out += ',';
    out += to_json(copy[i]);
  }
  out += ']';
  co_return raw_json_response(200, std::move(out));
}

asio::awaitable<Response> handle_control_status(const AppState& st, Request&, const PathParams&) {
  // The service is called with no runtime guard held here, so it is free to take the lock itself.
  json::Value snap = co_await control_services_of(st).build_control_status(st);
  co_return json_response(200, snap);
}

asio::awaitable<Response> handle_participants_get(const AppState& st, Request&, const PathParams&) {
  auto list = co_await control_services_of(st).load_participant_study_infos(st);
  // The HTTP status and the message come from the service's error, while the "error" field stays
  // fixed for clients to test.
  if (!list)
    co_return json_response(list.error().status,
                            json::Value::object({{"error", json::Value("participants_read_failed")},
                                                 {"message", json::Value(list.error().message)}}));
  std::string out = "[";
  for (std::size_t i = 0; i < list->size(); ++i) {
    if (i) out += ',';
    // Each element is JSON text already; wrapping it in a json::Value would send it as a quoted
    // string.
    out += (*list)[i];
  }
  out += ']';
  co_return raw_json_response(200, std::move(out));
}

namespace {
// Sent to clients word for word and in this order, so renaming an entry changes what a client
// checks for.
constexpr std::string_view kFeatures[] = {"v1.1_cascade_optout",
                                          "presenter_notes",
                                          "control_participants_authoritative",
                                          "multi_occupancy_phases",
                                          "live_device_filtering",
                                          "recording_firmware_dispatch",
                                          "participant_questionnaire_progress"};
}  // namespace

// Only announces the command names; nothing here dispatches on them, so the list has to be kept in
// step with the commands that are really handled.
json::Value supported_commands_json() {
  static constexpr std::string_view kCommands[] = {
      "assign_wearer",      "clear_wearer",  "start_anticipation", "start_acclimation",
      "move_active",        "move_recovery", "move_cooldown",      "move_offboarding",
      "clear_stage",        "activate_main", "start_presenting",   "start_main",
      "confirm_main",       "stage",         "switch_stage",       "questionnaire",
      "questionnaire_data", "note",          "participant_note"};
  json::Array a;
  for (auto c : kCommands) a.emplace_back(c);
  return json::Value(std::move(a));
}

asio::awaitable<Response> handle_discover(const AppState& st, Request&, const PathParams&) {
  json::Value doc = json::Value::object();
  {
    auto g = co_await st.runtime->async_read();
    const auto& c = g->config;
    // A local result whose strings are moved into the document below, which leaves the runtime
    // state untouched.
    auto binds = reported_api_binds(*g);
    doc["api_version"] = "v1";
    doc["bind"] = json::Value::object(
        {{"api_bind", json::Value(std::move(binds.api_bind))},
         {"api_display_bind", json::Value(std::move(binds.api_display_bind))},
         {"api_hostname", text_or_null(c.api_hostname)},
         {"external_api_bind", json::Value(std::move(binds.external_api_bind))},
         {"external_api_display_bind", json::Value(std::move(binds.external_api_display_bind))}});
    // These paths are written out by hand, so a changed route must be changed here as well, or
    // clients that rely on discovery will call the old one.
    doc["endpoints"] =
        json::Value::object({{"command", json::Value("/v1/control/command")},
                             {"devices", json::Value("/v1/devices")},
                             {"discover", json::Value("/v1/control/discover")},
                             {"participants", json::Value("/v1/participants")},
                             {"recording_stream", json::Value("/v1/recording/stream")},
                             {"status", json::Value("/v1/control/status")},
                             {"stream", json::Value("/v1/stream")}});
    json::Array f;
    for (auto x : kFeatures) f.emplace_back(x);
    doc["features"] = json::Value(std::move(f));
    doc["kind"] = "ingress.discover";
    doc["session"] =
        json::Value::object({{"id", json::Value(static_cast<long long>(g->session.id))},
                             {"status", json::Value(g->session.status)}});
    doc["supported_api_versions"] =
        json::Value(json::Array{json::Value("v1"), json::Value("v1.1")});
    doc["supported_commands"] = supported_commands_json();
  }
  co_return json_response(200, doc);
}

asio::awaitable<Response> handle_export_session(const AppState& st, Request&,
                                                const PathParams& params) {
  auto id = parse_i64_path_param(params, "id");
  // The error is already a finished Response, so a bad id is answered before the store is touched.
  if (!id) co_return std::move(id.error());
  auto exported = export_session_at(st.store_path, *id);
  // A failed export is a failure, not an empty success.
  if (!exported)
    co_return store_failure_response(exported.error(), words_only(kDbOpenFailed),
                                     api_error_with_store_text("export_failed"));
  co_return json_response(
      200, json::Value::object({{"csv", json::Value(exported->csv)},
                                {"json", json::Value(exported->json)},
                                {"session_id", json::Value(static_cast<long long>(*id))}}));
}

}  // namespace tzor::ops_runtime::api
