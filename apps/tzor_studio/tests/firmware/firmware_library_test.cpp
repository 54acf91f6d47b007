#include "firmware/firmware_library.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <tzor/base/clock.hpp>

#include "firmware_fixture.hpp"

namespace tzor::studio::firmware {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

TEST(FirmwareWriter, CreatesParentsRefusesExistingAndReplacesInOneStep) {
  TempDir t;
  const auto target = t.path / "a" / "b" / "file.bin";
  ASSERT_TRUE(write_target_file(target, "one", false));
  EXPECT_EQ(read_file(target), "one");
  auto refused = write_target_file(target, "two", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "target file already exists; set overwrite=true to replace it: " + target.string());
  ASSERT_TRUE(write_target_file(target, "two", true));
  EXPECT_EQ(read_file(target), "two");
  // No temporary file stays beside the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), {}), 1);

  auto no_parent = write_target_file("file.bin", "x", true);
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error(), "target path has no parent directory: file.bin");
}

TEST(FirmwareWriter, FailedReplaceKeepsTheOldFileAndRemovesTheTemporary) {
  TempDir t;
  // A non-empty folder where the file must go: rename(2) cannot replace it.
  const auto target = t.path / "index.json";
  write_file(target / "keep", "old");
  auto r = write_target_file(target, "new", true);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("failed finalizing target file " + target.string() + ": "))
      << r.error();
  EXPECT_EQ(read_file(target / "keep"), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(t.path), {}), 1);  // no temp left

  // A file where the parent folder must be.
  write_file(t.path / "plain", "x");
  auto p = write_target_file(t.path / "plain" / "f.bin", "x", true);
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().starts_with("failed creating target directory ")) << p.error();
}

