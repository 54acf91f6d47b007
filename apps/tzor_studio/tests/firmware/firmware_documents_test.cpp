/*
 * Pins down the JSON documents of the firmware library: the manifest that is parsed from text, and
 * the index and export history that live in files. The refusal tests feed malformed text and look
 * for a part of the error, while the golden tests compare written text with stored files. Index
 * and history are addressed by path, and a missing file counts as an empty document. Errors come
 * back as results with a message.
 */
#include "firmware/firmware_documents.hpp"

#include <gtest/gtest.h>

#include "firmware/firmware_library.hpp"
#include "firmware/firmware_source.hpp"
#include "firmware_fixture.hpp"

namespace tzor::studio::firmware {
namespace {

using test::expect_golden;
using test::TempDir;
using test::write_file;

// Left without its closing brace, so that artifact_with can add more fields before it closes the
// object.
constexpr std::string_view kArtifact =
    R"({"target":"core_eda","version":"1.0","channel":"production","recommended":true,)"
    R"("published_at":"p","commit":"c","sha256":"s")";

// `extra` is raw `"key":value` text with no leading comma; an empty one adds nothing.
std::string artifact_with(std::string_view extra) {
  std::string a(kArtifact);
  if (!extra.empty()) a += std::string(",") + std::string(extra);
  return a + "}";
}

std::string manifest_with(std::string_view artifact) {
  return R"({"schema_version":1,"artifacts":[)" + std::string(artifact) + "]}";
}

TEST(FirmwareManifestDocument, OptionalFieldsAndNulls) {
  auto m = parse_firmware_manifest_document(manifest_with(artifact_with("")));
  ASSERT_TRUE(m) << m.error();
  const auto& a = m->artifacts.at(0);
  EXPECT_FALSE(a.tag);
  // An absent bin_path reads as an empty string, whereas absent tag and bin_url leave their
  // optionals empty.
  EXPECT_EQ(a.bin_path, "");
  EXPECT_FALSE(a.bin_url);
  // For tag, null means the same as absent, and an unknown key is skipped even when its value is
  // nested.
  auto n = parse_firmware_manifest_document(
      manifest_with(artifact_with(R"("tag":null,"bin_url":null,"extra":{"x":[1]})")));
  ASSERT_TRUE(n) << n.error();
  EXPECT_FALSE(n->artifacts[0].tag);
}

TEST(FirmwareManifestDocument, RefusedDocuments) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected_part;  // empty: any error
  };
  // bin_path may be absent but not null. schema_version must be written as a plain integer within
  // u32, so 1.0 and 1e0 are refused although their value is whole. Where version and sha256 are
  // both missing, version is the one reported.
  const std::vector<Case> cases = {
      {"null bin_path", manifest_with(artifact_with(R"("bin_path":null)")), "invalid type"},
      {"schema 1.0", R"({"schema_version":1.0,"artifacts":[]})", ""},
      {"schema 1e0", R"({"schema_version":1e0,"artifacts":[]})", ""},
      {"schema -1", R"({"schema_version":-1,"artifacts":[]})", ""},
      {"schema 2^32", R"({"schema_version":4294967296,"artifacts":[]})", ""},
      {"quoted bool",
       manifest_with(R"({"target":"core_eda","version":"1","channel":"p","recommended":"true",)"
                     R"("published_at":"p","commit":"c","sha256":"s"})"),
       "invalid type"},
      {"case-sensitive keys",
       manifest_with(R"({"Target":"core_eda","version":"1","channel":"p","recommended":true,)"
                     R"("published_at":"p","commit":"c","sha256":"s"})"),
       "missing field `target`"},
      {"first missing named",
       manifest_with(R"({"target":"core_eda","channel":"p","recommended":true,)"
                     R"("published_at":"p","commit":"c"})"),
       "missing field `version`"},
      {"duplicate key", R"({"schema_version":1,"schema_version":1,"artifacts":[]})",
       "duplicate field `schema_version` at line 1 column"},
      {"trailing text", R"({"schema_version":1,"artifacts":[]} x)", ""},
      {"byte-order mark", "\xEF\xBB\xBF{\"schema_version\":1,\"artifacts\":[]}", ""},
  };
  for (const auto& c : cases) {
    auto r = parse_firmware_manifest_document(c.text);
    ASSERT_FALSE(r) << c.name;
    // Searching for an empty part finds it at position 0, so rows without an expected part accept
    // any error text here.
    EXPECT_NE(r.error().find(c.expected_part), std::string::npos) << c.name << ": " << r.error();
    EXPECT_NE(r.error().find(" at line "), std::string::npos) << c.name << ": " << r.error();
  }
  // 4294967295 is the largest u32. The space after the object is allowed, unlike the stray `x` in
  // the table.
  EXPECT_TRUE(parse_firmware_manifest_document(R"({"schema_version":4294967295,"artifacts":[]} )"));
}

