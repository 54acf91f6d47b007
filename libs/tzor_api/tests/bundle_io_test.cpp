/*
 * Checks how raw names, path strings and files become the identifiers, visible paths and file
 * stats used in the pipeline. The string helpers run over tables of input and expected output. The
 * stat reader runs over files that the fixture writes into its own temporary directory with chosen
 * sizes and modification times.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>

#include "temp_dir.hpp"
#include "tzor/api/pipeline/file_stat.hpp"
#include "tzor/api/pipeline/identifiers.hpp"

namespace tzor::api::pipeline {
namespace {

namespace fs = std::filesystem;

TEST(BundleIoTest, SanitizeIdentifierReplacesEachScalar) {
  // One underscore stands for one character, not one byte: the two letters after "gr" take four
  // bytes and give two underscores. A byte that is not valid UTF-8, such as 0xFF, also gives one.
  // The literal is split before "e" because the hex escape would otherwise take that letter in as
  // another digit.
  const std::pair<const char*, const char*> cases[] = {
      {"P-01 ab.c", "P-01_ab_c"},
      {"gr\xC3\xB6\xC3\x9F"
       "e",
       "gr__e"},
      {"", ""},
      {"a/b\\c_d", "a_b_c_d"},
      {"\xF0\x9F\x98\x80x", "_x"},
      {"\xFFz", "_z"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_identifier(in), out) << in;
}

TEST(BundleIoTest, VisiblePathJudgesEveryNormalComponent) {
  // One component with a leading dot hides the whole path, with either kind of slash as separator,
  // but "." and ".." do not count as hidden. Trimming covers Unicode spaces too, here U+2003 in
  // front and U+00A0 behind.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"  C:\\data\\s1.kvd  ", "C:\\data\\s1.kvd"},
      {"C:\\data\\.trash\\s1.kvd", std::nullopt},
      {"/data/.trash/s1.kvd", std::nullopt},
      {".\\s1.kvd", ".\\s1.kvd"},
      {"..\\s1.kvd", "..\\s1.kvd"},
      {"./a/../s1.kvd", "./a/../s1.kvd"},
      {".hidden.kvd", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"\xE2\x80\x83/d/s.kvd\xC2\xA0", "/d/s.kvd"},
      {"a//b.kvd", "a//b.kvd"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(visible_path_string(in), out) << in;
  EXPECT_EQ(collect_visible_paths({" b.kvd", ".x/a.kvd", "a.kvd", " "}),
            (std::vector<std::string>{"b.kvd", "a.kvd"}));
}

TEST(BundleIoTest, EnumerateKeepsOrder) {
  const auto e = enumerate_batch_sessions({"c", "a", "b"});
  const std::vector<std::pair<std::size_t, std::string>> want{{0, "c"}, {1, "a"}, {2, "b"}};
  EXPECT_EQ(e, want);
}

class FileStatTest : public ::testing::Test {
 protected:
  // Must stay above dir_, which is initialized from it in declaration order.
  tzor::api::testing::TempDir tmp_{"tzor_file_stat"};
  const fs::path dir_ = tmp_.path();
  fs::path write(const char* name, std::string_view bytes, long mtime) {
    const fs::path p = dir_ / name;
    // The temporary stream is flushed and closed at the end of this statement. A write after utime
    // would replace the chosen time.
    std::ofstream(p, std::ios::binary) << bytes;
    struct utimbuf t {
      mtime, mtime
    };
    ::utime(p.c_str(), &t);
    return p;
  }
};

TEST_F(FileStatTest, FollowsLinksWholeSecondsAndClampsBeforeEpoch) {
  const fs::path f = write("a.kvd", "12345", 1'700'000'000);
  const fs::path old = write("old.kvd", "", -100);
  fs::create_symlink(f, dir_ / "link.kvd");
  EXPECT_EQ(read_file_stat(f), (FileStat{f.string(), 5, 1'700'000'000}));
  // The link keeps its own path in the result, while size and time are those of its target.
  EXPECT_EQ(read_file_stat(dir_ / "link.kvd"),
            (FileStat{(dir_ / "link.kvd").string(), 5, 1'700'000'000}));
  EXPECT_EQ(read_file_stat(old), (FileStat{old.string(), 0, 0}));

  const auto missing = read_file_stat(dir_ / "none.kvd");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (WorkerError{"reading " + (dir_ / "none.kvd").string(),
                                          {"No such file or directory (os error 2)"}}));
}

}  // namespace
}  // namespace tzor::api::pipeline
