// participants_action: the roster from the desktop through the runtime's roster action.
#include <tzor/json/write.hpp>

#include "dispatch/args.hpp"
#include "platform/http_client.hpp"
#include "study/study_commands.hpp"
#include "study/study_services.hpp"

namespace tzor::studio {
namespace {

namespace api = ops_runtime::api;

std::string roster_json(const std::vector<ops_runtime::Participant>& roster) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const auto& p : roster) ops_runtime::write_json(w, p);
  w.end_array();
  return out;
}

boost::asio::awaitable<std::expected<std::string, std::string>> run_participants_action(
    StudyCommandDeps deps, api::AppState state, api::documents::ParticipantActionInput input) {
  // Exactly the four bytes: "List" and " list" go to the action, which refuses them.
  if (input.op != "list") {
    auto done = co_await deps.roster_action(state, std::move(input));
    if (!done) co_return std::unexpected(api_error_text(done.error()));
  }
  auto roster = co_await deps.roster_read(state);
  if (!roster) co_return std::unexpected(api_error_text(roster.error()));
  co_return roster_json(*roster);
}

}  // namespace

std::string api_error_text(const api::ApiError& error) {
  return http_status_text(error.status) + ": " + error.message;
}

std::string api_error_text(const ops_runtime::ParticipantError& error) {
  return api_error_text(api::to_api_error(error));
}

void register_participants_commands(Dispatcher& d, const StudyCommandDeps& deps) {
  d.register_live_pooled<cmd::ParticipantsAction>(
      deps.live, [deps](cmd::ParticipantsAction a, LiveOpsState ops) {
        base::EventSink* sink = deps.live.events ? deps.live.events() : nullptr;
        std::shared_ptr<base::EventSink> handle;
        if (sink) handle = std::shared_ptr<base::EventSink>(sink, [](base::EventSink*) {});
        // A state of its own per call: its answer cache is never shared with another call. The
        // desktop's changes are recorded like the API's, through the running log store's logger.
        api::AppState state = api_state_for_live_ops(ops, std::move(handle));
        if (deps.activity_logger)
          if (auto logger = deps.activity_logger()) state.activity_logger = std::move(logger);
        return run_participants_action(deps, std::move(state), std::move(*a.input));
      });
}

}  // namespace tzor::studio
