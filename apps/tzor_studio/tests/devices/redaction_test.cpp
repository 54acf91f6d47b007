#include <gtest/gtest.h>

#include <string>

#include "devices/gateway_command_privacy.hpp"

namespace tzor::studio {
namespace {

// The hex of a text, upper case.
std::string hex(std::string_view text) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

struct Case {
  const char* name;
  std::string line;
  std::string redacted;
};

TEST(GatewayCommandRedaction, CandidatePayloadCaseAndOrder) {
  const Case cases[] = {
      {"subject id", "GWCORE1 SEND SINGLE 12 0 215355424A4543545F49443D3431",
       "GWCORE1 SEND SINGLE 12 0 <SUBJECT_ID_REDACTED>"},
      {"lower-case key and lower-case hex digits",
       "GWCORE1 SEND SINGLE 12 0 217375626a6563745f69643d3431",
       "GWCORE1 SEND SINGLE 12 0 <SUBJECT_ID_REDACTED>"},
      {"electrode distance to all", "GWCORE1 SEND ALL 0 0 21455F44495354414E43453D3132",
       "GWCORE1 SEND ALL 0 0 <E_DISTANCE_REDACTED>"},
      {"study ids before study id", "GWCORE1 SEND GROUP 3 1 " + hex("!STUDY_IDS=a,b"),
       "GWCORE1 SEND GROUP 3 1 <STUDY_IDS_REDACTED>"},
      {"study id", "GWCORE1 SEND SINGLE 1 0 " + hex("!Study_Id=x"),
       "GWCORE1 SEND SINGLE 1 0 <STUDY_ID_REDACTED>"},
      {"study context", "GWCORE1 SEND SINGLE 1 0 " + hex("!STUDY_CONTEXT={}"),
       "GWCORE1 SEND SINGLE 1 0 <STUDY_CONTEXT_REDACTED>"},
      {"study leader unlock", "GWCORE1 SEND SINGLE 1 0 " + hex("!STUDYLEADER_UNLOCK=1"),
       "GWCORE1 SEND SINGLE 1 0 <STUDYLEADER_UNLOCK_REDACTED>"},
      {"session id", "GWCORE1 SEND SINGLE 1 0 " + hex("!SESSION_ID=s1\n"),
       "GWCORE1 SEND SINGLE 1 0 <SESSION_ID_REDACTED>"},
      {"comment with an empty value", "GWCORE1 SEND SINGLE 1 0 " + hex("!COMMENT="),
       "GWCORE1 SEND SINGLE 1 0 <COMMENT_REDACTED>"},
      {"tabs and runs of blanks are rebuilt with single spaces",
       " \tGWCORE1\t SEND  SINGLE 12   0\t" + hex("!SUBJECT_ID=41") + "\r\n",
       "GWCORE1 SEND SINGLE 12 0 <SUBJECT_ID_REDACTED>"},
      {"a longer name than a key", "GWCORE1 SEND SINGLE 1 0 " + hex("!COMMENTX=1"),
       "GWCORE1 SEND SINGLE 1 0 " + hex("!COMMENTX=1")},
      {"key not at the start", "GWCORE1 SEND SINGLE 1 0 " + hex(" !COMMENT=1"),
       "GWCORE1 SEND SINGLE 1 0 " + hex(" !COMMENT=1")},
      {"key after another setting", "GWCORE1 SEND SINGLE 1 0 " + hex("!RATE=1!COMMENT=1"),
       "GWCORE1 SEND SINGLE 1 0 " + hex("!RATE=1!COMMENT=1")},
      {"field name without its equals sign", "GWCORE1 SEND SINGLE 1 0 " + hex("!SUBJECT_ID"),
       "GWCORE1 SEND SINGLE 1 0 " + hex("!SUBJECT_ID")},
      {"five tokens", "GWCORE1 SEND SINGLE 1 " + hex("!COMMENT=1"),
       "GWCORE1 SEND SINGLE 1 " + hex("!COMMENT=1")},
      {"seven tokens, inner white space kept",
       "GWCORE1  SEND SINGLE 1 0 " + hex("!COMMENT=1") + " x",
       "GWCORE1  SEND SINGLE 1 0 " + hex("!COMMENT=1") + " x"},
      {"lower-case send", "GWCORE1 send SINGLE 1 0 " + hex("!COMMENT=1"),
       "GWCORE1 send SINGLE 1 0 " + hex("!COMMENT=1")},
      {"lower-case single", "GWCORE1 SEND single 1 0 " + hex("!COMMENT=1"),
       "GWCORE1 SEND single 1 0 " + hex("!COMMENT=1")},
      {"a configuration line", "GWCFG1 SEND SINGLE 1 0 " + hex("!COMMENT=1"),
       "GWCFG1 SEND SINGLE 1 0 " + hex("!COMMENT=1")},
      {"odd payload length", "GWCORE1 SEND SINGLE 1 0 " + hex("!COMMENT=1") + "0",
       "GWCORE1 SEND SINGLE 1 0 " + hex("!COMMENT=1") + "0"},
      {"a non-hex character", "GWCORE1 SEND SINGLE 1 0 21434F4D4D454E543D3G",
       "GWCORE1 SEND SINGLE 1 0 21434F4D4D454E543D3G"},
      {"not UTF-8 after the key", "GWCORE1 SEND SINGLE 1 0 " + hex("!COMMENT=") + "FF",
       "GWCORE1 SEND SINGLE 1 0 " + hex("!COMMENT=") + "FF"},
      {"blank", " \t\r\n", ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_gateway_command_line(c.line), c.redacted) << c.name;
}

}  // namespace
}  // namespace tzor::studio
