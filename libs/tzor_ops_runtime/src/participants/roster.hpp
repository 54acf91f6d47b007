#pragma once
// The roster's building blocks: the action vocabulary, the assignment move of assign and
// reassign, the roster upsert of create and update, the read-back with study views, and the
// announcements of a change. Coroutines here take their arguments by reference: callers name
// them, since g++ 12 destroys temporaries of a co_await operand twice.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tzor/ops_runtime/api_participants.hpp"
#include "tzor/ops_runtime/api_server.hpp"
#include "tzor/ops_runtime/study.hpp"
#include "tzor/ops_runtime/types.hpp"

namespace tzor::ops_runtime::participants {

enum class ParticipantAction { create, update, delete_, assign, unassign, reassign, set_status };

// Byte-exact: no trimming, no case folding.
std::optional<ParticipantAction> parse_participant_action(std::string_view op) noexcept;
std::string_view to_text(ParticipantAction action) noexcept;

// Under the mutation lock: refuses a device in an active stage, moves it in one store
// transaction (errors named "assign"), then copies both records into the live roster.
boost::asio::awaitable<std::expected<void, ParticipantError>> roster_mirror_preflight(
    const api::AppState& state, const std::optional<std::string>& previous_participant_id,
    const std::string& participant_id, std::int64_t now_ms, std::uint16_t device_id);

struct RosterUpsert {
  std::string participant_id;
  std::string display_name;  // trimmed by the caller
  std::optional<ParticipantStatus> status;
  std::optional<PhaseStatus> phase_status;
  std::optional<std::uint16_t> assigned_device_id;
  // An existing participant keeps the stored status, phase and device that are left out;
  // otherwise (and for a new participant) they default to registered, starting and none.
  bool keep_unset = false;
  std::optional<ParticipantStudyInfo> study_info;
  std::int64_t now_ms = 0;
};

// Under the mutation lock: the record (uid, created, started and finished kept), the one
// device one wearer rule, the study information, then the live roster.
boost::asio::awaitable<std::expected<Participant, ParticipantError>> upsert_roster_participant(
    const api::AppState& state, const RosterUpsert& request);

// From the store, with its study views; 404 "participant {id} not found".
boost::asio::awaitable<std::expected<Participant, ParticipantError>> find_participant(
    const api::AppState& state, const std::string& participant_id);

// A device's wearer written into the roster: the record of the wearer's id on the device, its
// status and phase following the device's stage.
struct SyncMirror {
  std::string participant_id;
  std::string wearer_name;
  std::string participant_uid;
  std::uint16_t device_id = 0;
  std::string stage;
  std::string source;
  std::int64_t now = 0;
};

// Under the mutation lock: refuses a device rostered to another participant, writes the record,
// then the live roster, its activity entry and participants/updated.
boost::asio::awaitable<std::expected<void, ParticipantError>> roster_sync_mirror(
    const api::AppState& state, const SyncMirror& mirror);

// The participant_rostered activity entry of a roster or wearer change ("created", "updated",
// "unassigned", ...), when the state has an activity logger.
void build_participant_audit_event(const api::AppState& state, std::string kind,
                                   const Participant& participant, std::string source,
                                   std::int64_t ts_ms);

// participants/updated {"op","participant"} when the state has a UI; a failure is a WARN line.
void emit_participants_updated(const api::AppState& state, const Participant& participant,
                               std::string_view op);
void warn_participants_event(std::string_view error, std::string_view op,
                             std::string_view participant_id);

inline constexpr std::string_view kParticipantsTarget = "tzor_ops_runtime::participants";

}  // namespace tzor::ops_runtime::participants
