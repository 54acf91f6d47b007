#include <gtest/gtest.h>

#include <string>

#include "devices/device_documents.hpp"

namespace tzor::studio {
namespace {

// A gateway answer whose extra member (or warnings) nests `levels` arrays inside the document.
std::string gateway_answer(const std::string& key, int levels) {
  return R"({"ok":true,"command":"c","gateway_id":1,"epoch":1,"tz_offset_minutes":0,)"
         R"("trust_tier":"t","source":"s","ts_ms":1,")" +
         key + "\":" + std::string(static_cast<std::size_t>(levels), '[') +
         std::string(static_cast<std::size_t>(levels), ']') + "}";
}

TEST(TimeSetAnswerReader, NestingCountsInTheWholeDocument) {
  struct Case {
    const char* name;
    std::string body;
    std::string error;  // empty: read
  };
  // The document is one level, so 126 arrays inside it make 127 in all. An unknown key's value
  // fails at the same place a known one does (its key is 3 bytes shorter).
  const Case cases[] = {
      {"127 levels under warnings", gateway_answer("warnings", 126), ""},
      {"127 levels under an unknown key", gateway_answer("extra", 126), ""},
      {"128 levels under warnings", gateway_answer("warnings", 127),
       "recursion limit exceeded at line 1 column 249"},
      {"128 levels under an unknown key", gateway_answer("extra", 127),
       "recursion limit exceeded at line 1 column 246"},
      {"an earlier fault is reported first", R"({"ok":1,"x":)" + std::string(200, '[') + "}",
       "invalid type: integer `1`, expected a boolean at line 1 column 7"},
      {"brackets inside strings do not count",
       gateway_answer("extra", 1).insert(1, "\"s\":\"" + std::string(300, '[') + "\","), ""},
  };
  for (const auto& k : cases) {
    auto r = read_gateway_time_set_response(k.body);
    if (k.error.empty())
      EXPECT_TRUE(r) << k.name << ": " << (r ? "" : r.error());
    else
      EXPECT_EQ(r ? std::string("read") : r.error(), k.error) << k.name;
  }
}

}  // namespace
}  // namespace tzor::studio