TEST(FirmwareIndexDocument, ReadingRules) {
  TempDir t;
  const auto path = t.path / "index.json";
  // No file: the empty index, and nothing is created.
  auto empty = load_firmware_index(path);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->last_sync_status, "never");
  EXPECT_FALSE(fs::exists(path));

  // Sync records use camelCase keys, while the index around them and its artifacts use snake_case.
  // Two rows below swap the styles and must fail.
  const std::string rec = R"({"atUnixS":1,"status":"x","detail":"d"})";
  struct Case {
    const char* name;
    std::string text;
    std::string error_part;  // empty: must parse
  };
  const std::vector<Case> cases = {
      {"minimal with nulls",
       R"({"schema_version":7,"last_sync_status":"s","last_sync_error":null,)"
       R"("last_sync_at_unix_s":null,"sync_history":[)" +
           rec + R"(],"artifacts":[],"extra":[1,{"a":2}]})",
       ""},
      {"missing sync_history", R"({"schema_version":1,"last_sync_status":"s","artifacts":[]})",
       "missing field `sync_history`"},
      {"snake_case sync record",
       R"({"schema_version":1,"last_sync_status":"s","sync_history":[{"at_unix_s":1,)"
       R"("status":"x","detail":"d"}],"artifacts":[]})",
       "missing field `atUnixS`"},
      {"negative atUnixS",
       R"({"schema_version":1,"last_sync_status":"s","sync_history":[{"atUnixS":-1,)"
       R"("status":"x","detail":"d"}],"artifacts":[]})",
       "failed parsing firmware index"},
      {"camelCase artifact",
       R"({"schema_version":1,"last_sync_status":"s","sync_history":[],"artifacts":[)"
       R"({"artifactId":"a"}]})",
       "missing field `artifact_id`"},
  };
  for (const auto& c : cases) {
    // The cases overwrite one file, so the path in the error stays the same.
    write_file(path, c.text);
    auto r = load_firmware_index(path);
    if (c.error_part.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      // Version 7 is returned as stored, neither refused nor replaced. The check applies to the
      // one row that parses.
      EXPECT_EQ(r->schema_version, 7u);
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.name << ": " << r.error();
      EXPECT_TRUE(r.error().starts_with("failed parsing firmware index " + path.string() + ": "))
          << r.error();
    }
  }
  // A folder where the file must be gives the read error.
  fs::remove(path);
  fs::create_directories(path);
  auto dir = load_firmware_index(path);
  ASSERT_FALSE(dir);
  EXPECT_TRUE(dir.error().starts_with("failed reading firmware index ")) << dir.error();
  // Error 21 is EISDIR: the path exists but is a folder, so this is a read failure and not the
  // empty index of a missing file.
  EXPECT_NE(dir.error().find("(os error 21)"), std::string::npos) << dir.error();
}

FirmwareLibraryIndex sample_index() {
  FirmwareLibraryIndex i;
  i.last_sync_status = "success";
  i.last_sync_at_unix_s = 1700000000;
  // Records are filled by position here and below, so reordering the struct members would change
  // what these values mean.
  i.sync_history.push_back({1700000000, "success", "synced 1 approved core firmware artifacts",
                            "file:///r.git", "main", "abc123"});
  // Has no commit and an empty URL, which brings the empty optional into the golden text beside a
  // filled one.
  i.sync_history.push_back({1690000000, "error", "boom", "", "main", std::nullopt});
  i.artifacts.push_back({"1.2.0_9f8e7d", "core_eda", "production", "1.2.0", true, "2024-01-01",
                         "9f8e7d", std::string(64, 'a'), "library/1.2.0_9f8e7d",
                         "library/1.2.0_9f8e7d/core_fw.bin", 1700000000});
  return i;
}

