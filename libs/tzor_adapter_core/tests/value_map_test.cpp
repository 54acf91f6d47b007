#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tzor/adapter_core/value_map.hpp"

namespace tzor::adapter_core {
namespace {

using Oracle = std::map<std::string, double, std::less<>>;
using Entries = std::vector<std::pair<std::string, double>>;

enum class Op { emplace, insert_or_assign, subscript_add };
struct Step {
  Op op;
  std::string key;
  double value;
};

Entries entries(const ValueMap& m) {
  return {m.begin(), m.end()};
}
Entries entries(const Oracle& m) {
  return {m.begin(), m.end()};
}

// The writers walk the keys in byte order and take the first key per channel: every sequence of
// changes must leave the same walk an ordered map would.
TEST(ValueMap, ChangesLeaveTheOrderedMapWalk) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"ascending appends", {{Op::emplace, "a", 1}, {Op::emplace, "b", 2}, {Op::emplace, "c", 3}}},
      {"descending inserts", {{Op::emplace, "c", 3}, {Op::emplace, "b", 2}, {Op::emplace, "a", 1}}},
      {"upper case before lower and underscore between",
       {{Op::emplace, "mag_x", 1},
        {Op::emplace, "magX", 2},
        {Op::emplace, "MXR", 3},
        {Op::emplace, "mag_", 4},
        {Op::emplace, "magZ", 5}}},
      {"prefix sorts first", {{Op::emplace, "ch10", 1}, {Op::emplace, "ch1", 2}}},
      {"bytes above 0x7f sort last", {{Op::emplace, "\xc3\xa9", 1}, {Op::emplace, "z", 2}}},
      {"repeated emplace keeps the first value",
       {{Op::emplace, "k", 1}, {Op::emplace, "k", 2}, {Op::emplace, "j", 3}}},
      {"insert_or_assign overwrites",
       {{Op::insert_or_assign, "k", 1},
        {Op::insert_or_assign, "a", 2},
        {Op::insert_or_assign, "k", 3}}},
      {"subscript starts a new key at zero",
       {{Op::subscript_add, "b", 5},
        {Op::emplace, "a", 1},
        {Op::subscript_add, "b", 2},
        {Op::subscript_add, "a", 1}}},
      {"empty key", {{Op::emplace, "x", 1}, {Op::emplace, "", 2}}},
  };
  for (const Case& c : cases) {
    ValueMap m;
    Oracle o;
    for (const Step& s : c.steps) {
      switch (s.op) {
        case Op::emplace: {
          const bool added = m.emplace(s.key, s.value).second;
          EXPECT_EQ(added, o.emplace(s.key, s.value).second) << c.name << ": " << s.key;
          break;
        }
        case Op::insert_or_assign: {
          const bool added = m.insert_or_assign(s.key, s.value).second;
          EXPECT_EQ(added, o.insert_or_assign(s.key, s.value).second) << c.name << ": " << s.key;
          break;
        }
        case Op::subscript_add:
          m[s.key] += s.value;
          o[s.key] += s.value;
          break;
      }
    }
    EXPECT_EQ(entries(m), entries(o)) << c.name;
    EXPECT_EQ(m.size(), o.size()) << c.name;
    for (const auto& [k, v] : o) {
      ASSERT_TRUE(m.contains(k)) << c.name << ": " << k;
      EXPECT_EQ(m.find(k)->second, v) << c.name << ": " << k;
      EXPECT_EQ(m.at(k), v) << c.name << ": " << k;
    }
  }
}

TEST(ValueMap, ListBuildsLikeAnOrderedMap) {
  const ValueMap m{{"ref_raw", 1}, {"eda_raw", 2}, {"ref_raw", 3}, {"sig_raw", 4}};
  const Oracle o{{"ref_raw", 1}, {"eda_raw", 2}, {"ref_raw", 3}, {"sig_raw", 4}};
  EXPECT_EQ(entries(m), entries(o));
}

TEST(ValueMap, MissingKeysAreAbsent) {
  const ValueMap m{{"ch1", 1}, {"ch3", 3}};
  for (const char* key : {"ch2", "ch0", "ch4", "", "ch", "ch1 "}) {
    EXPECT_EQ(m.find(key), m.end()) << key;
    EXPECT_FALSE(m.contains(key)) << key;
    EXPECT_THROW((void)m.at(key), std::out_of_range) << key;
  }
  EXPECT_TRUE(ValueMap{}.empty());
  EXPECT_EQ(ValueMap{}.find("a"), ValueMap{}.end());
}

TEST(ValueMap, EqualityIsKeysAndValues) {
  const ValueMap a{{"x", 1}, {"y", 2}};
  EXPECT_EQ(a, (ValueMap{{"y", 2}, {"x", 1}}));
  EXPECT_NE(a, (ValueMap{{"x", 1}, {"y", 3}}));
  EXPECT_NE(a, (ValueMap{{"x", 1}, {"z", 2}}));
  EXPECT_NE(a, (ValueMap{{"x", 1}}));
}

}  // namespace
}  // namespace tzor::adapter_core
