/*
 * Hashes four members of the effective study info into a short hex text; the session is left out,
 * so changing it alone keeps the fingerprint.
 */
#include "tzor/ops_runtime/study_fingerprint.hpp"

#include "tzor/base/hash.hpp"

namespace tzor::ops_runtime {

std::string study_info_fingerprint(const EffectiveStudyInfo& effective) {
  std::string bytes;
  for (const std::string* s : {&effective.subject_id, &effective.study, &effective.comment,
                               &effective.electrode_distance}) {
    bytes += *s;
    // The byte 0xFF cannot occur in valid UTF-8, so "ab","c" and "a","bc" give different input to
    // the hash.
    bytes += '\xFF';
  }
  return base::hex_lower(base::fnv1a32(bytes), 8);
}

}  // namespace tzor::ops_runtime
