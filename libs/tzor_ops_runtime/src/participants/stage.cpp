// Automated stage commands: a device's participant moves forward to the stage a command names,
// stored before the live state sees it, then the transition leaves its audit events, activity
// entry, phase score snapshot and control event.
#include <array>

#include "control/announce.hpp"
#include "participants/change.hpp"
#include "participants/operations.hpp"
#include "participants/roster.hpp"
#include "participants/rules.hpp"
#include "participants/stages.hpp"
#include "sessions/api_event.hpp"
#include "tzor/base/blocking_pool.hpp"
#include "tzor/base/log.hpp"
#include "tzor/ops_store/buckets.hpp"
#include "tzor/ops_store/store.hpp"

namespace tzor::ops_runtime::participants {
namespace {

namespace asio = boost::asio;
using json::Value;

// Warnings logged here go out under the api_server target, not under kParticipantsTarget from
// roster.hpp, so a log filter on the participants target misses them.
constexpr std::string_view kApiTarget = "tzor_ops_runtime::api_server";

// One accepted command word. Requests are matched on command, but answers, events and log fields
// carry canonical, so an alias is not visible after the lookup.
struct StageCommand {
  std::string_view command;
  std::string_view canonical;
  std::string_view target;
};

// start_acclimation is an alias: it is answered and announced as start_anticipation. move_active
// and activate_main share the target active but keep separate canonical names, because the payload
// marks only activate_main with a stage_activation of "main".
constexpr std::array<StageCommand, 8> kCommands = {{
    {"start_anticipation", "start_anticipation", "anticipation"},
    {"start_acclimation", "start_anticipation", "anticipation"},
    {"move_active", "move_active", "active"},
    {"activate_main", "activate_main", "active"},
    {"move_recovery", "move_recovery", "recovery"},
    {"move_cooldown", "move_cooldown", "cooldown"},
    {"move_offboarding", "move_offboarding", "offboarding"},
    {"clear_stage", "clear_stage", "preparation"},
}};

// Byte-exact lookup, null for an unknown word. The pointer refers to the constant table, so it
// stays valid across the suspensions of the calling coroutine.
const StageCommand* find_command(std::string_view command) {
  for (const auto& c : kCommands)
    if (c.command == command) return &c;
  return nullptr;
}

// Decides whether a command changes anything. A device without an entry always advances, and the
// same stage text never does, so activate_main on a device already in active is ignored. If either
// text does not parse there is no order to compare, and the command goes through rather than
// leaving the device stuck in an unknown stage.
bool advances(const std::optional<std::string>& current, std::string_view target) {
  if (!current) return true;
  if (*current == target) return false;
  auto from = parse_stage(*current);
  auto to = parse_stage(target);
  if (!from || !to) return true;
  return *to >= *from;
}

Value warning(std::string_view code, std::string message, std::uint16_t device_id) {
  return Value::object({{"code", Value(code)},
                        {"device_id", Value(static_cast<unsigned>(device_id))},
                        {"message", Value(std::move(message))}});
}

// What the follow-up work needs after the mutation lock is released: participant is a copy of the
// entry after the change, prior_stage the stage before it, and t the one time used for the whole
// command. Nothing here points into the live state.
struct Transition {
  std::string command;
  std::uint16_t device_id = 0;
  api::ClientIdentity identity;
  std::optional<std::string> request_id;
  Value payload;
  std::string prior_stage;
  IngressParticipantState participant;
  std::int64_t t = 0;
};

// The zeros are kept when the device is not in the live state, and hr and rr also stay zero when
// the device has no reading for them.
struct Vitals {
  double hr = 0, rr = 0, motion = 0;
};

// Failures are logged only: the snapshot never reaches the answer.
asio::awaitable<void> file_phase_score(const api::AppState& state, const Transition& tr) {
  std::int64_t session_id = 0;
  {
    // The guard lives only in this block, so no runtime lock is held while the store job runs.
    auto g = co_await state.runtime->async_read();
    session_id = g->session.id;
  }
  Vitals v;
  {
    auto g = co_await state.runtime->async_read();
    if (auto it = g->devices.find(tr.device_id); it != g->devices.end()) {
      v.hr = it->second.hr_bpm ? static_cast<double>(*it->second.hr_bpm) : 0.0;
      v.rr = it->second.rr_ms ? static_cast<double>(*it->second.rr_ms) : 0.0;
      v.motion = static_cast<double>(it->second.motion);
    }
  }
  std::string path = state.store_path.string();
  // The job runs on the blocking pool, so it captures copies only and touches neither the runtime
  // state nor the transition. The readings are filed under the stage being left, not the one
  // entered. An empty result means success, any text is the failure to log.
  auto job = [path, session_id, v, device = tr.device_id,
              stage = tr.prior_stage]() -> std::optional<std::string> {
    auto conn = ops_store::reuse_store(path);
    if (!conn) return "phase_score_bucket db open failed: " + conn.error().message;
    // Each reading is passed together with its square: a heart rate of 80 goes in as 80 and 6400.
    auto w = ops_store::upsert_phase_score_bucket(*conn, session_id, device, stage, 1, v.hr, v.rr,
                                                  v.motion, v.hr * v.hr, v.rr * v.rr,
                                                  v.motion * v.motion);
    if (!w) return "phase_score_bucket persistence failed: " + w.error().message;
    return std::nullopt;
  };
  auto done = co_await base::default_blocking_pool().run(std::move(job));
  // Two failure layers fold into one text: the outer result fails when the pool could not deliver
  // the job's result, the inner one carries the job's own message.
  std::optional<std::string> failure =
      done ? *done
           : std::optional<std::string>("phase_score_bucket db open failed: " +
                                        done.error().message);
  if (failure)
    base::log::warn(
        kApiTarget, *failure,
        {{"device_id", static_cast<std::uint64_t>(tr.device_id)}, {"stage", tr.prior_stage}});
}

// Runs once the new stage is stored and live, outside the mutation lock. Nothing here can undo the
// change, so a failed audit event becomes a log line and a warning for the caller to append, and
// the remaining steps still run.
asio::awaitable<std::vector<Value>> record_stage_transition(const api::AppState& state,
                                                            const Transition& tr) {
  std::vector<Value> warnings;
  const auto device = static_cast<std::int64_t>(tr.device_id);
  auto audit = co_await sessions::record_api_session_event(state, "control.stage_automation",
                                                           "Stage automation", tr.identity.source,
                                                           device, tr.payload);
  if (!audit) {
    base::log::warn(
        kApiTarget, "stage audit persistence failed: " + audit.error().message,
        {{"device_id", static_cast<std::uint64_t>(tr.device_id)}, {"command", tr.command}});
    warnings.push_back(warning("audit_persistence_failed",
                               "stage transition committed, but its audit event could not be "
                               "persisted: " +
                                   audit.error().message,
                               tr.device_id));
  }
  // The wearer's uid wins over the entry's own; the entry's uid is the fallback when there is no
  // wearer or the wearer has none. With neither, the phase_change event carries null.
  std::optional<std::string> uid = tr.participant.participant_uid;
  if (tr.participant.wearer && tr.participant.wearer->participant_uid)
    uid = tr.participant.wearer->participant_uid;
  Value change = Value::object({{"device_id", Value(static_cast<unsigned>(tr.device_id))},
                                {"from", Value(tr.prior_stage)},
                                {"participant_uid", api::text_or_null(uid)},
                                {"to", Value(tr.participant.stage)},
                                {"ts_ms", Value(static_cast<long long>(tr.t))}});
  auto phase = co_await sessions::record_api_session_event(state, "phase_change", "Phase change",
                                                           tr.identity.source, device, change);
  if (!phase) {
    base::log::warn(
        kApiTarget, "phase_change audit persistence failed: " + phase.error().message,
        {{"device_id", static_cast<std::uint64_t>(tr.device_id)}, {"command", tr.command}});
    warnings.push_back(warning("audit_persistence_failed",
                               "stage transition committed, but its phase_change audit event "
                               "could not be persisted: " +
                                   phase.error().message,
                               tr.device_id));
  }
  if (state.activity_logger) {
    activity::ParticipantStageAdvanced entry;
    entry.device_id = tr.device_id;
    entry.participant_uid = uid;
    entry.from = tr.prior_stage;
    entry.to = tr.participant.stage;
    entry.source = tr.identity.source;
    entry.ts_ms = tr.t;
    state.activity_logger->record(ActivityEvent{std::move(entry)});
  }
  co_await file_phase_score(state, tr);
  // The published payload was built before the audits ran, so audit warnings reach the caller's
  // answer but not this event.
  co_await control::publish_control_event(state, tr.command, tr.device_id, tr.identity.source,
                                          tr.identity.client, tr.payload, tr.request_id);
  co_return warnings;
}

// The starting entry for a device that has none yet. Its stage matches the default prior_stage in
// apply_automated_stage_command, so the first transition is reported as coming from preparation.
IngressParticipantState fresh_entry(std::uint16_t device_id, std::int64_t t) {
  IngressParticipantState p;
  p.device_id = device_id;
  p.stage = "preparation";
  p.questionnaire = Value::object();
  p.questionnaire_progress = Value::object();
  p.phase_status = PhaseStatus::Starting;
  p.updated_ms = t;
  return p;
}

}  // namespace

// Works in three steps: check and compute on a copy, store then publish to the live state under
// the mutation lock, then do the follow-up work unlocked. A refusal or store failure leaves the
// live state as it was; later failures only add warnings. An ignored command is still
// acknowledged, but it skips the store, the audits, the control event and the roster.
asio::awaitable<OperationResult> apply_automated_stage_command(AutomatedStageCommand in,
                                                               const api::AppState& state,
                                                               std::optional<std::string> rid) {
  const StageCommand* cmd = find_command(in.command);
  if (!cmd)
    co_return std::unexpected(ParticipantError{
        ParticipantErrc::invalid, "unsupported automated stage command '" + in.command + "'",
        "unsupported_automated_stage_command"});
  const std::string canonical(cmd->canonical);
  const std::string target(cmd->target);
  const std::uint16_t device = in.device_id;
  const std::string device_text = std::to_string(device);
  // Taken before the lock is awaited, so another change may finish first with a later time; the
  // update times below allow for that.
  const std::int64_t t = now_ms();

  bool advance = false;
  std::string prior_stage = "preparation";
  IngressParticipantState entry;
  {
    // Held from the read through the store write to the live update. The runtime's own read lock
    // is released in between, so this is what stops another roster or stage change from slipping
    // in between the copy and the write-back.
    auto lock = co_await participant_mutation_lock().async_lock();
    IngressControlState before;
    {
      auto g = co_await state.runtime->async_read();
      before = g->ingress_control;
    }
    // Changes go into working while before keeps the state as read. An early return simply drops
    // working.
    IngressControlState working = before;
    auto found = working.participants.find(device);
    std::optional<std::string> current;
    if (found != working.participants.end()) current = found->second.stage;
    // Only clear_stage and move_offboarding get past this check in offboarding. A repeated
    // move_offboarding is then refused by the prior-stage check below, so it gives an error and
    // not the stale-command warning.
    if (current && *current == "offboarding" && canonical != "clear_stage" &&
        canonical != "move_offboarding")
      co_return std::unexpected(ParticipantError{
          ParticipantErrc::conflict,
          "device " + device_text +
              " is in offboarding; offboarding is terminal until the wearer is cleared "
              "(rejected command: " +
              canonical + ")",
          "offboarding_is_terminal"});
    if (canonical == "move_offboarding") {
      if (found == working.participants.end() || !found->second.wearer)
        co_return std::unexpected(ParticipantError{
            ParticipantErrc::invalid,
            "move_offboarding requires device " + device_text + " to have an assigned wearer",
            "no_assigned_wearer_for_offboarding"});
      // current has a value here, because the check above returned when the device had no entry.
      if (*current != "active" && *current != "recovery" && *current != "cooldown") {
        std::string message =
            "move_offboarding requires device in active, recovery, or cooldown, got '" + *current +
            "'";
        base::log::warn(
            kApiTarget, message,
            {{"device_id", static_cast<std::uint64_t>(device)}, {"prior_stage", *current}});
        co_return std::unexpected(ParticipantError{ParticipantErrc::invalid, std::move(message),
                                                   "invalid_stage_prior_for_offboarding"});
      }
    }
    // Must come before the fresh entry is inserted, and uses the stage read earlier. For an
    // unknown device current is empty, so even clear_stage counts as an advance and stores a
    // preparation entry; compared with the fresh entry's own preparation it would be ignored.
    advance = advances(current, target);
    if (found == working.participants.end())
      found = working.participants.emplace(device, fresh_entry(device, t)).first;
    // Looked up in before, since working may already hold the fresh entry. It stays empty for a
    // new device, which is how the row write below tells a first entry from a known one.
    std::optional<std::int64_t> previous_ms;
    if (auto b = before.participants.find(device); b != before.participants.end())
      previous_ms = b->second.updated_ms;
    if (advance) {
      found->second.stage = target;
      // A main confirmation belongs to the stage it was given in, so every advance drops it,
      // activate_main included.
      found->second.main_confirmed_ms.reset();
      // Keeps the update time strictly rising even when the clock has not moved or t is older than
      // the last change: with a previous time of 1000, a t of 990 or 1000 gives 1001, while 5000
      // gives 5000.
      found->second.updated_ms = std::max(t, saturating_add(previous_ms.value_or(0), 1));
      working.updated_ms = std::max(t, saturating_add(working.updated_ms, 1));
    }
    // Copied out because working is moved from below and ends with this block, while the payload,
    // audits and roster mirror need the entry afterwards.
    entry = found->second;
    if (current) prior_stage = *current;
    if (advance) {
      std::vector<ops_store::ParticipantRowWrite> rows{
          {participant_row_from_control_state(entry, false), previous_ms}};
      auto stored = co_await persist_participant_table(std::move(rows), state,
                                                       "apply_automated_stage_command");
      // Returning here, before the write lock is taken, keeps the live state from showing a stage
      // the store does not have.
      if (!stored) co_return std::unexpected(std::move(stored.error()));
      auto g = co_await state.runtime->async_write();
      // Replaces the whole participant map with the edited copy, not just this device's entry.
      // Code that changes participants without the mutation lock would lose its change here.
      g->ingress_control.participants = std::move(working.participants);
      g->ingress_control.updated_ms = working.updated_ms;
      push_timeline_entry(*g, "info", "ingress_control",
                          "external automated " + canonical + " for device " + device_text);
    }
  }

  std::vector<Value> warnings;
  if (!advance)
    warnings.push_back(warning("stale_stage_command_ignored",
                               "ignored " + canonical + " because device " + device_text +
                                   " is already in or beyond " + target,
                               device));
  // Reads warnings at the moment it is called: an ignored command's payload holds the stale
  // warning, an advancing one's holds an empty list. The cleared and shifted fields stay null or
  // empty because a command touches no device but its own.
  auto make_payload = [&] {
    Value p = Value::object();
    p["participant"] = to_value(entry);
    p["stage"] = Value(entry.stage);
    p["stage_activation"] = canonical == "activate_main" ? Value("main") : Value();
    p["source_value"] = in.value ? *in.value : Value();
    p["cleared_device_id"] = Value();
    p["shifted_active_device_id"] = Value();
    p["shifted_anticipation_device_id"] = Value();
    p["cleared_device_ids"] = Value::array();
    p["shifted_active_device_ids"] = Value::array();
    p["shifted_anticipation_device_ids"] = Value::array();
    p["warnings"] = Value(json::Array(warnings.begin(), warnings.end()));
    p["errors"] = Value::array();
    return api::attach_client_identity(std::move(p), in.identity.client);
  };
  Value payload = make_payload();
  if (advance) {
    Transition tr{canonical, device, in.identity, rid, payload, prior_stage, entry, t};
    auto more = co_await record_stage_transition(state, tr);
    for (auto& w : more) warnings.push_back(std::move(w));
    // The roster follows the stage as it does at a wearer's mirror: without it a participant who
    // went through every stage stayed upcoming in the roster, its counts and the past ones.
    if (entry.wearer && entry.wearer->wearer_id && entry.participant_uid) {
      // Named rather than passed as a temporary, as roster.hpp asks of arguments to these
      // coroutines. The stage is already the new one.
      SyncMirror m{*entry.wearer->wearer_id,
                   entry.wearer->wearer_name,
                   *entry.participant_uid,
                   device,
                   entry.stage,
                   in.identity.source,
                   t};
      auto mirrored = co_await roster_sync_mirror(state, m);
      // The stage change stands even if the roster refuses or fails, so the caller learns of the
      // mismatch through a warning in a successful answer.
      if (!mirrored) {
        base::log::warn(kApiTarget, "roster sync mirror failed after stage change committed",
                        {{"device_id", static_cast<std::uint64_t>(device)},
                         {"participant_id", m.participant_id},
                         {"message", mirrored.error().message}});
        warnings.push_back(warning(
            "roster_sync_mirror_failed",
            "stage changed, but the roster mirror failed: " + mirrored.error().message, device));
      }
    }
  }
  // target_stage is what the command asked for, while the payload's stage is where the device
  // really is; the two differ when a command is ignored because the device is already beyond its
  // target.
  Value debug = Value::object({{"cleared_device_id", Value()},
                               {"code", Value("stage_automation_processed")},
                               {"shifted_active_device_id", Value()},
                               {"shifted_anticipation_device_id", Value()},
                               {"target_stage", Value(target)},
                               {"ts_ms", Value(static_cast<long long>(t))}});
  // The list passed here is the complete one, including audit and roster warnings added after the
  // payload was built.
  co_return api::control_ack_body(canonical, device, in.identity.source, in.identity.client,
                                  {debug}, std::move(warnings), {}, std::move(payload), rid);
}

}  // namespace tzor::ops_runtime::participants
