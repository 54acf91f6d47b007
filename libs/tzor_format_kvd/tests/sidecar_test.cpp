/*
 * Checks the sidecar decoder on bytes in memory and on files. Accepted texts are reduced to a
 * one-line summary, so one string comparison covers the decoded fields, the nested stats and the
 * unknown members kept in `extra`. Rejected texts are matched on part of the error text. The file
 * test then separates the two error codes: one for a file that cannot be read, one for contents
 * that cannot be decoded.
 */
#include "tzor/format_kvd/sidecar.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tzor/json/write.hpp"

using namespace tzor::format_kvd;

namespace {

// Views the characters as bytes without copying them, so the text must stay alive during the call.
std::expected<SessionSidecar, std::string> parse(std::string_view s) {
  return parse_sidecar_bytes(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// Prints an absent value as "-", which keeps it apart from false, 0 and an empty string. The bool
// branch is needed because std::to_string would print true as 1; doubles come out with six
// decimals, so 250 reads 250.000000.
template <class T>
std::string opt(const std::optional<T>& v) {
  if (!v) return "-";
  if constexpr (std::is_same_v<T, bool>)
    return *v ? "true" : "false";
  else if constexpr (std::is_same_v<T, std::string>)
    return *v;
  else
    return std::to_string(*v);
}

// One line per decoded sidecar, so a table can state every field at once.
std::string summary(const SessionSidecar& s) {
  std::string st = "-";
  // Absent stats give a single "-", while present stats with one field set give, for example,
  // "-/10/-/-".
  if (s.stats)
    st = opt(s.stats->queued) + "/" + opt(s.stats->written) + "/" + opt(s.stats->dropped) + "/" +
         opt(s.stats->write_errors);
  return "format=" + opt(s.format) + " schema=" + opt(s.sidecar_schema_version) +
         " fv=" + opt(s.format_version) + " v=" + opt(s.version) + " final=" + opt(s.final_flag) +
         " sps=" + opt(s.nominal_sps) + " start=" + opt(s.start_timestamp_us) +
         " end=" + opt(s.end_timestamp_us) + " wcv=" + opt(s.wall_clock_valid) + " stats=" + st +
         " extra=" + tzor::json::to_string(tzor::json::Value(s.extra));
}

TEST(Sidecar, DecodesFieldsAndToleranceRules) {
  struct Case {
    const char* json;
    const char* expected;
  };
  // The rows state the tolerance rules. `final_flag` is accepted for `final`, but `final` wins
  // when it comes first and both are given, and the other spelling does not end up in `extra`. A
  // null counts as absent. Stats may be an object with some fields missing or an array of four,
  // where a null leaves its place empty. Unknown members such as `device` move to `extra` with
  // their nested value.
  const Case cases[] = {
      {"{}", "format=- schema=- fv=- v=- final=- sps=- start=- end=- wcv=- stats=- extra={}"},
      {R"({"final":false})",
       "format=- schema=- fv=- v=- final=false sps=- start=- end=- wcv=- stats=- extra={}"},
      {R"({"final":true,"final_flag":false})",
       "format=- schema=- fv=- v=- final=true sps=- start=- end=- wcv=- stats=- extra={}"},
      {R"({"final_flag":true,"version":4294967295,"nominal_sps":250})",
       "format=- schema=- fv=- v=4294967295 final=true sps=250.000000 start=- end=- wcv=- "
       "stats=- extra={}"},
      {R"({"stats":{"written":10},"format":null,"version":null})",
       "format=- schema=- fv=- v=- final=- sps=- start=- end=- wcv=- stats=-/10/-/- extra={}"},
      {R"({"stats":null})",
       "format=- schema=- fv=- v=- final=- sps=- start=- end=- wcv=- stats=- extra={}"},
      {R"({"stats":[1,null,3,4]})",
       "format=- schema=- fv=- v=- final=- sps=- start=- end=- wcv=- stats=1/-/3/4 extra={}"},
      {R"({"device":{"a":1},"format":"kvd"})",
       "format=kvd schema=- fv=- v=- final=- sps=- start=- end=- wcv=- stats=- "
       "extra={\"device\":{\"a\":1}}"},
      {R"({"format":"kvd","sidecar_schema_version":1,"format_version":1,"version":1,)"
       R"("final":true,"nominal_sps":1000.5,"start_timestamp_us":-5,)"
       R"("end_timestamp_us":1714554000000000,"wall_clock_valid":false,)"
       R"("stats":{"queued":1,"written":2,"dropped":0,"write_errors":0}})",
       "format=kvd schema=1 fv=1 v=1 final=true sps=1000.500000 start=-5 "
       "end=1714554000000000 wcv=false stats=1/2/0/0 extra={}"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.json);
    ASSERT_TRUE(r) << c.json << ": " << r.error();
    EXPECT_EQ(summary(*r), c.expected) << c.json;
  }
}

TEST(Sidecar, RejectsWrongTypesAndShapes) {
  struct Case {
    const char* json;
    const char* error_part;  // a part of the reader's error text
  };
  // Numbers must fit their type: 4294967296 is one above the u32 limit, 9223372036854775808 one
  // above i64, and 1.0 is refused for an integer although it is whole. The array form that stats
  // allow is refused for the sidecar itself, and stats arrays of three or five values fail with
  // different messages.
  const Case cases[] = {
      {R"({"version":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"version":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"version":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"format_version":"1"})", "invalid type: string \"1\", expected u32"},
      {R"({"final":"yes"})", "expected a boolean"},
      {R"({"start_timestamp_us":9223372036854775808})", "expected i64"},
      {R"({"nominal_sps":"fast"})", "expected f64"},
      {R"({"stats":[1,2,3]})", "invalid length 3, expected struct SidecarStats with 4 elements"},
      {R"({"stats":[1,2,3,4,5]})", "invalid length 5, expected fewer elements in array"},
      {R"({"stats":{"queued":-1}})", "expected u64"},
      {R"([1,2])", "invalid type: sequence, expected struct SessionSidecar"},
      {R"("text")", "invalid type: string \"text\", expected struct SessionSidecar"},
      {"", "line 1 column 0"},
      {"{", "line 1"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.json);
    ASSERT_FALSE(r) << c.json;
    // Searches for a part, since the error text may hold more than the piece a row names.
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.json << " -> " << r.error();
  }
}

TEST(Sidecar, ReadFromFile) {
  const auto dir =
      std::filesystem::temp_directory_path() /
      ("kvd_sidecar_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(dir);
  // The stream is a temporary, so the file is flushed and closed before its path is returned and
  // read. Binary mode keeps the bytes unchanged.
  auto write = [&](const char* name, std::string_view text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return dir / name;
  };
  auto ok = read_sidecar(write("ok.json", R"({"final":true})"));
  ASSERT_TRUE(ok);
  // Comparing the optional with true checks presence and value together.
  EXPECT_EQ(ok->final_flag, true);

  // An empty file is read without trouble and fails in the decoder, hence the decode code and not
  // the read code.
  auto empty = read_sidecar(write("empty.json", ""));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().code, KvdErrc::SidecarDecode);
  EXPECT_TRUE(empty.error().message().starts_with("sidecar decode failed: "))
      << empty.error().message();

  auto missing = read_sidecar(dir / "missing.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, KvdErrc::SidecarRead);
  EXPECT_TRUE(missing.error().message().starts_with("sidecar read failed: "));
  // The operating system's reason has to survive in the message, so that a missing file can be
  // told from other read failures.
  EXPECT_NE(missing.error().message().find("No such file or directory"), std::string::npos);

  // A directory exists but has no bytes to read; it must give the read error and not pass as an
  // empty sidecar, which would be a decode error.
  auto folder = read_sidecar(dir);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().code, KvdErrc::SidecarRead);
  std::filesystem::remove_all(dir);
}

}  // namespace
