/*
 * Checks which files a bundle is expected to hold and how validate_bundle judges a bundle on disk.
 * Each validation case builds a fresh passing bundle, changes a little of it, then compares the
 * result or the exact error text. Because the rest stays valid, a case reaches the check it is
 * meant for, so its edits must not trip an earlier one. The last test exercises the date rule by
 * itself on parsed JSON.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "temp_dir.hpp"
#include "tzor/api/bundle/catalogue.hpp"
#include "tzor/api/bundle/metadata.hpp"
#include "tzor/api/bundle/sample_files.hpp"
#include "tzor/api/bundle/validation.hpp"
#include "tzor/json/read.hpp"

namespace tzor::api::bundle {
namespace {

namespace fs = std::filesystem;

// Overwrites the file if it exists. The parent folder must already be there, as nothing here
// creates it.
void put(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// ECG and Z0 on TicksA, four samples each: a bundle that passes.
class StagedBundle {
 public:
  // Uses EXPECT_TRUE because the ASSERT macros return from the function, which a constructor does
  // not allow.
  StagedBundle() {
    const std::vector<std::int32_t> four{1, 2, 3, 4};
    for (const char* f : {"TicksA.bin", "ECG.bin", "Z0.bin"})
      EXPECT_TRUE(bundle::write_i32_be_file(dir_ / f, four));
    MetadataDocuments docs;
    docs.channels = {channel_entry(*direct_channel_spec("ECG")),
                     channel_entry(z0_channel_descriptor())};
    docs.header = build_header_document(nullptr, "s.kvd", 2, 0);
    // Start and end are the same tick, which is the closest allowed. The case with end tick 999
    // below relies on this start value of 1000.
    docs.first_tick = 1000;
    docs.last_tick = 1000;
    EXPECT_TRUE(write_metadata_documents(dir_, docs));
  }
  const fs::path& dir() const { return dir_; }

 private:
  // Has to precede dir_, which is initialised from its path.
  tzor::api::testing::TempDir tmp_{"tzor_validate"};
  const fs::path dir_ = tmp_.path();
};

const std::vector<std::string> kChannels{"ECG", "Z0"};
const std::vector<std::string> kTicks{"TicksA"};

TEST(BundleValidationTest, PlainEcgZ0BundleExpectsElevenFilesAndPasses) {
  // Three sample files and eight JSON documents. The order is by byte value, so capital letters
  // sort before small ones.
  EXPECT_EQ(expected_bundle_artifacts(kChannels, kTicks, false),
            (std::vector<std::string>{"ECG.bin", "TicksA.bin", "Z0.bin", "channels.json",
                                      "events.json", "header.json", "others.json", "settings.json",
                                      "starts.json", "statics.json", "summaries.json"}));
  StagedBundle b;
  const auto r = validate_bundle(b.dir(), kChannels, kTicks, false);
  ASSERT_TRUE(r) << r.error().message;
  // Two channels and one tick file.
  EXPECT_EQ(*r, (BundleValidationCounts{2, 1}));
}

TEST(BundleValidationTest, ManagedRows) {
  auto has = [](const std::vector<std::string>& list, const char* n) {
    return std::find(list.begin(), list.end(), n) != list.end();
  };
  const std::vector<std::string> no_z{"MXR", "MYR", "DZ", "P_sc"};
  // Without ECG in the channel list there is no FILTECG.bin, while the second list below has ECG
  // and gets it. beats.json is expected by default in a managed bundle.
  const auto managed = expected_bundle_artifacts(no_z, kTicks, true);
  EXPECT_FALSE(has(managed, "MADs.json"));
  EXPECT_TRUE(has(managed, "TicksARed.bin"));
  EXPECT_TRUE(has(managed, "Altitude.dbin"));
  EXPECT_TRUE(has(managed, "beats.json"));
  EXPECT_FALSE(has(managed, "FILTECG.bin"));
  const std::vector<std::string> xyz{"XMT", "YMT", "ZMT", "ECG"};
  // Turning primary_beats off removes beats.json from the managed list and must leave that list
  // sorted.
  const auto motion = expected_bundle_artifacts(xyz, kTicks, true, {.primary_beats = false});
  EXPECT_TRUE(has(motion, "StepSet.json"));
  EXPECT_TRUE(has(motion, "FILTECG.bin"));
  EXPECT_FALSE(has(motion, "beats.json"));
  EXPECT_TRUE(std::is_sorted(motion.begin(), motion.end()));
  EXPECT_FALSE(has(expected_bundle_artifacts(kChannels, kTicks, false), "beats.json"));
}

TEST(BundleValidationTest, EveryMessage) {
  // One way to break a passing bundle and the error it must give. The message is a function
  // because some texts contain the temporary folder's path, known only once the bundle exists.
  // Cases that name no channels get kChannels.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    std::function<std::string(const fs::path&)> message;
    std::vector<std::string> channels = kChannels;
  };
  // Wraps a text that does not depend on the folder. The unparsable header does not use it, since
  // its message has no validation prefix.
  auto fixed = [](std::string m) {
    return [m](const fs::path&) { return "pelxon bundle validation failed; " + m; };
  };
  const std::vector<Case> cases{
      {"several missing",
       [](const fs::path& d) {
         // The files are removed out of order to show that the message names all missing ones
         // together and sorted.
         fs::remove(d / "Z0.bin");
         fs::remove(d / "events.json");
         fs::remove(d / "ECG.bin");
       },
       fixed("missing artifacts: ECG.bin, Z0.bin, events.json")},
      {"header not object", [](const fs::path& d) { put(d / "header.json", "[]"); },
       fixed("header.json must be an object")},
      {"header unparsable", [](const fs::path& d) { put(d / "header.json", "{"); },
       [](const fs::path& d) { return "parsing " + (d / "header.json").string(); }},
      {"channels not array", [](const fs::path& d) { put(d / "channels.json", "{}"); },
       fixed("channels.json must be an array")},
      {"channels empty", [](const fs::path& d) { put(d / "channels.json", "[]"); },
       fixed("channels.json contains no channels")},
      {"starts not array", [](const fs::path& d) { put(d / "starts.json", "1"); },
       fixed("starts.json must be an array")},
      {"summaries not array", [](const fs::path& d) { put(d / "summaries.json", "{}"); },
       fixed("summaries.json must be an array")},
      {"summaries empty", [](const fs::path& d) { put(d / "summaries.json", "[]"); },
       fixed("starts/summaries may not be empty")},
      {"tick six bytes", [](const fs::path& d) { put(d / "TicksA.bin", "123456"); },
       [](const fs::path& d) {
         // Samples are 32-bit, so a length of six bytes is not a whole number of them.
         return "pelxon bundle validation failed; " + (d / "TicksA.bin").string() +
                " has invalid byte length 6";
       }},
      {"channel is a folder",
       [](const fs::path& d) {
         // A folder satisfies the presence check, so the error comes later, when its length is
         // measured as 0.
         fs::remove(d / "Z0.bin");
         fs::create_directory(d / "Z0.bin");
       },
       [](const fs::path& d) {
         return "pelxon bundle validation failed; " + (d / "Z0.bin").string() +
                " has invalid byte length 0";
       }},
      {"non-object entry", [](const fs::path& d) { put(d / "channels.json", "[1]"); },
       fixed("channels.json contains a non-object entry")},
      {"blank szID",
       [](const fs::path& d) {
         // The raw string passes the escape on to the JSON parser, which makes it an ideographic
         // space. Together with the plain space it still counts as blank.
         put(d / "channels.json", R"([{"szID":" \u3000","tickFile":"TicksA"}])");
       },
       fixed("channel missing szID")},
      {"blank tickFile",
       [](const fs::path& d) { put(d / "channels.json", R"([{"szID":"ECG","tickFile":"  "}])"); },
       fixed("channel ECG missing tickFile")},
      {"tick not produced though on disk",
       [](const fs::path& d) {
         // The file is on disk, but kTicks does not list it. A channel may refer only to tick
         // files that the caller says were produced.
         EXPECT_TRUE(bundle::write_i32_be_file(d / "TicksM.bin", std::vector<std::int32_t>{1}));
         put(d / "channels.json", R"([{"szID":"ECG","tickFile":"TicksM"}])");
       },
       fixed("channel ECG references missing tick file TicksM")},
      {"count mismatch",
       [](const fs::path& d) {
         // One sample against the four in TicksA.
         EXPECT_TRUE(bundle::write_i32_be_file(d / "Z0.bin", std::vector<std::int32_t>{1}));
       },
       [](const fs::path& d) {
         return "pelxon bundle validation failed; " + (d / "Z0.bin").string() +
                " sample count 1 does not match TicksA count 4";
       }},
      {"no primary",
       [](const fs::path& d) {
         // Both new files hold four samples, so the length and count checks pass and the run gets
         // as far as the primary signal check.
         EXPECT_TRUE(
             bundle::write_i32_be_file(d / "ecg.bin", std::vector<std::int32_t>{1, 2, 3, 4}));
         EXPECT_TRUE(
             bundle::write_i32_be_file(d / "Z0 .bin", std::vector<std::int32_t>{1, 2, 3, 4}));
         // Neither "ecg" nor "Z0 " with its trailing space counts as a primary signal, because IDs
         // are compared exactly, without folding case or trimming.
         put(d / "channels.json",
             R"([{"szID":"ecg","tickFile":"TicksA"},{"szID":"Z0 ","tickFile":"TicksA"}])");
       },
       fixed("no primary PELXON signal family was materialized")},
      {"header count", [](const fs::path& d) { put(d / "header.json", R"({"nChannels":3})"); },
       fixed("header channel count 3 does not match channels.json 2")},
      {"start tick missing",
       [](const fs::path& d) { put(d / "starts.json", R"([{"dwClockTick_ms":1.0,"tStamp":{}}])"); },
       fixed("starts.json missing dwClockTick_ms")},
      {"end tick missing", [](const fs::path& d) { put(d / "summaries.json", R"([3])"); },
       fixed("summaries.json missing dwClockTick_ms")},
      {"end before start",
       [](const fs::path& d) {
         // The date is valid here, so the tick order alone causes the failure.
         put(d / "summaries.json", R"([{"dwClockTick_ms":999,"tStamp":{"mon":0,"mday":1}}])");
       },
       fixed("end tick 999 precedes start tick 1000")},
      {"start date missing",
       [](const fs::path& d) {
         // A tStamp that is not an object is reported in the same way as one that is absent.
         put(d / "starts.json", R"([{"dwClockTick_ms":1000,"tStamp":"x"}])");
       },
       fixed("starts.json missing tStamp")},
      {"end date missing",
       [](const fs::path& d) { put(d / "summaries.json", R"([{"dwClockTick_ms":1000}])"); },
       fixed("summaries.json missing tStamp")},
      {"invalid date",
       [](const fs::path& d) {
         put(d / "summaries.json",
             R"([{"dwClockTick_ms":1000,"tStamp":{"year":-1,"mon":0,"mday":5}}])");
       },
       fixed("start/end timestamps are invalid")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so damage from one cannot reach the next.
    StagedBundle b;
    c.spoil(b.dir());
    const auto r = validate_bundle(b.dir(), c.channels, kTicks, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message(b.dir()));
  }
}

TEST(BundleValidationTest, PassingVariants) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
  };
  // The header's channel count is compared only when usable: leaving nChannels out or making it
  // negative passes.
  const std::vector<Case> cases{
      {"folder counts as present",
       [](const fs::path& d) {
         // Presence means that something exists under the name. A folder in place of others.json
         // is enough.
         fs::remove(d / "others.json");
         fs::create_directory(d / "others.json");
       }},
      {"no nChannels", [](const fs::path& d) { put(d / "header.json", "{}"); }},
      {"negative nChannels",
       [](const fs::path& d) { put(d / "header.json", R"({"nChannels":-1})"); }},
      {"unused tick file is measured", [](const fs::path&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StagedBundle b;
    c.change(b.dir());
    const auto r = validate_bundle(b.dir(), kChannels, kTicks, false);
    EXPECT_TRUE(r) << r.error().message;
  }
  // Support files a caller has not produced yet can be left out of the presence check.
  StagedBundle b;
  fs::remove(b.dir() / "others.json");
  // The same bundle fails first and then passes, so the exemption is what makes the difference.
  EXPECT_FALSE(validate_bundle(b.dir(), kChannels, kTicks, false));
  EXPECT_TRUE(validate_bundle(b.dir(), kChannels, kTicks, false,
                              {.expected = {}, .presence_exempt = {"others.json"}}));
}

TEST(BundleValidationTest, DateObjectTest) {
  struct Case {
    const char* text;
    bool invalid;
  };
  // mon and mday must be JSON integers that fit 64 bits: 0.0, "0" and 9223372036854775808, one
  // above the signed maximum, are invalid, yet negative values pass. year may be absent or
  // fractional, but -1 is invalid.
  for (const Case& c : std::vector<Case>{
           {R"({"year":124,"mon":0,"mday":5})", false},
           {R"({"mon":0,"mday":5})", false},
           {R"({"year":1.5,"mon":-1,"mday":-3})", false},
           {R"({"year":-1,"mon":0,"mday":5})", true},
           {R"({"year":124,"mon":0.0,"mday":5})", true},
           {R"({"year":124,"mon":0})", true},
           {R"({"year":124,"mon":"0","mday":5})", true},
           {R"({"year":124,"mon":9223372036854775808,"mday":5})", true},
       }) {
    const auto v = json::parse(c.text);
    // Stops on a text that does not parse, since the next line dereferences the result.
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(tstamp_is_invalid(*v), c.invalid) << c.text;
  }
}

}  // namespace
}  // namespace tzor::api::bundle
