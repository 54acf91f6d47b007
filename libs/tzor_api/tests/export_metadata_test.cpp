/*
 * Pins the JSON documents that accompany an exported bundle: the header, the channel entries, and
 * the start, summary and empty list files. Most checks compare the serialized text, so member
 * order and number layout are part of what is fixed. The header is built from an optional recorded
 * header plus the input path, then handed with the channel entries, ticks and times to
 * write_metadata_documents.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "temp_dir.hpp"
#include "tzor/api/bundle/catalogue.hpp"
#include "tzor/api/bundle/metadata.hpp"
#include "tzor/json/read.hpp"
#include "tzor/json/write.hpp"

namespace tzor::api::bundle {
namespace {

namespace fs = std::filesystem;

// Text that does not parse is recorded as a failure and gives a default Value, so the caller
// carries on.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v);
  return v ? *v : json::Value();
}

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(MetadataTest, SessionName) {
  EXPECT_EQ(session_name_from_path("/data/x/REC0042.kvd"), "REC0042");
  // Only the last extension is cut off; an empty path or one ending in a slash has no file name
  // and gives "session".
  EXPECT_EQ(session_name_from_path("REC0042.part.kvd"), "REC0042.part");
  EXPECT_EQ(session_name_from_path(""), "session");
  EXPECT_EQ(session_name_from_path("/data/"), "session");
}

TEST(MetadataTest, HeaderLookups) {
  struct Case {
    const char* name;
    const char* header;  // nullptr: no header record
    const char* member;
    const char* expected;
  };
  // Each output member has several possible keys that are tried in a fixed order, and the first
  // one holding a string wins. In the "number passed over" row, "App version" is 3 and is skipped,
  // so "2.1" from "app_version" is taken before "f". An empty string is still a string and stops
  // the search.
  const std::vector<Case> cases{
      {"no header: software", nullptr, "dwSoftwareVersion7", "tzor_hybrid"},
      {"no header: device", nullptr, "deviceId", "TZOR"},
      {"no header: serial", nullptr, "dwSerialNumber", "REC0042"},
      {"no header: subject", nullptr, "szSubjectID", "REC0042"},
      {"number passed over", R"({"App version":3,"app_version":"2.1","firmware_version":"f"})",
       "dwSoftwareVersion7", "2.1"},
      {"null passed over", R"({"SENSORNAME":null,"sensor_name":"S"})", "deviceId", "S"},
      {"first key wins", R"({"S/N":"A1","serial_number":"B2"})", "dwSerialNumber", "A1"},
      {"empty text counts", R"({"subject_id":"","nickname":"nick"})", "szSubjectID", ""},
      {"empty object", "{}", "dwSerialNumber", "REC0042"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The header value must outlive the build call, which takes its address; a null pointer stands
    // for no header record.
    const json::Value header = c.header ? parse(c.header) : json::Value();
    const json::Value doc =
        build_header_document(c.header ? &header : nullptr, "/in/REC0042.kvd", 3, 0);
    ASSERT_NE(doc.find(c.member), nullptr);
    EXPECT_EQ(doc.find(c.member)->as_string(), c.expected);
  }
  // Time 0 gives the epoch in the layout of struct tm: month 0 is January, year 70 counts from
  // 1900, and wday 4 is a Thursday. Serial number and subject both fall back to the file's stem,
  // "a".
  const json::Value doc = build_header_document(nullptr, "a.kvd", 22, 0);
  EXPECT_EQ(
      json::to_string(doc),
      R"({"PELXONSoftwareVersion":"hybrid-cache","TZODataFileVersion":"hybrid-cache",)"
      R"("deviceId":"TZOR","dwHardwareVersion":7,"dwSampleTime_us":1000,)"
      R"("dwSerialNumber":"a","dwSoftwareVersion7":"tzor_hybrid","nChannels":22,)"
      R"("sFileID":"TZOR","szProducer":"TZOR Hybrid Worker","szSubjectID":"a",)"
      R"("tStamp":{"hour":0,"isdst":0,"mday":1,"min":0,"mon":0,"sec":0,"wday":4,"year":70}})");
}

TEST(MetadataTest, ChannelEntryMembersInOrder) {
  const std::string text = json::to_string(channel_entry(*direct_channel_spec("ECG")));
  // The slope's text is the JSON module's; its value is what counts.
  const std::size_t at = text.find("\"realSlope\":");
  // The text is cut around realSlope: everything before and after it is compared literally, and
  // the number itself is read back below.
  const std::size_t end = text.find(",\"szID\"");
  ASSERT_NE(at, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(text.substr(0, at),
            R"({"constants":{},"dwDivider":1,"formula":"","lMaxValue":2147483647,)"
            R"("lMinMaxDivider":1,"lMinValue":-2147483648,"nBits":32,"realConstant":0.0,)");
  EXPECT_EQ(text.substr(end), R"(,"szID":"ECG","szUnit":"V","tickFile":"TicksA"})");
  // The slope must survive writing and reading without losing a bit.
  EXPECT_EQ(parse(text).find("realSlope")->as_double(), kLeadSlope);
}

// Date objects are UTC whatever the machine's zone.
TEST(MetadataTest, DocumentsWrittenInUtcWithFixedLayouts) {
  const char* old = std::getenv("TZ");
  // Copied before setenv, which may invalidate the pointer that getenv returned; afterwards old
  // only tells whether TZ was set at all.
  const std::string saved = old ? old : "";
  ::setenv("TZ", "America/New_York", 1);
  ::tzset();
  const tzor::api::testing::TempDir tmp("tzor_meta");
  const fs::path& dir = tmp.path();
  MetadataDocuments docs;
  docs.header = build_header_document(nullptr, "s.kvd", 1, 1'700'000'000'000'000);
  docs.channels.push_back(channel_entry(*direct_channel_spec("SCL")));
  docs.first_tick = 90;
  docs.last_tick = 130;
  docs.start_us = 1'700'000'000'000'000;  // 2023-11-14 22:13:20 UTC
  docs.end_us = 0;
  ASSERT_TRUE(write_metadata_documents(dir, docs));
  for (const char* empty : {"statics.json", "settings.json", "others.json", "events.json"})
    EXPECT_EQ(file_text(dir / empty), "[]") << empty;
  // The start entry pairs the first tick with start_us. In the time stamp, month 10 is November,
  // year 123 is 2023 and wday 2 is a Tuesday; New York time would have given hour 17.
  EXPECT_EQ(file_text(dir / "starts.json"),
            R"([{"cFileStartReason":2,"dwClockTick_ms":90,"tStamp":{"hour":22,"isdst":0,)"
            R"("mday":14,"min":13,"mon":10,"sec":20,"wday":2,"year":123},"wTag":4}])");
  // The summary entry pairs the last tick with end_us, which is 0 here and so comes out as the
  // epoch.
  EXPECT_EQ(file_text(dir / "summaries.json"),
            R"([{"dwClockTick_ms":130,"tStamp":{"hour":0,"isdst":0,"mday":1,"min":0,"mon":0,)"
            R"("sec":0,"wday":4,"year":70},"wTag":5}])");
  EXPECT_EQ(parse(file_text(dir / "header.json")).find("tStamp")->find("hour")->as_unsigned(), 22u);
  // The target directory is not created on demand. The error names the file being written,
  // header.json, and keeps the system's reason as a separate cause.
  const auto fail = write_metadata_documents(dir / "gone", docs);
  ASSERT_FALSE(fail);
  EXPECT_EQ(fail.error().message, "writing " + (dir / "gone" / "header.json").string());
  EXPECT_EQ(fail.error().causes,
            std::vector<std::string>{"No such file or directory (os error 2)"});
  // TZ belongs to the whole process, so it is put back for later tests; an unset variable is
  // removed again and not left as an empty string.
  if (old)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace tzor::api::bundle
