/*
 * Checks how UUIDs are made, stamped, parsed and printed. Random ids are judged by shape and by
 * being distinct, fixed bytes by exact text, and parsing by lists of accepted and refused
 * spellings. The last test joins the two directions by parsing what was printed.
 */
#include "tzor/base/id.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace tzor::base {
namespace {

TEST(Uuid, FreshIdsAreVersion4LowerCaseAndDistinct) {
  // The fixed 4 is the version digit, and [89ab] covers the variant, whose top two bits are 10.
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto s = uuid_v4();
    EXPECT_TRUE(std::regex_match(s, form)) << s;
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(Uuid, StampsVersionAndVariantOnGivenBytes) {
  std::array<std::uint8_t, 16> ff;
  ff.fill(0xFF);
  // Only six bits are stamped: byte 6 goes from ff to 4f and byte 8 from ff to bf. From zero bytes
  // the same stamping gives 40 and 80.
  EXPECT_EQ(uuid_v4_from_bytes(ff).to_string(), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(uuid_v4_from_bytes({}).to_string(), "00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(uuid_v4_from_bytes({}).version(), 4u);
}

TEST(Uuid, ParsesUsualFormsInAnyCase) {
  const std::string canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  const char* accepted[] = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e5504410b1426f9247bb680e5fe0c8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "{67e5504410b1426f9247bb680e5fe0c8}",
      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "URN:UUID:67E55044-10B1-426F-9247-BB680E5FE0C8",
  };
  // Whatever the spelling, printing gives lower case with hyphens, or 32 bare digits in the simple
  // form.
  for (const char* text : accepted) {
    auto u = parse_uuid(text);
    ASSERT_TRUE(u) << text;
    EXPECT_EQ(u->to_string(), canonical) << text;
    EXPECT_EQ(u->to_simple_string(), "67e5504410b1426f9247bb680e5fe0c8");
  }
  const char* refused[] = {
      "",
      "67e55044-10b1-426f-9247-bb680e5fe0c",    // short
      "67e55044-10b1-426f-9247-bb680e5fe0c8a",  // long
      "67e55044x10b1-426f-9247-bb680e5fe0c8",   // wrong separator
      "67e5504-410b1-426f-9247-bb680e5fe0c8",   // hyphen misplaced
      "g7e55044-10b1-426f-9247-bb680e5fe0c8",   // not hex
      "{67e55044-10b1-426f-9247-bb680e5fe0c8",  // unbalanced brace
      " 67e55044-10b1-426f-9247-bb680e5fe0c8",  // surrounding blank
      "urn:uuid:{67e55044-10b1-426f-9247-bb680e5fe0c8}",
  };
  for (const char* text : refused) EXPECT_FALSE(parse_uuid(text)) << text;
}

TEST(Uuid, RoundTripsThroughItsText) {
  for (int i = 0; i < 16; ++i) {
    auto u = new_uuid_v4();
    EXPECT_EQ(parse_uuid(u.to_string()), u);
    EXPECT_FALSE(u.is_nil());
  }
  EXPECT_TRUE(Uuid{}.is_nil());
}

}  // namespace
}  // namespace tzor::base