TEST(FirmwareClock, BeforeTheEpochReadsZero) {
  base::FakeClock before(-5000);
  base::ScopedClock scope(before);
  EXPECT_EQ(now_unix_s(), 0u);
  base::FakeClock after(1'700'000'123'456);
  base::ScopedClock scope2(after);
  EXPECT_EQ(now_unix_s(), 1'700'000'123u);
}

TEST(FirmwareFolders, LayoutAndMissingDataFolder) {
  auto none = firmware_library_paths(std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "app data dir error: no application data folder (HOME is not set)");
  TempDir t;
  auto p = firmware_library_paths(t.path);
  ASSERT_TRUE(p);
  ASSERT_TRUE(ensure_firmware_library(*p));
  EXPECT_TRUE(fs::is_directory(t.path / "firmware/core_eda/library"));
  EXPECT_FALSE(fs::exists(p->repo_dir));
  EXPECT_FALSE(fs::exists(p->index_path));
}

// A library with two cached artifacts, as a synchronisation leaves it.
struct Library {
  TempDir t;
  FirmwareLibraryPaths paths = *firmware_library_paths(t.path);
  FirmwareLibraryIndex index;
  std::string bytes_a = "image-a", bytes_b = "image-b";

  Library() {
    EXPECT_TRUE(ensure_firmware_library(paths));
    index.last_sync_status = "success";
    add("1.10.0_a", "1.10.0", false, bytes_a);
    add("1.9.0_b", "1.9.0", false, bytes_b);
    EXPECT_TRUE(write_firmware_index(paths.index_path, index));
  }
  void add(const std::string& id, const std::string& version, bool rec, const std::string& b) {
    StoredArtifactRecord r{id,
                           "core_eda",
                           "production",
                           version,
                           rec,
                           "2024-01-01",
                           "c",
                           base::sha256_hex(b),
                           "library/" + id,
                           "library/" + id + "/fw.bin",
                           1};
    write_file(paths.root_dir / r.relative_bin_path, b);
    index.artifacts.push_back(r);
  }
  fs::path bin(std::size_t i) const {
    return paths.root_dir / index.artifacts[i].relative_bin_path;
  }
  FirmwareLibraryStatus status() {
    auto s = load_firmware_library(paths, index);
    EXPECT_TRUE(s) << s.error();
    return s.value_or(FirmwareLibraryStatus{});
  }
};

TEST(FirmwareStatus, StatesOrderAndReasons) {
  Library lib;
  auto s = lib.status();
  EXPECT_EQ(s.libraryState, "ready");
  ASSERT_EQ(s.artifacts.size(), 2u);
  EXPECT_EQ(s.artifacts[0].version, "1.9.0");  // byte order: "1.9.0" > "1.10.0"
  EXPECT_FALSE(s.recommendedArtifactId);

  lib.index.last_sync_status = "error";
  lib.index.last_sync_error = "offline";
  s = lib.status();
  EXPECT_EQ(s.libraryState, "offline_cached");
  EXPECT_EQ(s.currentFailure, "offline");

  write_file(lib.bin(0), "changed");
  s = lib.status();
  EXPECT_EQ(s.libraryState, "invalid");
  EXPECT_EQ(s.currentFailure, "offline");  // the sync error wins over the image's reason
  lib.index.last_sync_status = "success";
  s = lib.status();
  const std::string expected = "cached firmware checksum mismatch: expected " +
                               base::sha256_hex("image-a") + ", got " + base::sha256_hex("changed");
  EXPECT_EQ(s.currentFailure, expected);

  fs::remove(lib.bin(0));
  s = lib.status();
  EXPECT_EQ(s.currentFailure, "cached firmware bin is missing");

  // An upper-case digest in the index never matches.
  Library upper;
  for (auto& c : upper.index.artifacts[1].sha256) c = static_cast<char>(std::toupper(c));
  s = upper.status();
  EXPECT_EQ(s.libraryState, "invalid");
  EXPECT_TRUE(s.artifacts[0].invalidReason->starts_with("cached firmware checksum mismatch"));

  upper.index.artifacts.clear();
  upper.index.last_sync_status = "error";
  EXPECT_EQ(upper.status().libraryState, "invalid");

  // A file named .git counts as a working copy.
  write_file(upper.paths.repo_dir / ".git", "gitdir: x");
  EXPECT_TRUE(upper.status().repoReady);
}

FirmwareExportRequest req(const std::string& id, const fs::path& folder, bool overwrite) {
  return {id, folder.string(), overwrite};
}

TEST(FirmwareExport, WritesThePairAndRecordsEachOutcome) {
  Library lib;
  base::FakeClock clock(1'700'000'000'000);
  base::ScopedClock scope(clock);
  TempDir out;
  const std::string id = lib.index.artifacts[0].artifact_id;

  auto ok = export_core_to_folder(lib.paths, req(id, out.path.string() + " ", false));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->targetFolder, out.path.string());
  EXPECT_EQ(ok->exportedAtUnixS, 1'700'000'000u);
  EXPECT_EQ(read_file(out.path / "tzor_esp32.bin"), lib.bytes_a);
  test::expect_golden("tzor_esp32.json", read_file(out.path / "tzor_esp32.json"));
  auto s = lib.status();
  EXPECT_EQ(s.exportHistory.size(), 1u);
  const auto& view = s.artifacts[1];  // 1.10.0 sorts second
  EXPECT_TRUE(view.exported);
  EXPECT_EQ(view.lastExportTargetFolder, out.path.string());

  struct Case {
    const char* name;
    std::function<void()> prepare;
    FirmwareExportRequest request;
    std::string error;
    bool recorded;
  };
  TempDir other;
  const std::string bad_folder = (other.path / "missing").string();
  const std::vector<Case> cases = {
      {"unknown id is case-sensitive", [] {}, req("1.10.0_A", other.path, false),
       "unknown firmware artifact: 1.10.0_A", false},
      {"target exists", [] {}, req(id, out.path, false),
       "target firmware file already exists; set overwrite=true to replace it", true},
      {"not a folder",
       [] {},
       {id, bad_folder + " ", false},
       "export target must be an existing folder: " + bad_folder,
       true},
      {"only the metadata file exists", [&] { write_file(other.path / "tzor_esp32.json", "keep"); },
       req(id, other.path, false),
       "target file already exists; set overwrite=true to replace it: " +
           (other.path / "tzor_esp32.json").string(),
       true},
      {"altered image", [&] { write_file(lib.bin(0), "evil"); }, req(id, out.path, true),
       "selected firmware artifact is invalid: expected " + base::sha256_hex("image-a") + ", got " +
           base::sha256_hex("evil"),
       true},
      {"missing image", [&] { fs::remove(lib.bin(0)); }, req(id, out.path, true),
       "selected firmware artifact is missing from the local library", true},
  };
  for (const auto& c : cases) {
    c.prepare();
    const auto before = read_firmware_export_history(lib.paths.export_history_path)->size();
    auto r = export_core_to_folder(lib.paths, c.request);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    auto hist = *read_firmware_export_history(lib.paths.export_history_path);
    EXPECT_EQ(hist.size(), before + (c.recorded ? 1 : 0)) << c.name;
    if (c.recorded) {
      EXPECT_EQ(hist.front().detail, c.error) << c.name;
      EXPECT_EQ(hist.front().targetFolder, c.request.targetFolder) << c.name;  // untrimmed
    }
  }
  // The blocked metadata write removed the new image and left the old metadata alone.
  EXPECT_FALSE(fs::exists(other.path / "tzor_esp32.bin"));
  EXPECT_EQ(read_file(other.path / "tzor_esp32.json"), "keep");
  // The altered image never reached the target.
  EXPECT_EQ(read_file(out.path / "tzor_esp32.bin"), lib.bytes_a);

  // A corrupt history blocks every export, and the failure becomes its text.
  write_file(lib.paths.export_history_path, "");
  auto blocked = export_core_to_folder(lib.paths, req(id, out.path, true));
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("failed parsing firmware export history"))
      << blocked.error();
}

}  // namespace
}  // namespace tzor::studio::firmware
