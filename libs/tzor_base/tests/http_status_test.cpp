/*
 * Checks the text built from a status code: a known code is followed by its phrase, while a code
 * with no phrase keeps its number and gets a fixed placeholder, even when it is zero or negative.
 */
#include "tzor/base/http_status.hpp"

#include <gtest/gtest.h>

namespace tzor::base {
namespace {

TEST(HttpStatus, PhrasesOfTheStandardAndTheUnknownOnes) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {100, "100 Continue"},
      {200, "200 OK"},
      {404, "404 Not Found"},
      {413, "413 Content Too Large"},
      {422, "422 Unprocessable Content"},
      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {502, "502 Bad Gateway"},
      {505, "505 HTTP Version Not Supported"},
      // Codes with no phrase, inside and beyond the table's range.
      {0, "0 <unknown status code>"},
      {299, "299 <unknown status code>"},
      {306, "306 <unknown status code>"},
      {599, "599 <unknown status code>"},
      {-1, "-1 <unknown status code>"},
  };
  // Streaming the code names the failing row.
  for (const auto& c : cases) EXPECT_EQ(http_status_text(c.code), c.text) << c.code;
}

}  // namespace
}  // namespace tzor::base
