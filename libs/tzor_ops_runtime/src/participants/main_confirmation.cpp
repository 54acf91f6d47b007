/*
 * Records when a device's participant, already in stage "active", was confirmed as being in main.
 * The decision runs inside change_participants, which writes the row before the live state
 * changes; a shared entry carries the new participant state back to the request's task. Audit,
 * announcement and acknowledgement follow in that order, all built from that entry and one
 * timestamp. Once the row is committed, a failed audit no longer refuses the request.
 */
#include <string>

#include "control/announce.hpp"
#include "participants/change.hpp"
#include "participants/rules.hpp"
#include "sessions/api_event.hpp"
#include "tzor/base/clock.hpp"
#include "tzor/base/log.hpp"

namespace tzor::ops_runtime::participants {
namespace asio = boost::asio;

namespace {
constexpr std::string_view kApiTarget = "tzor_ops_runtime::api_server";
}  // namespace

// A refusal comes either from the device_id check or from change_participants, and in both cases
// the live participants stay as they were. After that point the answer is an acknowledgement, with
// a warning if the audit event could not be stored.
asio::awaitable<OperationResult> apply_main_confirmation(MainConfirmationInput input,
                                                         const api::AppState& state,
                                                         std::optional<std::string> request_id) {
  if (!input.device_id)
    co_return std::unexpected(ParticipantError{
        ParticipantErrc::invalid, "device_id is required and must be between 0 and 65535",
        "missing_device_id"});
  const std::uint16_t device_id = *input.device_id;
  auto identity = api::resolve_client_identity(api::documents::identity_fields(input.client),
                                               input.source, "external");
  // Read once, before queuing for the participant lock, so the stored state, the audit document
  // and the debug entry show the same instant. Another change may commit during the wait, so this
  // can be older than the revision found later.
  const std::int64_t now = base::now_ms();

  // Filled by the decision, on the pool thread, before this task resumes.
  auto entry = std::make_shared<IngressParticipantState>();
  // Runs on a pool thread, so it captures its values by copy and shares ownership of `entry`.
  auto decide = [device_id, now, entry](
                    const RuntimeState& s) -> std::expected<ParticipantChange, ParticipantError> {
    // Works on a copy: the live state is read-only here and must not show the confirmation before
    // its row is stored.
    auto participants = s.ingress_control.participants;
    auto it = participants.find(device_id);
    if (it == participants.end())
      return std::unexpected(ParticipantError{
          ParticipantErrc::conflict,
          "cannot confirm main for unknown participant device " + std::to_string(device_id),
          "confirm_main_unknown_device"});
    // The answer below states the stage as "active" without looking again, relying on this check.
    if (it->second.stage != "active")
      return std::unexpected(ParticipantError{ParticipantErrc::conflict,
                                              "cannot confirm main for device " +
                                                  std::to_string(device_id) + " while stage is " +
                                                  it->second.stage + "; expected active",
                                              "confirm_main_not_in_active_stage"});
    // Taken before the bump below: the write is checked against the revision that is stored now,
    // not the one about to be stored.
    const std::int64_t expected = it->second.updated_ms;
    it->second.main_confirmed_ms = now;
    // With now = 1000 and an old revision of 1005 this gives 1006, while main_confirmed_ms stays
    // 1000.
    it->second.updated_ms = next_updated_ms(now, it->second.updated_ms);
    const std::int64_t updated_ms = next_updated_ms(now, s.ingress_control.updated_ms);
    *entry = it->second;

    ParticipantChange change;
    // `false` leaves the wearer columns out of the patch, so their stored values stay.
    change.rows.push_back({participant_row_from_control_state(*entry, false), expected});
    // Puts the whole copied map back. That loses no other change because participant changes queue
    // on the lock held since the copy was made. It has to be mutable to move the map out, so it
    // can run just once.
    change.commit = [participants = std::move(participants), updated_ms,
                     device_id](RuntimeState& s) mutable {
      s.ingress_control.participants = std::move(participants);
      s.ingress_control.updated_ms = updated_ms;
      push_timeline_entry(s, "info", "ingress_control",
                          "external confirmed main timing for device " + std::to_string(device_id));
    };
    return change;
  };
  auto persisted =
      co_await change_participants(state, "apply_main_confirmation", std::move(decide));
  // From here on the decision has run and its write succeeded, so `entry` is filled.
  if (!persisted) co_return std::unexpected(std::move(persisted.error()));

  json::Value doc =
      json::Value::object({{"main_confirmed_ms", json::Value(static_cast<long long>(now))},
                           {"participant", to_value(*entry)},
                           {"source_value", input.value ? *input.value : json::Value()},
                           {"stage", json::Value("active")},
                           {"stage_activation", json::Value("main")},
                           {"stage_confirmation", json::Value("main")}});
  doc = api::attach_client_identity(std::move(doc), identity.client);

  std::vector<json::Value> warnings;
  auto audit = co_await sessions::record_api_session_event(
      state, "control.main_confirmation", "Main confirmed", identity.source, device_id, doc);
  // The confirmation is already stored and live, so a failed audit becomes a warning in the
  // answer; a refusal would suggest that nothing had changed.
  if (!audit) {
    base::log::warn(kApiTarget,
                    "main confirmation audit failed after participant snapshot committed",
                    {{"device_id", device_id}, {"error", audit.error().message}});
    warnings.push_back(json::Value::object(
        {{"code", json::Value("audit_persistence_failed")},
         {"device_id", json::Value(static_cast<unsigned>(device_id))},
         {"message",
          json::Value("main confirmation committed, but its audit event could not be persisted: " +
                      audit.error().message)}}));
  }
  // Needs `doc` intact, so it comes before the acknowledgement, which moves it away.
  co_await control::publish_control_event(state, "confirm_main", device_id, identity.source,
                                          identity.client, doc, request_id);
  json::Value debug =
      json::Value::object({{"code", json::Value("main_timing_confirmed")},
                           {"main_confirmed_ms", json::Value(static_cast<long long>(now))},
                           {"stage", json::Value("active")},
                           {"stage_activation", json::Value("main")},
                           {"stage_confirmation", json::Value("main")}});
  co_return api::control_ack_body("confirm_main", device_id, identity.source, identity.client,
                                  {std::move(debug)}, std::move(warnings), {}, std::move(doc),
                                  request_id);
}

}  // namespace tzor::ops_runtime::participants
