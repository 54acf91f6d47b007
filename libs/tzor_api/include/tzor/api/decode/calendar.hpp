#pragma once
// The worker's date conversions use the programs' one calendar.

#include "tzor/base/calendar.hpp"

namespace tzor::api::decode {

using base::civil_from_days;
using base::CivilDate;
using base::days_from_civil;

}  // namespace tzor::api::decode
