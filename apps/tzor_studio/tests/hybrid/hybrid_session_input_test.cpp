/*
 * Drives resolve_session_input over real folders on disk and parse_recording_name over bare file
 * names. Each test builds its own Tree, lays out small files under a temporary root, passes a path
 * in, and compares the label, order, paths and grouping of the candidates that come back. Expected
 * paths are built from the same root as the input, so both sides share one spelling.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "hybrid/session_input.hpp"
#include "test_support.hpp"

namespace tzor::studio::hybrid {
namespace {
namespace fs = std::filesystem;

struct Tree {
  testing::TempDir dir;
  fs::path root;
  // gtest's ASSERT macros cannot be used in a constructor, so a hidden component in the root is
  // reported with EXPECT and the test runs on.
  Tree() {
    // The walk ignores any path with a hidden component, so the fixture root must have none.
    root = fs::canonical(dir.path);
    for (const auto& c : root) EXPECT_FALSE(c.native().starts_with(".")) << root;
  }
  fs::path file(const fs::path& rel) {
    const fs::path p = root / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    return p;
  }
};

// Keeps the order of the input, so comparing the result checks the order of the merge as well as
// its members.
std::vector<std::string> names(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(fs::path(p).filename().string());
  return out;
}

TEST(RecordingName, ParsesStampsPartsAndLabels) {
  struct Case {
    const char* stem;
    std::optional<RecordingNameParts> expected;
  };
  // A label before the stamp wins over text after it, so a_b_..._x_y gives a_b. Without either,
  // the whole stem becomes the label. The fifth value is 0 when the name starts with the stamp, 1
  // for a leading label with a part number and 2 for a leading label without one. The last value
  // is true just where a part was read.
  const Case cases[] = {
      {"rec_20240301_101500_01", RecordingNameParts{"20240301", "101500", "rec", 1, 1, true}},
      {"my_rec_20240301_101500", RecordingNameParts{"20240301", "101500", "my_rec", {}, 2, false}},
      {"a_b_20240301_101500_x_y", RecordingNameParts{"20240301", "101500", "a_b", {}, 2, false}},
      {"20240301_101500_02_ecg", RecordingNameParts{"20240301", "101500", "ecg", 2, 0, true}},
      {"20240301_101500_ecg", RecordingNameParts{"20240301", "101500", "ecg", {}, 0, false}},
      {"20240301_101500_02",
       RecordingNameParts{"20240301", "101500", "20240301_101500_02", 2, 0, true}},
      {"a__20240301_101500", RecordingNameParts{"20240301", "101500", "a_", {}, 2, false}},
      {"rec_2024031_101500", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stem);
    EXPECT_EQ(parse_recording_name(std::string(c.stem) + ".kvd"), c.expected);
  }
}

TEST(SessionInput, SingleFilesAndHiddenPaths) {
  Tree t;
  // The upper-case extension must be accepted, while kvd2 below must not pass as a longer form of
  // kvd.
  const auto upper = t.file("cards/Rec.KVD");
  t.file("cards/rec.kvd2");
  t.file("cards/rec.kv");
  const auto hidden = t.file(".backup/rec_20240301_101500.kvd");

  auto r = resolve_session_input(upper.string());
  ASSERT_TRUE(r);
  // A file named directly is labelled with its full file name, case and extension included, not
  // with a parsed label or its folder.
  EXPECT_EQ(write_json(*r), R"({"inputPath":")" + upper.string() +
                                R"(","candidates":[{"label":"Rec.KVD","sessionPath":")" +
                                upper.string() + R"(","sourcePaths":[")" + upper.string() +
                                R"("],"mergeUsed":false,"sourceDirectory":")" +
                                (t.root / "cards").string() + R"("}]})");
  // A path that yields nothing is a success with an empty list, even when a hidden file is named
  // directly.
  for (const fs::path& none : {t.root / "cards/rec.kvd2", hidden, t.root / ".backup"}) {
    SCOPED_TRACE(none);
    auto n = resolve_session_input(none.string());
    ASSERT_TRUE(n);
    EXPECT_TRUE(n->candidates.empty());
  }
  auto empty = resolve_session_input("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(write_json(*empty), R"({"inputPath":"","candidates":[]})");
  auto missing = resolve_session_input((t.root / "nope").string());
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->input_path, (t.root / "nope").string());
  EXPECT_TRUE(missing->candidates.empty());
}

TEST(SessionInput, GroupsPartFilesOfOneSession) {
  struct Case {
    const char* name;
    std::vector<const char*> files;
    const char* label;
    std::vector<std::string> grouped;
  };
  // Parts join only while they follow on: 01 and 03 leave just 01, and two parts with one stamp do
  // not join. Files without part numbers join by later stamps. In the last case names compare
  // upper-cased: 'B' (0x42) sorts before '_' (0x5F), so ab.kvd leads, whereas in lower case '_'
  // would come before 'b' (0x62).
  const Case cases[] = {
      {"three parts",
       {"rec_20240301_121500_03.kvd", "rec_20240301_101500_01.kvd", "rec_20240301_111500_02.kvd"},
       "rec",
       {"rec_20240301_101500_01.kvd", "rec_20240301_111500_02.kvd", "rec_20240301_121500_03.kvd"}},
      {"gap in parts",
       {"rec_20240301_101500_01.kvd", "rec_20240301_121500_03.kvd"},
       "rec",
       {"rec_20240301_101500_01.kvd"}},
      {"same stamp",
       {"rec_20240301_101500_01.kvd", "rec_20240301_101500_02.kvd"},
       "rec",
       {"rec_20240301_101500_01.kvd"}},
      {"no part tokens",
       {"rec_20240301_101500.kvd", "rec_20240301_111500.kvd"},
       "rec",
       {"rec_20240301_101500.kvd", "rec_20240301_111500.kvd"}},
      {"stem labels never merge",
       {"20240301_101500_01.kvd", "20240301_111500_02.kvd"},
       "20240301_101500_01",
       {"20240301_101500_01.kvd"}},
      {"unparsed names take the folder", {"beta.kvd", "alpha.kvd"}, "session", {"alpha.kvd"}},
      {"upper-cased order", {"a_20240301_111500.kvd", "ab.kvd"}, "session", {"ab.kvd"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tree t;
    for (const char* f : c.files) t.file(fs::path("session") / f);
    auto r = resolve_session_input(t.root.string());
    ASSERT_TRUE(r);
    // Files left out of the group do not form a second candidate.
    ASSERT_EQ(r->candidates.size(), 1u);
    const auto& cand = r->candidates[0];
    EXPECT_EQ(cand.label, c.label);
    EXPECT_EQ(names(cand.source_paths), c.grouped);
    EXPECT_EQ(cand.session_path, cand.source_paths.front());
    EXPECT_EQ(cand.merge_used, c.grouped.size() > 1);
    EXPECT_EQ(cand.source_directory, (t.root / "session").string());
  }
}

TEST(SessionInput, WalksFoldersSortsAndStopsAtSessionFolders) {
  Tree t;
  t.file("card/b/zeta_20240301_101500.kvd");
  t.file("card/a/alpha_20240301_101500.kvd");
  t.file("card/c/alpha_20240302_101500.kvd");
  t.file("card/d/top_20240301_101500.kvd");
  t.file("card/d/below/inner_20240301_101500.kvd");  // below a session folder: not walked
  t.file("card/.hidden/hid_20240301_101500.kvd");
  // A folder may carry the recording extension; it is walked like other folders, not taken as a
  // file.
  fs::create_directories(t.root / "card/x.kvd");
  t.file("card/x.kvd/in_20240301_101500.kvd");
  // A link back to an ancestor is not walked again; the walk ends.
  fs::create_directory_symlink(t.root / "card", t.root / "card/e_loop");
  auto r = resolve_session_input((t.root / "card").string());
  ASSERT_TRUE(r);
  std::vector<std::string> labels, dirs;
  for (const auto& c : r->candidates) {
    labels.push_back(c.label);
    dirs.push_back(fs::path(c.source_directory).filename().string());
  }
  // The order follows the label, not the folder: zeta lies in b but comes last, and the two alpha
  // entries stay separate because their folders differ.
  EXPECT_EQ(labels, (std::vector<std::string>{"alpha", "alpha", "in", "top", "zeta"}));
  EXPECT_EQ(dirs, (std::vector<std::string>{"a", "c", "x.kvd", "d", "b"}));
}

TEST(SessionInput, AnUnreadableSubfolderFailsTheCall) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  Tree t;
  t.file("card/ok/rec_20240301_101500.kvd");
  fs::create_directories(t.root / "card/locked/inner");
  fs::permissions(t.root / "card/locked", fs::perms::none);
  auto r = resolve_session_input((t.root / "card").string());
  // Restored before the assertions, since a failed ASSERT leaves the test at once and the folder
  // would stay locked.
  fs::permissions(t.root / "card/locked", fs::perms::owner_all);
  // The readable recording in card/ok is not returned as a partial result.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "failed reading " + (t.root / "card/locked").string() + ": Permission denied");
}

}  // namespace
}  // namespace tzor::studio::hybrid
