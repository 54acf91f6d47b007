#include "tzor/api/pipeline/session_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "temp_dir.hpp"
#include "tzor/api/bundle/shared_routines.hpp"
#include "tzor/api/file_ops_fake.hpp"
#include "tzor/api/pipeline/hashing.hpp"
#include "tzor/api/pipeline/open_bundle_stage.hpp"
#include "tzor/api/pipeline/state.hpp"
#include "tzor/base/hash.hpp"

namespace tzor::api::pipeline {
namespace {

namespace fs = std::filesystem;

using tzor::api::testing::TempDir;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces whatever the file held and needs the parent folder to exist; put_file creates that
// first.
void put(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

void put_file(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  put(p, bytes);
}

// Apart from the session id every field is fixed, so two manifests made here differ exactly when
// their ids do.
format_kvd::HybridSessionManifest manifest_with(std::string session_id) {
  format_kvd::HybridSessionManifest m;
  m.session_id = std::move(session_id);
  m.source_raw_path = "/rec/S01.kvd";
  m.source_raw_sha256 = std::string(64, 'a');
  m.pipeline_version = std::string(format_kvd::kPipelineVersion);
  m.cache_status = "miss";
  return m;
}

TEST(SessionFolderTest, SessionIdFromPath) {
  // Only the last extension is dropped, so S.01.kvd gives S.01, and a leading dot does not start
  // an extension. A trailing slash is ignored. Paths without a usable name, or with one that is
  // not valid UTF-8 such as the byte FF, fall back to "session".
  const std::pair<const char*, const char*> cases[] = {
      {"D/S01.kvd", "S01"},   {"D/S01.kvd/", "S01"},     {"S.01.kvd", "S.01"}, {"S01", "S01"},
      {".hidden", ".hidden"}, {".", "session"},          {"..", "session"},    {"/", "session"},
      {"", "session"},        {"D/\xff.kvd", "session"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(session_id_from_path(in), out) << in;
}

TEST(SessionFolderTest, PathsUnderTheRootAndTheEmptyId) {
  TempDir t;
  // The space becomes an underscore in the folder name, and the call itself creates the folder. An
  // empty id adds no level and gives the root.
  auto p = session_paths(t.path(), "S 01");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->root, t.path() / "S_01");
  EXPECT_TRUE(fs::is_directory(p->root));
  EXPECT_EQ(p->audit_log, t.path() / "S_01" / "audit.log");
  auto empty = session_paths(t.path(), "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->root, t.path());

  // A regular file in the parent's place makes it impossible to create the folder below it.
  put(t.path() / "file", "x");
  auto blocked = session_paths(t.path() / "file", "S01");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message,
            "creating session dir " + (t.path() / "file" / "S01").string());
}

TEST(SessionFolderTest, ManifestRoundTripsAndRejectsClutter) {
  TempDir t;
  const fs::path path = manifest_path_of(t.path());
  // The outer result reports a failed read and the inner optional an absent file, so a manifest
  // not yet written is a success without a value.
  EXPECT_FALSE(load_manifest_if_present(path).value().has_value());
  const auto m = manifest_with("S01");
  ASSERT_TRUE(write_manifest_json(path, m));
  EXPECT_EQ(slurp(path), m.serialize());
  EXPECT_FALSE(fs::exists(path.string() + ".tmp"));
  auto back = load_manifest_if_present(path);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, m);

  // Whitespace around the document is accepted.
  put(path, " \t\r\n" + m.serialize() + "\n");
  EXPECT_TRUE(load_manifest_if_present(path).value().has_value());
  // A byte order mark is valid UTF-8, so the text passes the reading step and is refused only by
  // the parser. The lone FF below is already refused while reading, hence the different message.
  put(path, "\xEF\xBB\xBF" + m.serialize());
  EXPECT_EQ(load_manifest_if_present(path).error().message, "parsing " + path.string());
  put(path, "\xFF");
  EXPECT_EQ(load_manifest_if_present(path).error(),
            (WorkerError{"reading " + path.string(), {"stream did not contain valid UTF-8"}}));
}

// Each step of the write failing in turn: the report names the manifest, no temporary file
// stays, and the manifest already there stays whole and readable.
TEST(SessionFolderTest, InterruptedManifestWriteLeavesTheOldOne) {
  TempDir t;
  const fs::path path = manifest_path_of(t.path());
  const auto old = manifest_with("OLD");
  ASSERT_TRUE(write_manifest_json(path, old));
  const auto fresh = manifest_with("NEW");
  std::size_t n = 0;
  // n is the zero-based step that fails. The loop ends at the first n beyond the last step, when
  // nothing was left to fail and the write succeeds, so a step added to the write is covered
  // without a change here.
  for (;; ++n) {
    FailingFileOps ops(n);
    auto r = write_manifest_json(path, fresh, ops);
    if (!ops.failed()) {
      ASSERT_TRUE(r);
      break;
    }
    ASSERT_FALSE(r) << n;
    EXPECT_EQ(r.error().causes, std::vector<std::string>{"Input/output error (os error 5)"});
    EXPECT_EQ(r.error().message, "writing " + path.string());
    EXPECT_FALSE(fs::exists(path.string() + ".tmp")) << n;
    EXPECT_EQ(load_manifest_if_present(path).value().value(), old) << n;
  }
  // Guards against a loop that ends early, which would leave the failure checks above hardly used.
  EXPECT_GE(n, 4u);  // folder, create, write, close, rename
  EXPECT_EQ(load_manifest_if_present(path).value().value(), fresh);
}

TEST(SessionFolderTest, ManifestStageEnsuresTheAuditFolder) {
  TempDir t;
  const auto paths = session_paths(t.path(), "S01").value();
  const auto m = manifest_with("S01");
  ASSERT_TRUE(write_session_manifest(json::Value::object(), manifest_path_of(paths.root), m,
                                     paths.audit_log));
  // Steps count from zero: 0 to 4 belong to the manifest and 5 is the creation of the audit
  // folder. If the manifest write gains or loses a step, this number has to follow.
  FailingFileOps fail_audit(5);  // after the manifest's five steps
  auto r = write_session_manifest(json::Value::object(), manifest_path_of(paths.root), m,
                                  paths.audit_log, fail_audit);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "creating audit dir " + paths.root.string());
}

TEST(SessionFolderTest, ManifestSubcommandReadsTheStore) {
  TempDir t;
  auto state = create_api_state(t.path() / "store", "test");
  auto missing = read_hybrid_session_manifest(*state, {"S 01"});
  ASSERT_FALSE(missing);
  // The message keeps the id as it was asked for, while the folder uses the cleaned name and is
  // created even though the lookup fails.
  EXPECT_EQ(missing.error().message, "manifest not found for session S 01");
  EXPECT_TRUE(fs::is_directory(t.path() / "store" / "S_01"));
  ASSERT_TRUE(
      write_manifest_json(manifest_path_of(t.path() / "store" / "S_01"), manifest_with("x")));
  // The manifest is found by its folder alone: the id stored inside is "x", and it is returned
  // without being matched against the request.
  EXPECT_EQ(read_hybrid_session_manifest(*state, {"S 01"}).value(), manifest_with("x"));
}

TEST(HashingTest, FilesBackToBackEqualTheWhole) {
  TempDir t;
  std::string all;
  // The letters repeat every 23 bytes, which does not divide 8192, so blocks of that size taken in
  // the wrong order would change the digest.
  for (int i = 0; i < 20000; ++i) all += static_cast<char>('a' + i % 23);
  put(t.path() / "whole", all);
  const std::string whole = sha256_file_hex(t.path() / "whole").value();
  // Cuts at 0 and at the full size leave one part empty; the others split the data just before, at
  // and well past 8192 bytes. The digest must not depend on where one file ends.
  for (std::size_t cut : {0ul, 1ul, 8191ul, 8192ul, 12345ul, all.size()}) {
    put(t.path() / "a", all.substr(0, cut));
    put(t.path() / "b", all.substr(cut));
    EXPECT_EQ(sha256_files_hex({t.path() / "a", t.path() / "b"}).value(), whole) << cut;
  }
  // An empty list is no error and gives the digest of zero bytes.
  EXPECT_EQ(sha256_files_hex({}).value(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // One unreadable file fails the whole call, even after another was read, and the error names
  // that file.
  EXPECT_EQ(sha256_files_hex({t.path() / "a", t.path() / "none"}).error(),
            (WorkerError{"reading " + (t.path() / "none").string(),
                         {"No such file or directory (os error 2)"}}));
}

TEST(OpenBundleStageTest, StandInWritesNothing) {
  TempDir t;
  const auto paths = session_paths(t.path(), "S01").value();
  const format_kvd::HybridPreprocessInput input;
  const OpenBundleStageContext ctx{paths, input, "S01", {}, "v", "id", "legacy_parity"};
  const auto stages = stand_in_open_bundle_stages();
  auto managed =
      stages.managed("legacy_parity", json::Value::object(), ctx, decode::DecodedSession{});
  ASSERT_TRUE(managed);
  EXPECT_TRUE(std::holds_alternative<NothingWritten>(*managed));
  auto plain =
      stages.plain("raw_parity", json::Value::object(), ctx, decode::DecodedEventSession{});
  ASSERT_TRUE(plain);
  EXPECT_TRUE(std::holds_alternative<NothingWritten>(*plain));
  // session_paths made the folder itself, so a count of zero shows that neither stage added an
  // entry, and that no audit log exists yet.
  EXPECT_EQ(std::distance(fs::directory_iterator(paths.root), fs::directory_iterator()), 0);
}

}  // namespace
}  // namespace tzor::api::pipeline

namespace tzor::api::pipeline {
namespace {

TEST(SharedRoutinesTest, BiquadTermsAndFamilyTexts) {
  const std::vector<double> x{1, 2, 3, 4};
  EXPECT_EQ(bundle::biquad_filter(x, {1, 0, 0, 0, 0}), x);
  // The fourth coefficient weighs the previous output and is subtracted, so -1 adds it back and
  // gives a running sum: 1, 1 + 2 = 3, 3 + 3 = 6, 6 + 4 = 10.
  EXPECT_EQ(bundle::biquad_filter(x, {1, 0, 0, -1, 0}), (std::vector<double>{1, 3, 6, 10}));
  // The second and third coefficients weigh the two inputs before the current one, with zeros
  // assumed ahead of the start: 0, 1, 2 + 1 = 3, 3 + 2 = 5.
  EXPECT_EQ(bundle::biquad_filter(x, {0, 1, 1, 0, 0}), (std::vector<double>{0, 1, 3, 5}));
  EXPECT_TRUE(bundle::biquad_filter({}, {1, 1, 1, 1, 1}).empty());
  EXPECT_EQ(bundle::device_family_text(format_kvd::DeviceFamily::wrist), "Wrist");
  EXPECT_EQ(bundle::device_family_text(format_kvd::DeviceFamily::core), "Core");
  std::vector<std::string> s{"b", "a.bin", "a", "Z"};
  // The order goes by byte value, not by alphabet: "Z" comes before "a", and a prefix before the
  // longer name.
  bundle::sort_strings(s);
  EXPECT_EQ(s, (std::vector<std::string>{"Z", "a", "a.bin", "b"}));
}

// A link is recreated, never followed: a loop back to an ancestor or a link out of the folder
// copies as one entry.
TEST(SharedRoutinesTest, CopyRecreatesLinks) {
  TempDir t;
  const fs::path src = t.path() / "src";
  put_file(src / "a.bin", "a");
  put_file(src / "sub" / "b.bin", "b");
  fs::create_directories(src / "empty");
  fs::create_directory_symlink(src, src / "sub" / "loop");
  fs::create_directory_symlink("/etc", src / "home");
  ASSERT_TRUE(bundle::copy_dir_recursive(src, t.path() / "dst"));
  const fs::path dst = t.path() / "dst";
  EXPECT_EQ(slurp(dst / "sub" / "b.bin"), "b");
  EXPECT_TRUE(fs::is_directory(dst / "empty"));
  EXPECT_TRUE(fs::is_symlink(dst / "sub" / "loop"));
  // The target is kept as it was, so the copied link still points into the source tree and not at
  // its counterpart in dst.
  EXPECT_EQ(fs::read_symlink(dst / "sub" / "loop"), src);
  EXPECT_TRUE(fs::is_symlink(dst / "home"));
  // A single file is a valid source too, and missing parent folders of the destination are
  // created.
  ASSERT_TRUE(bundle::copy_dir_recursive(src / "a.bin", t.path() / "new" / "deep" / "a.bin"));
  EXPECT_EQ(slurp(t.path() / "new" / "deep" / "a.bin"), "a");
  // The destination's parent is a regular file, so creating that parent fails and the message
  // names it rather than the destination.
  auto blocked = bundle::copy_dir_recursive(src / "a.bin", src / "a.bin" / "x");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message, "creating " + (src / "a.bin").string());
}

}  // namespace
}  // namespace tzor::api::pipeline

#include "tzor/api/timing_report.hpp"

namespace tzor::api::pipeline {
namespace {

TEST(TimingReportTest, CompactTextAndStrictReader) {
  TempDir t;
  std::vector<std::string> artifacts;
  // The total of 9 is not the sum of the stages, 1 + 2 = 3: it is a value of its own and reading
  // it back does not check it against them. The quote in the id tests escaping.
  const RawParityTimingReport report{"S\"1", 5, {{"a", 1}, {"b", 2}}, 9};
  ASSERT_TRUE(write_raw_parity_timing_json(t.path(), report, artifacts));
  EXPECT_EQ(artifacts, std::vector<std::string>{"raw_parity_timing.json"});
  const std::string text = slurp(t.path() / "raw_parity_timing.json");
  EXPECT_EQ(text, R"({"session_id":"S\"1","sample_count":5,"stages":[{"stage":"a","elapsed_ms":1},)"
                  R"({"stage":"b","elapsed_ms":2}],"total_elapsed_ms":9})");
  EXPECT_EQ(RawParityTimingReport::deserialize(text).value(), report);
  // An unknown field is skipped, whatever its value.
  EXPECT_EQ(RawParityTimingReport::deserialize(
                R"({"session_id":"S","sample_count":1,"stages":[],"total_elapsed_ms":2,"x":[1]})")
                .value()
                .total_elapsed_ms,
            2u);
  // Arrays are accepted in place of objects, with the values taken in field order, for the report
  // as well as for each stage.
  EXPECT_EQ(RawParityTimingReport::deserialize(R"(["S",1,[["a",3]],2])").value().stages,
            (std::vector<RawParityTimingEntry>{{"a", 3}}));
  // Strict where the data would be unclear: a missing field, a negative number for an unsigned
  // count, and a field given twice are each refused.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"session_id":"S","sample_count":1,"stages":[]})", "missing field `total_elapsed_ms`"},
      {R"({"session_id":"S","sample_count":-1,"stages":[],"total_elapsed_ms":2})", "invalid value"},
      {R"({"session_id":"S","session_id":"T","sample_count":1,"stages":[],"total_elapsed_ms":2})",
       "duplicate field `session_id`"},
  };
  for (const auto& [doc, start] : refused) {
    auto r = RawParityTimingReport::deserialize(doc);
    ASSERT_FALSE(r) << doc;
    // Only the start of the message is compared, so any detail after it may vary.
    EXPECT_TRUE(r.error().text().starts_with(start)) << r.error().text();
  }
}

}  // namespace
}  // namespace tzor::api::pipeline
