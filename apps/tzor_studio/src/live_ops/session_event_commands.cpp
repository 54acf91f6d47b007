/*
 * Records operator events in the session store and answers queries for a session's events. The
 * recording path first normalizes kind, label and source, stores the event through the runtime,
 * then raises an alert event and returns the stored values as JSON. The query path only reads rows
 * from the store.
 */
#include "live_ops/session_event_commands.hpp"

#include <tzor/base/text.hpp>
#include <tzor/json/write.hpp>
#include <tzor/ops_runtime/sessions.hpp>
#include <tzor/ops_store/events.hpp>
#include <tzor/ops_store/store.hpp>

#include "dispatch/args.hpp"
#include "live_ops/marker_commands.hpp"
#include "live_ops/store_rows.hpp"

namespace tzor::studio {

// Spaces become underscores only after the label rules have run, so a kind they leave as "Lead
// Off" ends as "lead_off". An empty result becomes "operator_event", so a kind is never empty.
std::string normalize_event_kind(std::string_view kind) {
  std::string k = normalize_marker_label(kind);
  for (char& ch : k)
    if (ch == ' ') ch = '_';
  k = base::lower_ascii(k);
  return k.empty() ? std::string("operator_event") : k;
}

std::expected<std::string, std::string> record_session_event(const SessionEventArgs& args,
                                                             const LiveOpsState& ops,
                                                             base::EventSink* events) {
  const std::string kind = normalize_event_kind(args.kind);
  std::string label = normalize_marker_label(args.label);
  // Label and source are tested after normalizing, so text that normalizes to nothing gets the
  // default just like a missing source.
  if (label.empty()) label = kind;
  std::string source = args.source ? normalize_marker_label(*args.source) : std::string();
  if (source.empty()) source = "desktop";
  ops_runtime::SessionEventInput in;
  in.kind = kind;
  in.label = label;
  in.source = source;
  in.device_id = args.device_id;
  // A missing value and an explicit null are both stored as an empty object.
  in.value = args.value && !args.value->is_null() ? *args.value : json::Value::object();
  in.timeline_kind = "operator_event";
  in.timeline_message = kind + " '" + label + "' recorded";
  auto recorded = ops_runtime::record_session_event(ops.runtime, ops.store_path, std::move(in));
  if (!recorded) return std::unexpected(std::move(recorded.error().message));
  // Reached only once the event is recorded, so a failed recording raises no alert; without a sink
  // the event is still recorded.
  if (events != nullptr) (void)events->emit("alerts/raised", "null");
  std::string out;
  json::Writer w(out);
  // Returns the normalized texts, which may differ from what the caller sent, with the ids given
  // by the recording.
  w.begin_object();
  w.key("event_id").i64(recorded->event_id);
  w.key("kind").string(kind);
  w.key("label").string(label);
  w.key("session_id").i64(recorded->session_id);
  w.key("source").string(source);
  w.end_object();
  return out;
}

void register_session_event_commands(Dispatcher& d, const LiveCommandEnv& env) {
  d.register_live<SessionEventArgs>(
      env, [env](CommandMessage m, SessionEventArgs args, LiveOpsState ops) {
        auto r = record_session_event(args, ops, env.events ? env.events() : nullptr);
        if (r)
          m.answer->ok_json(std::move(*r));
        else
          m.answer->error(r.error());
      });
  d.register_live<cmd::GetSessionEvents>(
      env, [](CommandMessage m, cmd::SessionScope a, LiveOpsState ops) {
        answer_store_rows(ops, m, [&a](const ops_store::Connection& conn) {
          return ops_store::list_session_events(conn, a.session_id);
        });
      });
}

}  // namespace tzor::studio
