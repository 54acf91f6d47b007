/*
 * Runs bundle publishing against real temporary directories and checks which files end up on disk,
 * which path comes back and what the error text says. The fixture stages a small new bundle, a
 * test may lay an old live one beside it, and publish_bundle then swaps them by renames, moving
 * the live folder to a backup name first. Failure tests pass a ScriptedFileOps that makes a chosen
 * rename fail, in place of the system file operations. A constant clock keeps timestamped sibling
 * names predictable.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>

#include "temp_dir.hpp"
#include "tzor/api/bundle/publish.hpp"
#include "tzor/api/file_ops_fake.hpp"
#include "tzor/base/log.hpp"

namespace tzor::api::bundle {
namespace {

namespace fs = std::filesystem;
using Op = ScriptedFileOps::Op;

void put(const fs::path& p, const std::string& text) {
  // An ofstream does not create directories, and tests put files into nested folders that do not
  // exist yet. The temporary stream below closes at the end of its statement, so the text is
  // written out before the next call reads or renames the file.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}
// A missing file reads as an empty string, so comparing the result with "old" or "new" also fails
// when the file is absent.
std::string text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Keeps log messages in arrival order so that a test can look at the last one. The mutex is public
// because the test has to hold it while it reads the messages, just as write does while it
// appends.
class Captured : public base::log::Sink {
 public:
  void write(const base::log::Record& r) override {
    std::lock_guard lock(m_);
    messages.push_back(r.message);
  }
  std::mutex m_;
  std::vector<std::string> messages;
};

class PublishTest : public ::testing::Test {
 protected:
  // Stages two files and leaves live() absent, so a test starts in the first-run state unless it
  // calls old_live().
  void SetUp() override {
    fs::create_directories(staging());
    put(staging() / "ECG.bin", "new");
    put(staging() / "beats.json", "new");
  }
  fs::path live() const { return root_ / "pelxon_open"; }
  fs::path staging() const { return root_ / "pelxon_open.staging"; }
  // Two names here are also staged and two are not. The differing texts let a test tell a replaced
  // file from a carried one.
  void old_live() {
    put(live() / "ECG.bin", "old");
    put(live() / "beats.json", "old");
    put(live() / "notes.txt", "user");
    put(live() / "mine" / "deep" / "a.txt", "user dir");
  }
  static std::int64_t clock() { return 1234; }

  // Must stay declared above root_, since members are initialised in declaration order and root_
  // is read from it.
  tzor::api::testing::TempDir tmp_{"tzor_publish"};
  const fs::path root_ = tmp_.path();
};

TEST_F(PublishTest, FirstRunMovesStagingIntoPlace) {
  const auto r = publish_bundle(live(), staging(), std::nullopt, system_file_ops(), clock);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, live());
  EXPECT_EQ(text(live() / "ECG.bin"), "new");
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_FALSE(fs::exists(root_ / "pelxon_open.backup"));
}

TEST_F(PublishTest, CarryOverKeepsUserEntriesAndOwnedBeatsStayFresh) {
  old_live();
  format_kvd::HybridPelxonCacheState prev;
  prev.tzor_owned_artifacts = {"ECG.bin"};  // beats.json not owned, yet staged: fresh one wins
  // The notes file and the nested folder are neither staged nor listed as owned, so they are
  // carried into the new bundle.
  const auto r = publish_bundle(live(), staging(), prev, system_file_ops(), clock);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(text(live() / "ECG.bin"), "new");
  EXPECT_EQ(text(live() / "beats.json"), "new");
  EXPECT_EQ(text(live() / "notes.txt"), "user");
  EXPECT_EQ(text(live() / "mine" / "deep" / "a.txt"), "user dir");
  EXPECT_FALSE(fs::exists(root_ / "pelxon_open.backup"));
}

// A stale live copy (a truncated cache state, an old managed timing report) never replaces
// what this run staged, nor outlives the run that owned it.
TEST_F(PublishTest, StaleLiveFilesNeverReplaceStagedOnes) {
  old_live();
  put(live() / "tzor_hybrid_cache_state.json", "{trunc");
  put(live() / "raw_parity_timing.json", "old timings");
  put(staging() / "tzor_hybrid_cache_state.json", "fresh");
  // No previous state is passed, so the old timing file has to be dropped without an owned list
  // that names it.
  const auto r = publish_bundle(live(), staging(), std::nullopt, system_file_ops(), clock);
  ASSERT_TRUE(r);
  EXPECT_EQ(text(live() / "tzor_hybrid_cache_state.json"), "fresh");
  EXPECT_FALSE(fs::exists(live() / "raw_parity_timing.json"));
  EXPECT_EQ(text(live() / "beats.json"), "new");
}

TEST_F(PublishTest, ShrunkenChannelListDoesNotBringOldFilesBack) {
  old_live();
  put(live() / "Z0.bin", "old");
  format_kvd::HybridPelxonCacheState prev;
  // Z0.bin is owned by the earlier run but not staged now, so it must vanish. notes.txt is not in
  // the list and therefore survives.
  prev.tzor_owned_artifacts = {"ECG.bin", "Z0.bin", "beats.json"};
  ASSERT_TRUE(publish_bundle(live(), staging(), prev, system_file_ops(), clock));
  EXPECT_FALSE(fs::exists(live() / "Z0.bin"));
  EXPECT_TRUE(fs::exists(live() / "notes.txt"));
}

TEST_F(PublishTest, DefaultOwnedSet) {
  const auto names = default_owned_artifacts();
  // Pins the size of the set, so adding or dropping a default name means changing this number too.
  EXPECT_EQ(names.size(), 54u);
  for (const char* n : {"FILTMXR.bin", "FILTMXR.dbin", "FILTSCL.dbin", "FILTP_sc.dbin",
                        "TicksM.bin", "others.json", "FILTAccelVectorMag.bin"})
    EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
  // Without a previous state a user's text file is carried, the old channel file is not.
  old_live();
  // With ECG.bin still staged, the new copy would hide whether the old one had been carried over.
  fs::remove(staging() / "ECG.bin");
  ASSERT_TRUE(publish_bundle(live(), staging(), std::nullopt, system_file_ops(), clock));
  EXPECT_TRUE(fs::exists(live() / "notes.txt"));
  EXPECT_FALSE(fs::exists(live() / "ECG.bin"));
}

TEST_F(PublishTest, LeftoverBackupGetsTimestampedName) {
  old_live();
  // Occupies the plain backup name with something this run did not make. The swap must use the
  // timestamped name, remove that one afterwards and leave this folder alone.
  put(root_ / "pelxon_open.backup" / "x", "leftover");
  EXPECT_EQ(sibling_path(live(), "backup", system_file_ops(), clock),
            root_ / "pelxon_open.backup.1234");
  ASSERT_TRUE(publish_bundle(live(), staging(), std::nullopt, system_file_ops(), clock));
  EXPECT_TRUE(fs::exists(root_ / "pelxon_open.backup" / "x"));
  EXPECT_FALSE(fs::exists(root_ / "pelxon_open.backup.1234"));
}

TEST_F(PublishTest, FailedStagedRenameRestoresOldBundle) {
  old_live();
  ScriptedFileOps ops;
  // The live folder has already gone to its backup name when this rename fails, so the checks
  // below show it being moved back. The staged files stay where they were.
  ops.fail(Op::rename, staging(), EIO);
  const auto r = publish_bundle(live(), staging(), std::nullopt, ops, clock);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "publishing staged pelxon bundle failed: " + staging().string() +
                                   " -> " + live().string() + ": Input/output error (os error 5)");
  EXPECT_TRUE(r.error().causes.empty());
  EXPECT_EQ(text(live() / "ECG.bin"), "old");
  EXPECT_TRUE(fs::exists(staging()));
  EXPECT_FALSE(fs::exists(root_ / "pelxon_open.backup"));
}

TEST_F(PublishTest, OtherMoveFailureIsNoLock) {
  old_live();
  ScriptedFileOps ops;
  // EBUSY on moving the live folder ends the publish with an error. No fallback folder appears,
  // unlike with EACCES in the next test.
  ops.fail(Op::rename, live(), EBUSY);
  const auto r = publish_bundle(live(), staging(), std::nullopt, ops, clock);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "moving existing bundle " + live().string() + " -> " +
                                   (root_ / "pelxon_open.backup").string());
  EXPECT_FALSE(fs::exists(root_ / "pelxon_open.live"));
}

TEST_F(PublishTest, LockPublishesToFallbackThenTimestampedName) {
  auto sink = std::make_shared<Captured>();
  const base::log::SinkRegistration reg(sink);
  old_live();
  ScriptedFileOps ops;
  // Two failures are queued, one for each publish_bundle call below, and failures_used confirms at
  // the end that both were spent.
  ops.fail(Op::rename, live(), EACCES, 2);
  const auto r = publish_bundle(live(), staging(), std::nullopt, ops, clock);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, root_ / "pelxon_open.live");
  EXPECT_EQ(text(live() / "ECG.bin"), "old");
  EXPECT_EQ(text(*r / "ECG.bin"), "new");
  EXPECT_EQ(text(*r / "notes.txt"), "user");
  {
    // The inner scope releases the mutex before the second publish, which may log through the same
    // sink. std::mutex is not recursive, so holding it there could hang the test.
    std::lock_guard lock(sink->m_);
    ASSERT_FALSE(sink->messages.empty());
    EXPECT_EQ(sink->messages.back(),
              "existing bundle is locked; publishing staged bundle to fallback path " +
                  r->string() + " instead of " + live().string() +
                  ": Permission denied (os error 13)");
  }
  // The first publish renamed the staging folder away, so it has to be built again. This time
  // pelxon_open.live is taken, which pushes the result to the timestamped name.
  fs::create_directories(staging());
  put(staging() / "ECG.bin", "newer");
  const auto again = publish_bundle(live(), staging(), std::nullopt, ops, clock);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, root_ / "pelxon_open.live.1234");
  EXPECT_EQ(ops.failures_used(), 2u);
}

// A bundle laid from ticks its recording cannot have (a grid hours long from a few minutes) is
// refused before it replaces anything; within the recording's bound it goes.
TEST_F(PublishTest, AStagedBundleHeavierThanItsRecordingCanMakeIsRefused) {
  put(staging() / "sub" / "deep.bin", std::string(100, 'x'));
  // ECG.bin and beats.json hold 3 bytes each and sub/deep.bin 100, so the 106 bytes come out right
  // only if subfolders are counted.
  const std::uint64_t staged = 3 + 3 + 100;
  struct Case {
    const char* name;
    std::uint64_t staged_beyond;  // bytes beyond the bound
    bool refused;
  };
  for (const Case& c : {Case{"at the bound", 0, false}, Case{"a byte beyond it", 1, true}}) {
    SCOPED_TRACE(c.name);
    // A recording of 1 MiB whose bound the staged files meet, or pass by a byte.
    const std::uint64_t recording = std::uint64_t{1} << 20;
    const std::uint64_t bound = recording * kStagedBytesPerRecordingByte + kStagedFixedBytes;
    // With staged_beyond at 1, the pad is bound - 106 + 1 bytes and the whole folder holds bound +
    // 1, the figure the message must show.
    const std::uint64_t pad = bound - staged + c.staged_beyond;
    {
      std::ofstream big(staging() / "pad.bin", std::ios::binary);
      // Seeking to pad - 1 and writing one byte gives a file of exactly pad bytes without writing
      // the rest. Opening the stream truncates the pad left by the previous case.
      big.seekp(static_cast<std::streamoff>(pad - 1));
      big.put('\0');
    }
    const auto r = check_staged_size(staging(), recording);
    EXPECT_EQ(!r.has_value(), c.refused);
    if (!r) {
      EXPECT_EQ(r.error().message,
                "staged pelxon bundle " + staging().string() + " holds " +
                    std::to_string(bound + 1) + " bytes, more than its recording of " +
                    std::to_string(recording) + " bytes can make; not published");
    }
  }
}

TEST(SiblingPathTest, Candidates) {
  const tzor::api::testing::TempDir tmp("tzor_sibling");
  const fs::path& root = tmp.path();
  fs::create_directories(root / "b.backup");
  fs::create_directories(root / "b.backup.7");
  fs::create_directories(root / "b.backup.7.1");
  // Builds a clock that returns the given time on each call.
  auto at = [](std::int64_t t) { return [t] { return t; }; };
  EXPECT_EQ(sibling_path(root / "a", "backup", system_file_ops(), at(7)), root / "a.backup");
  // The plain name, .7 and .7.1 are all taken, so the counter after the timestamp moves on to 2.
  EXPECT_EQ(sibling_path(root / "b", "backup", system_file_ops(), at(7)), root / "b.backup.7.2");
  EXPECT_EQ(sibling_path(root / "b", "live", system_file_ops(), at(-5)), root / "b.live");
  fs::create_directories(root / "b.live");
  // A negative clock value is clamped to 0 in the name. It did not matter one check earlier, where
  // the plain name was still free.
  EXPECT_EQ(sibling_path(root / "b", "live", system_file_ops(), at(-5)), root / "b.live.0");
  EXPECT_EQ(sibling_path("solo", "backup", system_file_ops(), at(1)),
            fs::path(".") / "solo.backup");
  // These bytes are not valid UTF-8, so the sibling takes the default bundle name instead of the
  // folder's own.
  EXPECT_EQ(sibling_path(root / "\xff\xfe", "backup", system_file_ops(), at(1)),
            root / "pelxon_open.backup");
}

}  // namespace
}  // namespace tzor::api::bundle
