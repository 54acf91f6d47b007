/*
 * Checks the import of Quillmark labels, from the small helpers up to whole sessions laid out in a
 * temporary folder. The import looks near the session file for a cfg that names the label codes
 * and an lbl that holds timed labels, first as loose files and then inside tar archives. It turns
 * lbl times into microseconds after the session start, adds the offset and clamps them to the
 * given bounds. Fixture tests write files with put, import with run and compare the resulting JSON
 * or error text.
 */
#include "tzor/api/decode/quillmark.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "temp_dir.hpp"
#include "tzor/base/log.hpp"
#include "tzor/json/write.hpp"

using namespace tzor;
using namespace tzor::api;
using namespace tzor::api::decode;
namespace fs = std::filesystem;

namespace {

// A "#" line names the label set, and runs of blanks inside a label shrink to one. Code 2 appears
// twice and the later text wins, giving "Stress task". The lines "x 9 nothing" and "3" define no
// label, the first for want of a numeric code and the second for want of a text.
const char* kCfg = "# Phase\n1 Baseline   rest\n2 Stress\n\n2 Stress task\nx 9 nothing\n3\n";
// Times count from the X line, 09:00:00. With the offset of 5 s and bounds of 5 s and 405 s used
// below, 10–60 s becomes 15–65 s, -10–5 s becomes -5–10 s and is clamped to 5–10 s, and 120–600 s
// is clamped to 125–405 s. The line that stops before it starts, the unknown code 7 and the short
// line are dropped, and labelnumber counts only the labels kept.
const char* kLbl =
    "# comment\n"
    "X Session Start 01-05-24/09:00:00\r\n"
    "01-05-24/09:00:10 01-05-24/09:01:00 1 extra\n"
    "01-05-24/09:01:00 01-05-24/09:00:30 2\n"
    "01-05-24/08:59:50 01-05-24/09:00:05 2\n"
    "01-05-24/09:02:00 01-05-24/09:10:00 2\n"
    "01-05-24/09:03:00 01-05-24/09:04:00 7\n"
    "short line\n";

class Quillmark : public ::testing::Test {
 protected:
  // Binary mode keeps "\r\n" and invalid bytes exactly as given. Writing the same path again
  // replaces its content, which several tests rely on. The stream is a temporary, so the file is
  // closed before the path is returned.
  fs::path put(const fs::path& rel, std::string_view text) {
    const fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  // Builds a tar with the system tar command from files under `from`.
  void tar(const fs::path& archive, const fs::path& from, const std::string& members) {
    // The member list is left unquoted so that the shell splits it into several names. With -C the
    // names are stored relative to `from`.
    const std::string cmd =
        "tar --format=ustar -cf '" + archive.string() + "' -C '" + from.string() + "' " + members;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  // Folds success and failure into one string, so that a single comparison covers both. Offset and
  // bounds are in microseconds, and the default upper bound is far beyond the labels used here.
  std::string run(const fs::path& session, std::string_view name, double offset = 0, double lo = 0,
                  double hi = 1e12) {
    auto r = import_quillmark_labels_checked(session, name, offset, lo, hi);
    if (!r) return "error: " + quillmark_skip_warning(r.error());
    return json::to_string(r->to_value());
  }
  // Replaces the temporary folder, which differs between runs, so that expected messages can be
  // written as constants.
  std::string rel(std::string text) {
    for (auto at = text.find(root_.string()); at != std::string::npos;
         at = text.find(root_.string()))
      text.replace(at, root_.string().size(), "ROOT");
    return text;
  }
  tzor::api::testing::TempDir tmp_{"kvd_quill"};
  // Must be declared after tmp_, because members are initialised in declaration order and this one
  // reads tmp_.
  const fs::path root_ = tmp_.path();
};

TEST(QuillmarkHelpers, DigitsAndMatching) {
  EXPECT_EQ(first_digit_run("sub-017_run2"), "017");
  // The literal is split because a hex escape takes every hex digit that follows: in one piece,
  // the 4 would become part of \xA3.
  EXPECT_EQ(first_digit_run("ab\xD9\xA3"
                            "4"),
            "4");  // an Arabic-Indic digit does not count
  EXPECT_EQ(first_digit_run("none"), std::nullopt);
  const std::vector<fs::path> paths{"/a/x.cfg", "/a/rec017.cfg", "/b017/y.cfg"};
  EXPECT_EQ(find_entry_matching(paths, "017"), fs::path("/a/rec017.cfg"));
  // Empty digits match the first path, whereas digits found in no path give no result instead of
  // falling back to the first.
  EXPECT_EQ(find_entry_matching(paths, ""), fs::path("/a/x.cfg"));
  EXPECT_EQ(find_entry_matching(paths, "99"), std::nullopt);
  EXPECT_EQ(find_entry_matching({}, ""), std::nullopt);
}

TEST(QuillmarkHelpers, Timestamps) {
  struct Case {
    const char* token;
    std::optional<std::int64_t> us_after_reference;
  };
  auto ref = parse_quillmark_timestamp("01-05-24/09:00:00");
  ASSERT_TRUE(ref);
  // Fields may have one digit, but the whole token must match, so a trailing "Z" or missing
  // seconds fail. 29-02-24 lies 62 days before 01-05-24 (1 + 31 + 30), and midnight is another 9
  // hours before the reference. The same day in 23 does not exist.
  const Case cases[] = {{"01-05-24/09:00:10", 10000000},
                        {"1-5-24/9:0:10", 10000000},
                        {"02-05-24/09:00:00", 86400000000LL},
                        {"29-02-24/00:00:00", -62LL * 86400000000LL + (-9LL * 3600000000LL)},
                        {"29-02-23/00:00:00", std::nullopt},
                        {"01-13-24/00:00:00", std::nullopt},
                        {"01-05-24/24:00:00", std::nullopt},
                        {"01-05-24/09:00", std::nullopt},
                        {"01-05-24/09:00:00Z", std::nullopt},
                        {"Start", std::nullopt}};
  for (const auto& c : cases) {
    auto t = parse_quillmark_timestamp(c.token);
    EXPECT_EQ(t ? std::optional(*t - *ref) : std::nullopt, c.us_after_reference) << c.token;
  }
}

TEST_F(Quillmark, LooseFilesParsedAndClamped) {
  const fs::path session = put("S/rec017.kvd", "");
  // Sorts before rec017.cfg, so it would be taken if no digits were used. As the name passed below
  // is empty, the digits 017 come from the session's file name.
  put("S/other.cfg", "1 wrong");
  put("S/rec017.cfg", kCfg);
  // The upper-case extension must be accepted as well.
  put("S/rec017.LBL", kLbl);
  // Contains the digits 017 too, so only the rule that skips hidden files keeps it from being
  // chosen.
  put("S/.rec017.lbl", "hidden");
  // offset 5 s, lower bound 5 s, upper bound 5 s + 400 s.
  EXPECT_EQ(
      run(session, "", 5e6, 5e6, 405e6),
      R"({"label_sets":{"Phase":{"1":"Baseline rest","2":"Stress task"}},"labels":[)"
      R"({"attributes":{"Phase":"Baseline rest"},"isTimeLabel":false,"labelnumber":1,"labeltimewidth":0.0,"leftTime":15000000.0,"rightTime":65000000.0},)"
      R"({"attributes":{"Phase":"Stress task"},"isTimeLabel":false,"labelnumber":2,"labeltimewidth":0.0,"leftTime":5000000.0,"rightTime":10000000.0},)"
      R"({"attributes":{"Phase":"Stress task"},"isTimeLabel":false,"labelnumber":3,"labeltimewidth":0.0,"leftTime":125000000.0,"rightTime":405000000.0}]})");
  // to_json writes the fields in a fixed order of its own, starting with leftTime, while the JSON
  // from to_value above has sorted keys.
  ManagedPelxonLabel l;
  l.leftTime = 1;
  l.rightTime = 2.5;
  l.attributes = {{"Phase", "x"}};
  l.labelnumber = 3;
  EXPECT_EQ(
      l.to_json(),
      R"({"leftTime":1.0,"rightTime":2.5,"attributes":{"Phase":"x"},"isTimeLabel":false,"labelnumber":3,"labeltimewidth":0.0})");
}

TEST_F(Quillmark, FirstSetByNameAndCfgWithoutLabels) {
  const fs::path session = put("S/rec1.kvd", "");
  // A label before any heading goes into the set "Label", and a bare "#" leaves the current set
  // "Alpha" in force. Only the first set by name gives labels their text: Alpha sorts before
  // Label, so code 1 is dropped and code 6 becomes label number 1.
  put("S/rec1.cfg", "1 label one\n# Alpha\n5 alpha five\n#\n6 alpha six\n");
  put("S/rec1.lbl",
      "X Start 01-05-24/09:00:00\n01-05-24/09:00:01 01-05-24/09:00:02 1\n"
      "01-05-24/09:00:03 01-05-24/09:00:04 6\n");
  EXPECT_EQ(
      run(session, "rec1"),
      R"({"label_sets":{"Alpha":{"5":"alpha five","6":"alpha six"},"Label":{"1":"label one"}},"labels":[)"
      R"({"attributes":{"Alpha":"alpha six"},"isTimeLabel":false,"labelnumber":1,"labeltimewidth":0.0,"leftTime":3000000.0,"rightTime":4000000.0}]})");
  // Without any label in the cfg the result is empty, and the lbl without a start line is then no
  // error, unlike in ErrorChains.
  put("S/rec1.cfg", "# only a header\nnot a label\n");
  put("S/rec1.lbl", "no start here\n");
  EXPECT_EQ(run(session, "rec1"), R"({"label_sets":{},"labels":[]})");
}

TEST_F(Quillmark, ErrorChains) {
  const fs::path session = put("S/rec2.kvd", "");
  put("S/rec2.cfg", kCfg);
  struct Case {
    const char* lbl;
    const char* error;
  };
  // One bad timestamp fails the whole import, even after a good line as in the second case. "bad"
  // does not fit the pattern at all, while day 99 fits it but is out of range, hence the different
  // endings. Each message names the pair, then the field, then the cause.
  const Case cases[] = {
      {"01-05-24/09:00:10 01-05-24/09:01:00 1\n",
       "error: managed Quillmark import skipped: importing ROOT/S/rec2.cfg + ROOT/S/rec2.lbl: "
       "Quillmark label file does not contain an X ... Start session timestamp"},
      {"X Start 01-05-24/09:00:00\n01-05-24/09:00:10 01-05-24/09:01:00 1\nbad 01-05-24/09:01:00 "
       "2\n",
       "error: managed Quillmark import skipped: importing ROOT/S/rec2.cfg + ROOT/S/rec2.lbl: "
       "parsing Quillmark label start 'bad': invalid Quillmark timestamp 'bad': input does not "
       "match the pattern %d-%m-%y/%H:%M:%S"},
      {"X Start 01-05-24/09:00:00\n01-05-24/09:00:10 99-05-24/09:01:00 1\n",
       "error: managed Quillmark import skipped: importing ROOT/S/rec2.cfg + ROOT/S/rec2.lbl: "
       "parsing Quillmark label stop '99-05-24/09:01:00': invalid Quillmark timestamp "
       "'99-05-24/09:01:00': day out of range"},
  };
  for (const auto& c : cases) {
    put("S/rec2.lbl", c.lbl);
    EXPECT_EQ(rel(run(session, "rec2")), c.error);
  }
  // The cfg alone does not make a pair.
  fs::remove(root_ / "S/rec2.lbl");
  EXPECT_EQ(rel(run(session, "rec2")),
            "error: managed Quillmark import skipped: no Quillmark cfg/lbl pair found near "
            "ROOT/S/rec2.kvd for session rec2");
  // These bytes are never valid UTF-8. The failure arises while reading, so the message names the
  // lbl alone and not the pair.
  put("S/rec2.lbl", "\xFF\xFE");
  EXPECT_EQ(rel(run(session, "rec2")),
            "error: managed Quillmark import skipped: reading ROOT/S/rec2.lbl: stream did not "
            "contain valid UTF-8");
}

TEST_F(Quillmark, TheFacadeGetsTheWarningAndTheCallerAnEmptyResult) {
  // Renders level, target and message into one string, so that a single comparison checks all
  // three.
  struct Capture : base::log::Sink {
    std::vector<std::string> lines;
    void write(const base::log::Record& r) override {
      lines.push_back(std::string(base::log::level_name(r.level)) + " " + r.target + " " +
                      r.message);
    }
  };
  auto sink = std::make_shared<Capture>();
  // The registration has to be alive during the import to catch its warning. The test keeps its
  // own pointer to the sink to read the lines afterwards.
  base::log::SinkRegistration reg(sink);
  const fs::path session = put("S/rec3.kvd", "");
  auto r = import_quillmark_labels(session, "rec3", 0, 0, 1);
  EXPECT_TRUE(r.labels.empty());
  EXPECT_TRUE(r.label_sets.empty());
  ASSERT_EQ(sink->lines.size(), 1u);
  EXPECT_EQ(rel(sink->lines[0]),
            "WARN tzor_api managed Quillmark import skipped: no Quillmark cfg/lbl pair found "
            "near ROOT/S/rec3.kvd for session rec3");
}

TEST_F(Quillmark, CandidateFoldersInSortedOrder) {
  // Session in G/S; candidates G/Quillmark, G/S, G/S/Quillmark ("S" sorts after "Quillmark").
  const fs::path session = put("G/S/rec4.kvd", "");
  // Pairs are added from the last folder searched to the first and earlier ones stay in place, so
  // each new pair must take over: "sub", then "own", then "grand".
  put("G/S/Quillmark/rec4.cfg", "1 sub\n");
  put("G/S/Quillmark/rec4.lbl",
      "X Start 01-05-24/09:00:00\n01-05-24/09:00:01 01-05-24/09:00:02 1\n");
  EXPECT_NE(run(session, "rec4").find("\"sub\""), std::string::npos);
  put("G/S/rec4.cfg", "1 own\n");
  put("G/S/rec4.lbl", "X Start 01-05-24/09:00:00\n01-05-24/09:00:01 01-05-24/09:00:02 1\n");
  EXPECT_NE(run(session, "rec4").find("\"own\""), std::string::npos);
  put("G/Quillmark/rec4.cfg", "1 grand\n");
  put("G/Quillmark/rec4.lbl", "X Start 01-05-24/09:00:00\n01-05-24/09:00:01 01-05-24/09:00:02 1\n");
  EXPECT_NE(run(session, "rec4").find("\"grand\""), std::string::npos);
  // A session folder named after "Quillmark" in byte order ("a" > "Q") keeps that order; one
  // named before it ("A") is searched before G/Quillmark.
  const fs::path early = put("G/A/rec4.kvd", "");
  put("G/A/rec4.cfg", "1 early\n");
  put("G/A/rec4.lbl", "X Start 01-05-24/09:00:00\n01-05-24/09:00:01 01-05-24/09:00:02 1\n");
  EXPECT_NE(run(early, "rec4").find("\"early\""), std::string::npos);
}

TEST_F(Quillmark, TarArchivesFromTheSystemTar) {
  const fs::path session = put("S/rec5.kvd", "");
  put("src/Quillmark/a.cfg", "1 not this\n");
  put("src/Quillmark/rec5.cfg", "1 from tar\n");
  // Stands before the real lbl in the archive and has no start line, so choosing it would turn the
  // result into an error.
  put("src/Quillmark/.rec5.lbl", "hidden");
  put("src/Quillmark/rec5.lbl",
      "X Start 01-05-24/09:00:00\n01-05-24/09:00:01 01-05-24/09:00:02 1\n");
  // Naming the members one by one fixes their order in the archive. a.cfg comes first, so taking
  // rec5.cfg shows that the digit 5 is matched against member names.
  tar(root_ / "S/Quillmark.tar", root_ / "src",
      "Quillmark/a.cfg Quillmark/rec5.cfg Quillmark/.rec5.lbl Quillmark/rec5.lbl");
  EXPECT_EQ(
      run(session, "rec5"),
      R"({"label_sets":{"Label":{"1":"from tar"}},"labels":[{"attributes":{"Label":"from tar"},"isTimeLabel":false,"labelnumber":1,"labeltimewidth":0.0,"leftTime":1000000.0,"rightTime":2000000.0}]})");
  // A loose pair wins over any archive.
  put("S/Quillmark/rec5.cfg", "1 loose\n");
  put("S/Quillmark/rec5.lbl", "X Start 01-05-24/09:00:00\n01-05-24/09:00:01 01-05-24/09:00:02 1\n");
  EXPECT_NE(run(session, "rec5").find("loose"), std::string::npos);
}

TEST_F(Quillmark, ArchiveOfTheCandidatePathAndFirstCfgOnly) {
  // G/S/rec6.kvd: candidate G/S gives archive G/S.tar. Its first matching cfg has no label
  // member, so the archive gives no pair even though a later cfg would have one.
  const fs::path session = put("G/S/rec6.kvd", "");
  put("src/rec6_a.cfg", "1 first\n");
  put("src/rec6_b.cfg", "1 second\n");
  // Its name lacks the digit 6, so it does not match session rec6.
  put("src/other.lbl", "X Start 01-05-24/09:00:00\n");
  tar(root_ / "G/S.tar", root_ / "src", "rec6_a.cfg rec6_b.cfg other.lbl");
  EXPECT_EQ(rel(run(session, "rec6")),
            "error: managed Quillmark import skipped: no Quillmark cfg/lbl pair found near "
            "ROOT/G/S/rec6.kvd for session rec6");
  // With empty match digits the first cfg and the first lbl pair up.
  const fs::path nodigits = put("G/S/session.kvd", "");
  // The lbl has a start line but no labels, so the text found here comes from label_sets.
  EXPECT_NE(run(nodigits, "").find("\"first\""), std::string::npos);
}

TEST_F(Quillmark, TarHeaderRules) {
  // Members built by tar, then the image cut and patched to exercise the reader's limits.
  put("t/m1.txt", std::string(100, 'a'));  // size field octal 144
  put("t/m2.txt", "bb");
  tar(root_ / "t.tar", root_ / "t", "m1.txt m2.txt");
  std::ifstream in(root_ / "t.tar", std::ios::binary);
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  // Guards the fixed offsets used below, the largest of which is 1536.
  ASSERT_GE(image.size(), 2048u);
  auto names = [](std::span<const std::uint8_t> img) {
    std::string out;
    for (const auto& m : scan_tar_members(img))
      out += m.name + ":" + std::to_string(m.data.size()) + " ";
    return out;
  };
  EXPECT_EQ(names(image), "m1.txt:100 m2.txt:2 ");
  // The second header starts 512 bytes after the first member's data begins.
  EXPECT_EQ(image[1024], 'm');
  EXPECT_EQ(names(std::span(image).first(1024 + 512)), "m1.txt:100 ");  // data of m2 cut off
  EXPECT_EQ(names(std::span(image).first(1024 + 511)), "m1.txt:100 ");  // header of m2 cut off
  EXPECT_EQ(names(std::span(image).first(612)), "m1.txt:100 ");         // data ends at the cut
  // One byte short of 512 + 100, so the member is left out, not returned truncated. The padding
  // after the data, by contrast, is not needed, as the cut at 612 shows.
  EXPECT_EQ(names(std::span(image).first(611)), "");
  // A "+" before the octal digits is accepted; a non-octal digit gives size 0.
  auto patched = image;
  const char plus[12] = {'+', '0', '0', '0', '0', '0', '0', '0', '1', '4', '4', 0};
  // The size field is the 12 bytes at offset 124 of a tar header. The header checksum is not
  // updated after patching, so these checks also rely on the scan accepting a header whose
  // checksum no longer fits.
  std::copy(plus, plus + 12, patched.begin() + 124);
  EXPECT_EQ(names(patched), "m1.txt:100 m2.txt:2 ");
  const char bad[12] = {'0', '0', '0', '0', '0', '0', '0', '0', '1', '9', '4', 0};
  std::copy(bad, bad + 12, patched.begin() + 124);
  const auto zero = scan_tar_members(patched);
  // Only the first member is checked: with size 0 the next header is expected at byte 512, which
  // holds the letters of m1.txt.
  ASSERT_FALSE(zero.empty());
  EXPECT_EQ(zero[0].data.size(), 0u);
  // A size far beyond the image stops the scan without reading past it.
  const char huge[12] = {'7', '7', '7', '7', '7', '7', '7', '7', '7', '7', '7', 0};
  // Eleven octal sevens are 8589934591 bytes, more than 32 bits can hold, so the size must not be
  // narrowed before it is compared with the image length.
  std::copy(huge, huge + 12, patched.begin() + 124);
  EXPECT_EQ(names(patched), "");
  EXPECT_EQ(names({}), "");
}

}  // namespace
