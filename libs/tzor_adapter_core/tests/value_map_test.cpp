#include <gtest/gtest.h>

#include <array>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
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

// A key made at run time outlives the text it was made from: the map keeps an interned copy, the
// same one for the same bytes on every thread, and a constant key is kept without a copy.
TEST(ValueMap, KeysMadeAtRunTimeOutliveTheirText) {
  ValueMap m;
  {
    std::string key = "run_time_key_long_enough_for_the_heap";
    m.emplace(key, 1);
    key.assign(key.size(), 'x');  // the caller's text changes, then goes
    m[std::string("short")] += 2;
    m.insert_or_assign(std::string_view(std::string("assigned")), 3);
    m.insert({std::string("inserted"), 4});
  }
  const ValueMap list{{std::string("list_b"), 5}, {std::string("list_a"), 6}};
  // Fill the freed heap and the stack with other text before reading the keys back.
  std::vector<std::string> noise(64, std::string(48, '#'));
  const Oracle o{
      {"run_time_key_long_enough_for_the_heap", 1}, {"short", 2}, {"assigned", 3}, {"inserted", 4}};
  EXPECT_EQ(entries(m), entries(o));
  EXPECT_EQ(entries(list), (Entries{{"list_a", 6}, {"list_b", 5}}));

  const std::string a = "same bytes", b = "same bytes";
  EXPECT_EQ(intern_key(a).data(), intern_key(b).data());
  EXPECT_NE(intern_key(a).data(), a.data());
  EXPECT_NE(intern_key("same bytes").data(), intern_key("same bytez").data());

  static constexpr char kConstant[] = "constant_key";
  ValueMap c;
  c.emplace(StaticKey(kConstant), 7);
  EXPECT_EQ(c.begin()->first.data(), kConstant);
  c.emplace(std::string("constant_key"), 8);  // the same key by bytes: not added again
  EXPECT_EQ(entries(c), (Entries{{"constant_key", 7}}));

  // Threads interning one set of keys at once end with one copy of each.
  constexpr int kThreads = 8, kKeys = 200;
  std::array<std::vector<const char*>, kThreads> seen;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&seen, t] {
      for (int k = 0; k < kKeys; ++k)
        seen[t].push_back(intern_key("threaded_" + std::to_string((k * 7 + t) % kKeys)).data());
    });
  for (auto& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t)
    for (int k = 0; k < kKeys; ++k) {
      const std::string text = "threaded_" + std::to_string((k * 7 + t) % kKeys);
      EXPECT_EQ(seen[t][k], intern_key(text).data()) << text;
      EXPECT_EQ(std::string_view(seen[t][k], text.size()), text);
    }
}

// A decoder's record keeps its table and whole numbers instead of entries. Read, compared, copied
// or changed, it must act as the map of its entries would: a lost change, a key read from the
// wrong slot or an equality that looks at the kind would change the writers' output.
constexpr StaticKey kNames[] = {"a_alias", "b", "c", "z_alias"};
constexpr std::uint8_t kSlots[] = {2, 0, 1, 2};
constexpr FixedKeys kTable = fixed_keys(kNames, kSlots);

TEST(ValueMap, TableKeyedRecordsActLikeTheirEntries) {
  const std::int32_t numbers[] = {-7, 2147483647, 0};
  const Entries walk{{"a_alias", 0}, {"b", -7}, {"c", 2147483647}, {"z_alias", 0}};
  const ValueMap fixed(kTable, numbers);
  EXPECT_EQ(entries(fixed), walk);
  EXPECT_EQ(fixed.size(), 4u);
  for (std::size_t i = 0; i < walk.size(); ++i) {
    EXPECT_EQ(fixed.value_at(i), walk[i].second) << i;
    EXPECT_EQ(fixed.find(walk[i].first)->second, walk[i].second) << walk[i].first;
    EXPECT_EQ(fixed.at(walk[i].first), walk[i].second) << walk[i].first;
  }
  for (const char* key : {"", "a", "b ", "d", "z_alias_"}) {
    EXPECT_EQ(fixed.find(key), fixed.end()) << key;
    EXPECT_THROW((void)fixed.at(key), std::out_of_range) << key;
  }

  // Equal to the map of the same entries built key by key, either way round; a value or a key
  // apart is unequal, by table or by entries.
  const ValueMap built{{"c", 2147483647}, {"b", -7}, {"z_alias", 0}, {"a_alias", 0}};
  EXPECT_EQ(fixed, built);
  EXPECT_EQ(built, fixed);
  const std::int32_t other[] = {-7, 2147483647, 1};  // a_alias and z_alias apart
  EXPECT_NE(fixed, ValueMap(kTable, other));
  EXPECT_NE(fixed, (ValueMap{{"a_alias", 0}, {"b", -7}, {"c", 2147483647}, {"z", 0}}));

  // Copies and moves keep the entries; the moved-from map is empty.
  ValueMap copy = fixed;
  EXPECT_EQ(copy, fixed);
  ValueMap moved = std::move(copy);
  EXPECT_EQ(entries(moved), walk);
  EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is defined
  copy = moved;
  EXPECT_EQ(copy, fixed);

  // Every change sticks and the walk stays in key order, whichever way it is made.
  struct Change {
    const char* name;
    void (*apply)(ValueMap&);
    Entries expected;
  };
  const Change changes[] = {
      {"through an iterator",
       [](ValueMap& m) { m.find("b")->second = 5; },
       {{"a_alias", 0}, {"b", 5}, {"c", 2147483647}, {"z_alias", 0}}},
      {"through at",
       [](ValueMap& m) { m.at("z_alias") = 1; },
       {{"a_alias", 0}, {"b", -7}, {"c", 2147483647}, {"z_alias", 1}}},
      {"through the subscript, an alias apart from its name",
       [](ValueMap& m) { m["a_alias"] += 0.5; },
       {{"a_alias", 0.5}, {"b", -7}, {"c", 2147483647}, {"z_alias", 0}}},
      {"a new key between",
       [](ValueMap& m) { m.emplace(std::string("bb"), 9); },
       {{"a_alias", 0}, {"b", -7}, {"bb", 9}, {"c", 2147483647}, {"z_alias", 0}}},
      {"a present key is kept", [](ValueMap& m) { m.emplace(StaticKey("c"), 9); }, walk},
      {"assigned",
       [](ValueMap& m) { m.insert_or_assign(std::string("c"), 3); },
       {{"a_alias", 0}, {"b", -7}, {"c", 3}, {"z_alias", 0}}},
      {"cleared then filled",
       [](ValueMap& m) {
         m.clear();
         m.emplace(StaticKey("q"), 1);
       },
       {{"q", 1}}},
  };
  for (const Change& c : changes) {
    ValueMap m(kTable, numbers);
    c.apply(m);
    EXPECT_EQ(entries(m), c.expected) << c.name;
    EXPECT_EQ(fixed, ValueMap(kTable, numbers)) << c.name;  // the table itself is untouched
  }
}

}  // namespace
}  // namespace tzor::adapter_core
