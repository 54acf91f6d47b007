#include "tzor/ops_runtime/study_fingerprint.hpp"

#include <cstdio>

#include "tzor/base/hash.hpp"

namespace tzor::ops_runtime {

std::string study_info_fingerprint(const EffectiveStudyInfo& effective) {
  std::string bytes;
  for (const std::string* s : {&effective.subject_id, &effective.study, &effective.comment,
                               &effective.electrode_distance}) {
    bytes += *s;
    bytes += '\xFF';
  }
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(base::fnv1a32(bytes)));
  return std::string(hex, 8);
}

}  // namespace tzor::ops_runtime
