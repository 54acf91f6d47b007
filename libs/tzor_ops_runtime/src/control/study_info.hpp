#pragma once
// Study Info of participants as the control API reports it: the effective Study Info a device
// must carry, its fingerprint, the readiness verdict, and the checks and merge applied to a
// request's study_info before it is stored. Recomputed on every read; nothing is kept.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/ops_runtime/api_participants.hpp"
#include "tzor/ops_runtime/api_server.hpp"
#include "tzor/ops_runtime/participant_error.hpp"
#include "tzor/ops_runtime/study.hpp"
#include "tzor/ops_runtime/study_fingerprint.hpp"
#include "tzor/ops_runtime/types.hpp"
#include "tzor/ops_store/roster.hpp"
#include "tzor/ops_store/study.hpp"

namespace tzor::ops_runtime::control {

// None without defaults, without study info, or without an electrode distance.
std::optional<EffectiveStudyInfo> build_effective_study_info(
    std::string_view participant_id, const std::optional<ops_store::StudyDefaults>& defaults,
    const std::optional<ParticipantStudyInfo>& study_info);

// The fingerprint is public (study_fingerprint.hpp): the desktop's provisioning proof uses it too.
using ops_runtime::study_info_fingerprint;

// Reads the clock only to age a `sending` row.
ParticipantStudyInfoReadiness compute_study_info_readiness(
    const Participant& participant, const std::optional<ops_store::StudyDefaults>& defaults,
    const std::optional<ParticipantStudyInfo>& study_info,
    const std::optional<ops_store::StudyDeviceProvisioning>& provisioning);

std::optional<std::string> normalize_study_info_comment(std::string_view text);
std::optional<std::string> normalize_electrode_distance(const std::optional<std::string>& text);

// The refusal text for a request's study_info, none when it may be stored.
std::optional<std::string> validate_study_info(
    const std::optional<api::documents::StudyInfoInput>& input);

std::optional<ParticipantStudyInfo> merge_participant_study_info(
    const std::optional<api::documents::StudyInfoInput>& input,
    std::optional<std::string> fallback_electrode_distance, std::int64_t now_ms,
    const std::optional<std::string>& source, const std::optional<ParticipantStudyInfo>& existing);

// A copy of the participant with study_info, effective_study_info and study_info_readiness set.
Participant study_info_readiness_for(
    const Participant& participant, const std::optional<ops_store::StudyDefaults>& defaults,
    const std::optional<ParticipantStudyInfo>& study_info,
    const std::optional<ops_store::StudyDeviceProvisioning>& provisioning);

// The store's study-information row as the runtime's record (the roster record's conversion,
// participant_from_record, is in state_load.hpp).
ParticipantStudyInfo study_info_from_row(const ops_store::ParticipantStudyInfoRow& row);

// The roster read with these views, read_participant_study_infos, is public (api_participants.hpp):
// the desktop's roster command answers with it too.

}  // namespace tzor::ops_runtime::control
