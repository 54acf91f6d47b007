#pragma once
// Who wears which device and where each wearer stands: the per-device control state and the
// roster record, with their status enumerations and stage names.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/json/value.hpp"
#include "tzor/json/write.hpp"
#include "tzor/ops_runtime/study.hpp"
#include "tzor/ops_store/roster.hpp"

namespace tzor::ops_runtime {

// The roster's statuses are the store's: one enum each, read and written with the store's
// to_text.
using ops_store::ParticipantStatus;
using ops_store::PhaseStatus;

// The names a reader accepts, in the order an unknown-variant error lists them.
inline constexpr std::array<std::string_view, 3> kPhaseStatusNames = {"starting", "busy", "done"};
inline constexpr std::array<std::string_view, 4> kParticipantStatusNames = {
    "registered", "upcoming", "active", "done"};

json::Value to_value(PhaseStatus s);
json::Value to_value(ParticipantStatus s);
// Exact, case-sensitive; "upcoming" reads as registered.
std::optional<PhaseStatus> parse_phase_status(std::string_view text) noexcept;
std::optional<ParticipantStatus> parse_participant_status(std::string_view text) noexcept;

inline constexpr std::array<std::string_view, 6> kStageNames = {
    "preparation", "anticipation", "active", "recovery", "cooldown", "offboarding"};

// Whole-text, case-sensitive: preparation/acclimation starting; main/active/recovery/cooldown
// busy; offboarding done; anything else (anticipation included) starting.
PhaseStatus phase_status_for_stage(std::string_view stage) noexcept;
// Position of a canonical stage name (0..5), 6 for any other text.
std::uint8_t stage_rank(std::string_view stage) noexcept;

struct IngressParticipantNote {
  std::int64_t note_id = 0;
  std::string text;
  std::string source;
  std::int64_t created_ms = 0;
  json::Value value;  // null when the note carries none
  friend bool operator==(const IngressParticipantNote&, const IngressParticipantNote&) = default;
};

struct IngressWearerAssignment {
  std::optional<std::string> wearer_id;
  std::string wearer_name;
  std::optional<std::string> profile_image_data_url;
  std::optional<std::int64_t> queue_position;
  json::Value metadata;
  std::int64_t assigned_ms = 0;
  std::optional<std::string> participant_uid;
  std::optional<std::string> study_id;
  std::optional<float> electrode_distance_cm;
  std::optional<ParticipantStudyInfo> study_info;
  std::optional<EffectiveStudyInfo> effective_study_info;
  std::optional<ParticipantStudyInfoReadiness> study_info_readiness;
  friend bool operator==(const IngressWearerAssignment&, const IngressWearerAssignment&) = default;
};

struct IngressParticipantState {
  std::uint16_t device_id = 0;
  std::string stage;
  std::optional<std::int64_t> main_confirmed_ms;
  std::optional<IngressWearerAssignment> wearer;
  json::Value questionnaire;
  json::Value questionnaire_progress;
  std::vector<IngressParticipantNote> notes;
  std::int64_t updated_ms = 0;
  std::optional<std::string> participant_uid;
  PhaseStatus phase_status = PhaseStatus::Starting;
  std::optional<QuestionnaireStatusProjection> questionnaire_status;
  friend bool operator==(const IngressParticipantState&, const IngressParticipantState&) = default;
};

struct IngressControlState {
  std::map<std::uint16_t, IngressParticipantState> participants;
  std::int64_t updated_ms = 0;
  std::vector<IngressParticipantNote> presenter_notes;
  std::int64_t presenter_notes_updated_ms = 0;
  friend bool operator==(const IngressControlState&, const IngressControlState&) = default;
};

struct Participant {
  std::string participant_id;
  std::string participant_uid;
  std::string display_name;
  ParticipantStatus status = ParticipantStatus::Registered;
  std::optional<std::uint16_t> assigned_device_id;
  PhaseStatus phase_status = PhaseStatus::Starting;
  std::int64_t created_ms = 0;
  std::int64_t updated_ms = 0;
  std::optional<std::int64_t> started_ms;
  std::optional<std::int64_t> finished_ms;
  std::optional<std::int64_t> assignment_revision;
  std::optional<ParticipantStudyInfo> study_info;
  std::optional<EffectiveStudyInfo> effective_study_info;
  std::optional<ParticipantStudyInfoReadiness> study_info_readiness;
  friend bool operator==(const Participant&, const Participant&) = default;
};

// A stored note back from JSON: all five keys required (note_id and created_ms integers in
// signed 64-bit range, text and source strings, value anything). nullopt when it does not read.
std::optional<IngressParticipantNote> note_from_value(const json::Value& v);

void write_json(json::Writer& w, const IngressParticipantNote& v);
void write_json(json::Writer& w, const IngressWearerAssignment& v);
void write_json(json::Writer& w, const IngressParticipantState& v);
void write_json(json::Writer& w, const IngressControlState& v);
void write_json(json::Writer& w, const Participant& v);
json::Value to_value(const IngressParticipantNote& v);
json::Value to_value(const IngressWearerAssignment& v);
json::Value to_value(const IngressParticipantState& v);
json::Value to_value(const IngressControlState& v);
json::Value to_value(const Participant& v);
std::string to_json(const IngressParticipantNote& v);
std::string to_json(const IngressWearerAssignment& v);
std::string to_json(const IngressParticipantState& v);
std::string to_json(const IngressControlState& v);
std::string to_json(const Participant& v);

}  // namespace tzor::ops_runtime