TEST(FirmwareStoredDocuments, GoldenForms) {
  expect_golden("index.json", firmware_index_text(sample_index()));
  // Covers the other form: both lists empty and last_sync_error set.
  FirmwareLibraryIndex empty = empty_firmware_index();
  empty.last_sync_status = "error";
  empty.last_sync_error = "x";
  empty.last_sync_at_unix_s = 5;
  expect_golden("index_empty_lists.json", firmware_index_text(empty));

  TempDir t;
  const auto hist = t.path / "export_history.json";
  // The Windows paths contain backslashes, so the golden file also checks that they are escaped in
  // JSON.
  FirmwareExportRecord r{1,
                         "1.2.0_9f8e7d",
                         "1.2.0",
                         "9f8e7d",
                         "C:\\fw",
                         "C:\\fw/tzor_esp32.bin",
                         "C:\\fw/tzor_esp32.json",
                         false,
                         "success",
                         std::nullopt};
  // The first append finds no file and creates it; the second adds to what the first wrote.
  ASSERT_TRUE(append_firmware_export_record(hist, r));
  r.status = "error";
  r.detail = "export target must be an existing folder: C:\\fw";
  r.atUnixS = 2;
  ASSERT_TRUE(append_firmware_export_record(hist, r));
  expect_golden("export_history.json", test::read_file(hist));
}

TEST(FirmwareExportHistory, ReadingAndLimit) {
  TempDir t;
  const auto path = t.path / "export_history.json";
  auto none = read_firmware_export_history(path);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // `odd` is accepted because status is free text, and detail may be absent.
  const std::string one =
      R"({"atUnixS":1,"artifactId":"a","version":"v","commit":"c","targetFolder":"f",)"
      R"("binPath":"b","metadataPath":"m","overwritten":false,"status":"odd","extra":1})";
  std::string many = "[";
  // Puts a comma before every record but the first.
  for (int i = 0; i < 100; ++i) many += (i ? "," : "") + one;
  write_file(path, many + "]");
  auto hundred = read_firmware_export_history(path);
  ASSERT_TRUE(hundred) << hundred.error();
  // Reading does not shorten the list; all 100 come back.
  EXPECT_EQ(hundred->size(), 100u);
  EXPECT_FALSE(hundred->at(0).detail);
  FirmwareExportRecord fresh;
  fresh.atUnixS = 9;
  fresh.status = "success";
  ASSERT_TRUE(append_firmware_export_record(path, fresh));
  auto after = read_firmware_export_history(path);
  ASSERT_TRUE(after);
  // Appending is what trims: 100 old records plus the new one are cut to 64, so 63 old ones
  // remain.
  ASSERT_EQ(after->size(), 64u);
  // New records go to the front, so trimming from the end never removes the one just added.
  EXPECT_EQ(after->front().atUnixS, 9u);

  struct Case {
    const char* name;
    std::string text;
    const char* part;
  };
  // An empty file is an error here, although a missing one reads as an empty history. The last row
  // must stay `[] x`, because its text is still in the file when the append after the loop is
  // checked.
  const std::vector<Case> bad = {
      {"empty file", "", "failed parsing firmware export history"},
      {"object", "{}", "failed parsing firmware export history"},
      {"missing status",
       R"([{"atUnixS":1,"artifactId":"a","version":"v","commit":"c","targetFolder":"f",)"
       R"("binPath":"b","metadataPath":"m","overwritten":false}])",
       "missing field `status`"},
      {"atUnixS as text",
       R"([{"atUnixS":"1","artifactId":"a","version":"v","commit":"c","targetFolder":"f",)"
       R"("binPath":"b","metadataPath":"m","overwritten":false,"status":"s"}])",
       "invalid type"},
      {"trailing", "[] x", "failed parsing firmware export history"},
  };
  for (const auto& c : bad) {
    write_file(path, c.text);
    auto r = read_firmware_export_history(path);
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().find(c.part), std::string::npos) << c.name << ": " << r.error();
  }
  // A corrupt history is never repaired: the append fails before writing.
  EXPECT_FALSE(append_firmware_export_record(path, fresh));
  EXPECT_EQ(test::read_file(path), "[] x");
}

}  // namespace
}  // namespace tzor::studio::firmware
