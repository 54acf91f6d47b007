#pragma once
// The form in which a gateway command line is logged, recorded, answered or echoed: a core
// send line (tzor/ops_protocol/gateway_command.hpp) whose payload sets a study, subject or
// session field (or the study leader's unlock, the operator's comment, the electrode distance)
// loses that payload to a marker naming the field. What goes to the gateway or the serial port is
// never this text.
#include <string>
#include <string_view>

namespace tzor::studio {

// "{core} SEND SINGLE 12 0 <SUBJECT_ID_REDACTED>" for a payload that decodes to
// "!subject_id=41"; any other line comes back trimmed, inner white space untouched; a blank
// line gives "". Pure: no lock, no state, never fails.
std::string redact_gateway_command_line(std::string_view line);

}  // namespace tzor::studio
