#pragma once
// The Study Info fingerprint a device reports for what it holds. The readiness view and the
// desktop's provisioning proof compare against this one function.

#include <string>

#include "tzor/ops_runtime/study.hpp"

namespace tzor::ops_runtime {

// FNV-1a 32 over subject_id, study, comment, electrode_distance, each followed by 0xFF; eight
// lower-case hex digits. The session is compared on its own.
std::string study_info_fingerprint(const EffectiveStudyInfo& effective);

}  // namespace tzor::ops_runtime
