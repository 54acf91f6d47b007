/*
 * Covers the path from finding removable drives, through listing the recordings on them, to
 * opening a file in PELXON. Drive tests use a made-up mount table or fake roots over temporary
 * folders, with file sizes and times set by hand. The launch tests share a fixture that clears the
 * environment settings and builds jar and Java folders under a temporary root. The last one really
 * starts a process, with a stub in place of Java, and reads back what it recorded.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <tzor/base/clock.hpp>
#include <tzor/json/read.hpp>
#include <tzor/json/write.hpp>

#include "hybrid/hybrid_test_support.hpp"
#include "hybrid/pelxon.hpp"
#include "hybrid/removable_scan.hpp"
#include "platform/drive_roots.hpp"
#include "platform/drive_roots_fake.hpp"

namespace tzor::studio::hybrid {
namespace {
namespace fs = std::filesystem;
using testing::FakeWorkerScript;
using testing::ScopedEnv;

// Writes size bytes and, when given, sets access and modification time to mtime in whole seconds.
// The scan sorts by these times, so tests give them explicitly instead of relying on the moment of
// writing.
void write_file(const fs::path& p, std::size_t size, std::optional<std::int64_t> mtime) {
  fs::create_directories(p.parent_path());
  // The temporary stream closes at the end of this statement. A later flush would replace the time
  // set below with the current one.
  std::ofstream(p, std::ios::binary) << std::string(size, 'k');
  if (mtime) {
    timespec times[2] = {{*mtime, 0}, {*mtime, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
  }
}

TEST(DriveRoots, MountTableBelowMediaFoldersThenTwoLevelFallback) {
  testing::TempDir dir;
  const fs::path media = dir.path / "media";
  const fs::path table = dir.path / "mounts";
  // Of the six rows just two lie below the media folder. The media folder itself does not count,
  // nor does a sibling that merely shares its first letters ("mediax"). The table writes special
  // characters as octal escapes: \040 is a space and \134 a backslash.
  std::ofstream(table) << "/dev/sda1 / ext4 rw 0 0\n"
                       << "/dev/sdb1 " << media.string() << "/u/MY\\040CARD vfat rw 0 0\n"
                       << "/dev/sdc1 " << media.string() << " vfat rw 0 0\n"
                       << "/dev/sdd1 " << media.string() << "x/u/B vfat rw 0 0\n"
                       << "/dev/sde1 /run/elsewhere/u/C vfat rw 0 0\n"
                       << "/dev/sdf1 " << media.string() << "/u/back\\134slash vfat rw 0 0\n";
  // The trailing slash is what keeps "mediax/u/B" from matching as a prefix.
  platform::DriveRootSources s{table.string(), {media.string() + "/"}};
  EXPECT_EQ(platform::drive_roots(s),
            (std::vector<fs::path>{media / "u/MY CARD", media / "u/back\\slash"}));

  // Without a usable table: folders two levels below the media folder.
  fs::create_directories(media / "ann/CARD1");
  std::ofstream(media / "ann/file.txt") << "x";
  s.mounts_file = (dir.path / "missing").string();
  EXPECT_EQ(platform::drive_roots(s), (std::vector<fs::path>{media / "ann/CARD1"}));
  // \011 and \012 decode to tab and newline. \999 is not octal and must stay as written.
  EXPECT_EQ(platform::decode_mount_field("a\\011b\\012c\\999"), "a\tb\nc\\999");
}

TEST(RemovableScan, EstimatesSizesTimesStatesAndBothSorts) {
  // The expected values follow 450 per file + 36 per MiB + 1500, with at least one file and one
  // MiB counted. Ten MiB in one file gives 450 + 360 + 1500 = 2310; an empty file gives 450 + 36 +
  // 1500 = 1986. The last case has 1.125 MiB, so 450 + 40.5 + 1500 = 1990.5.
  EXPECT_EQ(estimated_processing_ms(1, 10 * 1048576ull), 2310u);
  EXPECT_EQ(estimated_processing_ms(1, 0), 1986u);
  EXPECT_EQ(estimated_processing_ms(3, 31457280ull), 3930u);
  EXPECT_EQ(estimated_processing_ms(1, 512 * 1024), 1986u);
  EXPECT_EQ(estimated_processing_ms(0, 1179648), 1991u);  // 1990.5 rounds away from zero

  testing::TempDir dir;
  const fs::path root = fs::canonical(dir.path);
  const fs::path a = root / "A", b = root / "B", empty = root / "EMPTY";
  // Two numbered parts of one recording in the same folder; the scan is expected to join them into
  // a single entry.
  write_file(a / "s1/rec_20240301_101500_01.kvd", 1000, 2000);
  write_file(a / "s1/rec_20240301_111500_02.kvd", 24, 3000);
  write_file(b / "x/beta_20240301_101500.kvd", 5, 1000);
  write_file(b / "y/alpha_20240301_101500.kvd", 5, 1000);
  write_file(b / "z/zero_20240301_101500.kvd", 0, 4000);
  write_file(empty / "c/e_20240301_101500.kvd", 0, 500);
  base::FakeClock clock(77);
  base::ScopedClock scoped(clock);
  // The order is deliberately not the expected one, a is listed twice and one folder does not
  // exist. Three drives must remain.
  auto roots = platform::fake_drive_roots({empty, b, a, root / "not-there", a})();
  const auto scan = scan_removable_drives(roots);
  ASSERT_EQ(scan.drives.size(), 3u);
  // Drives come out as B, A, EMPTY, in line with their newest files at 4000, 3000 and 500.
  EXPECT_EQ(scan.drives[0].mount_point, b.string());
  EXPECT_EQ(scan.drives[0].file_count, 3u);
  EXPECT_EQ(scan.drives[1].mount_point, a.string());
  EXPECT_EQ(scan.drives[2].label, "EMPTY");
  // A drive holding nothing but a zero-byte recording is still listed and its file counted, but
  // its state is "watch" instead of "ready".
  EXPECT_EQ(scan.drives[2].state, "watch");
  EXPECT_EQ(scan.drives[2].file_count, 1u);
  std::vector<std::string> labels;
  for (const auto& f : scan.files) labels.push_back(f.label);
  // Newest first. alpha and beta share the time 1000 and are ordered by label, not by path: beta
  // lies in x and alpha in y, so path order would swap them.
  EXPECT_EQ(labels, (std::vector<std::string>{"zero", "rec", "alpha", "beta", "e"}));
  EXPECT_EQ(scan.files[0].confidence, "Medium");
  const std::string prefix =
      R"({"scannedAtUnixMs":77,"drives":[{"id":")" + b.string() +
      R"(","label":"B","mountPoint":")" + b.string() +
      R"(","state":"ready","fileCount":3,"totalSizeBytes":10,"latestModifiedUnixS":4000},)";
  EXPECT_TRUE(write_json(scan).starts_with(prefix)) << write_json(scan);
  // The joined entry adds up the sizes, 1000 + 24 = 1024, and takes the later time, 3000. Its
  // estimate counts two files but the minimum of one MiB.
  const auto& rec = scan.files[1];
  EXPECT_EQ(rec.size_bytes, 1024u);
  EXPECT_EQ(rec.modified_unix_s, 3000u);
  EXPECT_EQ(rec.route_label, "Multipart ready");
  EXPECT_EQ(rec.estimated_processing_ms, 2 * 450u + 36u + 1500u);
}

// Looks through /proc for a child of this process that has exited but has not been waited for
// (state Z). Entries without a readable stat file are passed over, which also covers processes
// that vanish during the walk.
bool has_zombie_child() {
  const std::string me = std::to_string(::getpid());
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The program name stands in parentheses and may itself contain spaces or a ")", so fields are
    // counted from the last one. In "12 (a b) Z 7" the text two places further on starts with the
    // state Z, then the parent id 7.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == me && state == "Z") return true;
  }
  return false;
}

// root is initialised from dir, so dir must stay declared before it. envs comes last and is
// therefore destroyed first, while the temporary folder still exists.
struct PelxonFixture : ::testing::Test {
  testing::TempDir dir;
  fs::path root = fs::canonical(dir.path);
  std::vector<std::unique_ptr<ScopedEnv>> envs;
  // Starts with these variables unset, so settings on the machine running the tests cannot steer
  // the search for the jar, Java or the memory sizes.
  PelxonFixture() {
    for (const char* n :
         {"TZOR_PELXON_JAR", "PELXON_JAR", "TZOR_PELXON_REPO", "PELXON_REPO", "TZOR_PELXON_XMS",
          "PELXON_XMS", "TZOR_PELXON_XMX", "PELXON_XMX", "JAVA_HOME"})
      envs.push_back(std::make_unique<ScopedEnv>(n, std::nullopt));
  }
  void set(const char* name, std::string value) {
    envs.push_back(std::make_unique<ScopedEnv>(name, std::move(value)));
  }
  // Creates a one-byte file with its parent folders and returns the full path. That is enough for
  // a jar here, since the search looks at paths and the real Java is not run.
  fs::path touch(const fs::path& rel) {
    const fs::path p = root / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    return p;
  }
};

TEST_F(PelxonFixture, FindsTheJarAndBuildsTheCommandLine) {
  const auto jar = touch("tools/repo/Windows32/TzoSuiteJ.jar");
  const auto file = touch("data/s.tzodatai");
  fs::create_directories(root / "folderjar");
  set("TZOR_PELXON_JAR", (root / "folderjar").string());
  set("PELXON_JAR", (root / "missing.jar").string());
  set("TZOR_PELXON_REPO", (root / "tools/repo").string());
  set("TZOR_PELXON_XMX", "  1g ");
  set("PELXON_XMX", "9g");
  set("JAVA_HOME", (root / "nojava").string());
  // TZOR_PELXON_JAR names a folder and PELXON_JAR a missing file, so both are passed over and the
  // repo folder supplies the jar. The TZOR_ memory setting beats the plain one and is trimmed to
  // 1g, while the unset minimum falls back to 256m. JAVA_HOME has no program in it, which leaves
  // plain "java". The file argument loses its surrounding blanks too.
  auto l = prepare_pelxon_launch("  " + file.string() + "\t", {});
  ASSERT_TRUE(l) << l.error();
  EXPECT_EQ(l->argv, (std::vector<std::string>{"java", "--enable-preview", "-Xms256m", "-Xmx1g",
                                               "--add-opens=java.desktop/java.awt=ALL-UNNAMED",
                                               "--add-opens=java.desktop/sun.awt=ALL-UNNAMED",
                                               "-jar", jar.string(), file.string()}));
  // The third folder above the jar: Windows32, repo, tools.
  EXPECT_EQ(l->working_dir, (root / "tools").string());

  // A blank path means no file was asked for, so the ninth argument is absent and no error is
  // raised.
  for (const char* blank : {"", "   "})
    EXPECT_EQ(prepare_pelxon_launch(std::string(blank), {})->argv.size(), 8u);
  // An existing folder is refused with the same text as a missing path, because a regular file is
  // required.
  EXPECT_EQ(prepare_pelxon_launch((root / "data").string(), {}).error(),
            "PELXON file does not exist: " + (root / "data").string());
}

TEST_F(PelxonFixture, ErrorTextsAndTheWorkspaceSearch) {
  const auto old = fs::current_path();
  fs::current_path(root);
  EXPECT_EQ(prepare_pelxon_launch(std::nullopt, {}).error(),
            "could not find PELXON TzoSuiteJ.jar; build ../pelxon or set "
            "TZOR_PELXON_REPO/TZOR_PELXON_JAR");
  // Built inside its own source tree: "pelxon" beside the nearest folder with the marker above
  // the program. The working folder is never searched: a studio started inside a planted tree
  // once ran that tree's jar.
  touch("ws/CMakeLists.txt");
  const auto jar = touch("pelxon/TzoSuiteJ.jar");
  fs::create_directories(root / "ws/app/sub");
  fs::current_path(root / "ws/app/sub");
  auto from_cwd = prepare_pelxon_launch(std::nullopt, {});
  auto beside = prepare_pelxon_launch(std::nullopt, root / "ws/app/sub");
  // The working folder belongs to the whole process. It is put back before the ASSERT below, which
  // could leave the test early.
  fs::current_path(old);
  EXPECT_FALSE(from_cwd);
  ASSERT_TRUE(beside) << beside.error();
  // Index 7 is the argument right after "-jar".
  EXPECT_EQ(beside->argv[7], jar.string());

  set("TZOR_PELXON_JAR", jar.string());
  set("JAVA_HOME", (root / "jdk").string());
  fs::create_directories(root / "jdk/bin");
  fs::create_symlink(root / "nowhere", root / "jdk/bin/java");  // dangling: not a file
  fs::create_directories(root / "empty-bin");
  set("PATH", (root / "empty-bin").string());  // no "java" to be found
  // The dangling link rules out the Java under JAVA_HOME, and PATH leads to an empty folder, so
  // the start itself fails. Error 2 is ENOENT, and the message must name the jar that was chosen.
  auto r = open_in_pelxon(std::nullopt, {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("failed to launch PELXON from " + jar.string() + ": "))
      << r.error();
  EXPECT_TRUE(r.error().ends_with("(os error 2)")) << r.error();
}

TEST_F(PelxonFixture, StartsTheStubJavaDetachedInItsWorkingFolder) {
  const auto jar = touch("repo/build/libs/TzoSuiteJ.jar");
  fs::create_directories(root / "jdk/bin");
  // The stub stands where Java would be, so the launcher runs it with the real command line.
  fs::create_symlink(testing::fake_worker_path(), root / "jdk/bin/java");
  set("JAVA_HOME", (root / "jdk").string());
  set("TZOR_PELXON_REPO", (root / "repo").string());
  FakeWorkerScript script(root, R"({"record":")" + (root / "calls.jsonl").string() + R"("})");
  ASSERT_TRUE(open_in_pelxon(std::nullopt, {}));
  // The stub runs on its own: wait (bounded) until its whole line is there.
  for (int i = 0; i < 2000 && !testing::read_file(root / "calls.jsonl").ends_with("\n"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto calls = script.recorded();
  ASSERT_EQ(calls.size(), 1u);
  // Again the third folder above the jar: libs, build, repo.
  EXPECT_EQ(*calls[0].find("cwd"), json::Value((root / "repo").string()));
  EXPECT_EQ(json::to_string(*calls[0].find("argv")),
            json::to_string(json::Value(json::Array{
                (root / "jdk/bin/java").string(), "--enable-preview", "-Xms256m", "-Xmx3g",
                "--add-opens=java.desktop/java.awt=ALL-UNNAMED",
                "--add-opens=java.desktop/sun.awt=ALL-UNNAMED", "-jar", jar.string()})));
  bool zombie = true;
  // The child may exit a little after writing its line, and it stays a zombie until the launcher's
  // side collects it. The loop polls for up to 10 seconds (2000 times 5 ms) instead of judging by
  // a single look.
  for (int i = 0; i < 2000 && (zombie = has_zombie_child()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(zombie);
}

}  // namespace
}  // namespace tzor::studio::hybrid
