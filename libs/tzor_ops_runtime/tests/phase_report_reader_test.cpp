// The report read by real PDF readers: qpdf's check and rebuild, and poppler's pdfinfo,
// pdftotext and pdftoppm. Skipped where the tools are not installed (poppler-utils, qpdf).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "phase_report_fixtures.hpp"
#include "tzor/base/process.hpp"

namespace {

using namespace tzor::ops_runtime::phase_report;
using namespace phase_report_fixtures;

// The tool counts as present when run_program yields a result within ten seconds; the exit code is
// not looked at, so a tool that prints its version and exits non-zero still passes.
bool have(const char* tool, const char* version_flag) {
  return tzor::base::run_program({tool, version_flag}, std::chrono::seconds(10)).has_value();
}

bool have_readers() {
  // A function-local static, so the tools are probed on the first call and later tests reuse the
  // answer. The && chain stops at the first tool that is absent.
  static const bool ok = have("qpdf", "--version") && have("pdfinfo", "-v") &&
                         have("pdftotext", "-v") && have("pdftoppm", "-v");
  return ok;
}

// What one tool run left behind. The -1 stays in status when the program gave no result or no exit
// code, so a comparison with 0 fails in that case too.
struct Run {
  int status = -1;
  std::string out;  // standard output, then standard error
};

Run run(const std::vector<std::string>& argv) {
  Run r;
  const auto done = tzor::base::run_program(argv, std::chrono::seconds(60));
  if (!done || !done->exit_code) return r;
  r.status = *done->exit_code;
  r.out = done->out + done->err;
  return r;
}

// Page numbers start at 1. Passing the same number to -f and -l limits the output to that page,
// and "-" sends the text to standard output instead of a file.
std::string pdftotext_page(const fs::path& file, int page) {
  const std::string p = std::to_string(page);
  return run({"pdftotext", "-f", p, "-l", p, file.string(), "-"}).out;
}

// Turns each run of whitespace into one space and drops it at both ends, so "a \n b\f" becomes "a
// b". Expected phrases then match however the tool broke or padded its lines.
std::string collapse(const std::string& s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == '\r') {
      space = true;
      continue;
    }
    // The space is written just before the next visible character, which is why trailing
    // whitespace leaves nothing and leading whitespace is skipped while out is empty.
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// The stream is a temporary that closes at the end of the statement, so the bytes are on disk
// before another process opens the file.
void write(const fs::path& p, const std::vector<std::uint8_t>& b) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Finds the value in pdfinfo's "Key:   value" lines. The colon is part of the match, so "Pages"
// cannot pick up the "Page size" line. An absent key gives an empty string.
std::string info_value(const std::string& info, const std::string& key) {
  std::istringstream in(info);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key + ":")) return collapse(line.substr(key.size() + 1));
  return {};
}

// Pixels row by row from the top, three bytes each. A width of 0 marks a failed read, so check w
// before calling at(), which expects 0 <= x < w and 0 <= y < h. With w = 596, at(1, 2) starts at
// byte (2 * 596 + 1) * 3 = 3579.
struct Image {
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;
  const unsigned char* at(int x, int y) const {
    return &rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                 static_cast<std::size_t>(x)) *
                3];
  }
};

// pdftoppm's default output: binary PPM ("P6 w h 255" then RGB bytes).
Image read_ppm(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string magic;
  int maxval = 0;
  Image img;
  in >> magic >> img.w >> img.h >> maxval;
  // Exactly one whitespace byte separates the header from the pixels. Skipping whitespace freely
  // here could swallow pixel bytes that happen to equal a space or newline.
  in.get();
  img.rgb.resize(static_cast<std::size_t>(img.w) * static_cast<std::size_t>(img.h) * 3);
  in.read(reinterpret_cast<char*>(img.rgb.data()), static_cast<std::streamsize>(img.rgb.size()));
  // A short read sets the stream's fail bit, so a truncated file ends up with width 0 just like a
  // wrong header.
  if (magic != "P6" || maxval != 255 || !in) img.w = 0;
  return img;
}

// The pixel under a point given in mm from the bottom-left corner, at 72 dpi.
const unsigned char* pixel_mm(const Image& img, double x_mm, double y_mm) {
  // 2.834646 is 72 / 25.4, points per millimetre, and at 72 dpi one point is one pixel. The y axis
  // flips because image rows count from the top of the 841.8898 pt page: (28, 136) lands on pixel
  // (79, 456).
  const int x = static_cast<int>(x_mm * 2.834646);
  const int y = static_cast<int>(841.8898 - y_mm * 2.834646);
  return img.at(x, y);
}

// Scales 0..1 components to bytes and allows 2 steps for rounding: 0.91 is 232.05, so 231 to 234
// pass.
void expect_colour(const unsigned char* px, std::array<float, 3> rgb, const char* what) {
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(px[k], rgb[static_cast<std::size_t>(k)] * 255.0f, 2.0f) << what << " [" << k << "]";
}

class Readers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_readers()) GTEST_SKIP() << "needs qpdf and poppler-utils";
  }
  // Keeps the files of a failing run for a look.
  void TearDown() override {
    // TearDown runs after a skipped test as well, when the directory was never created; remove_all
    // accepts a missing path.
    if (HasFailure())
      std::printf("files kept in %s\n", keep_.string().c_str());
    else
      fs::remove_all(keep_);
  }
  // The process id keeps test processes running side by side from deleting each other's files.
  fs::path keep_ =
      fs::temp_directory_path() / ("phase_report_readers_" + std::to_string(::getpid()));
  fs::path render(const PhaseReport& r, const std::string& name) {
    fs::create_directories(keep_);
    auto bytes = render_phase_report_pdf(r);
    EXPECT_TRUE(bytes);
    const auto p = keep_ / (name + ".pdf");
    write(p, *bytes);
    return p;
  }
};

TEST_F(Readers, CheckAndInfo) {
  struct Case {
    const char* name;
    PhaseReport report;
    const char* title;
    const char* pages;
  };
  const Case cases[] = {{"no_stages", empty_report(), "Session 5 / Device 2", "1"},
                        {"two_buckets", two_bucket_report(), "Session 12 / Device 3", "2"},
                        {"seven_stages", seven_stage_report(), "Session 40 / Device 9", "2"}};
  for (const auto& c : cases) {
    const auto file = render(c.report, c.name);
    const auto check = run({"qpdf", "--check", file.string()});
    EXPECT_EQ(check.status, 0) << c.name << "\n" << check.out;
    // Warnings are looked for in the text too, since run() joins standard error to the output.
    EXPECT_EQ(check.out.find("WARNING"), std::string::npos) << c.name << "\n" << check.out;
    const auto info = run({"pdfinfo", file.string()});
    // Fatal, because the values below are parsed from this output.
    ASSERT_EQ(info.status, 0) << info.out;
    EXPECT_EQ(info_value(info.out, "Title"), c.title) << c.name;
    EXPECT_EQ(info_value(info.out, "Pages"), c.pages) << c.name;
    EXPECT_EQ(info_value(info.out, "Page size"), "595.276 x 841.89 pts (A4)") << c.name;
    EXPECT_EQ(info_value(info.out, "PDF version"), "1.3") << c.name;
  }
}

TEST_F(Readers, TextPerPage) {
  const auto file = render(two_bucket_report(), "two_buckets");
  const auto page = [&](int p) { return collapse(pdftotext_page(file, p)); };
  const std::string p1 = page(1), p2 = page(2);
  for (const char* t :
       {"Generated 2024-05-01 14:03 UTC", "SESSION 12", "DEVICE 3", "2 STAGES",
        "62-70 bpm | highest at Active", "800-900 ms | highest at Preparation",
        "0.5-1.0 relative units | highest at Active", "1/2", "Your session, at a glance"})
    EXPECT_NE(p1.find(t), std::string::npos) << t << "\n" << p1;
  // Both stage names also occur in the "highest at" lines, so the order is compared from the
  // journey heading onwards.
  const auto journey = p1.find("Your session journey");
  ASSERT_NE(journey, std::string::npos);
  EXPECT_LT(p1.find("Preparation", journey), p1.find("Active", journey));
  for (const char* t : {"Preparation", "62.0", "900", "0.5", "Active", "70.0", "800", "1.0",
                        "spread: +/-8.2 +/-0 +/-0.4", "2/2", "The numbers behind the picture"})
    EXPECT_NE(p2.find(t), std::string::npos) << t << "\n" << p2;

  const auto empty = render(empty_report(), "no_stages");
  const std::string e = collapse(run({"pdftotext", empty.string(), "-"}).out);
  for (const char* t :
       {"0 STAGES", "No recorded stage snapshots are available for this session.", "1/1"})
    EXPECT_NE(e.find(t), std::string::npos) << t << "\n" << e;
  // Each search resumes one character past the last hit, which counts the occurrences; a plain
  // find would be content with one.
  std::size_t n = 0;
  for (auto at = e.find("No recorded value"); at != std::string::npos;
       at = e.find("No recorded value", at + 1))
    ++n;
  EXPECT_EQ(n, 3u);
}

TEST_F(Readers, WordPositions) {
  const auto file = render(two_bucket_report(), "two_buckets");
  const auto html = keep_ / "bbox.html";
  // With -bbox the tool writes an HTML file giving each word's box in points, measured from the
  // top-left corner of the page.
  ASSERT_EQ(run({"pdftotext", "-bbox", "-f", "1", "-l", "1", file.string(), html.string()}).status,
            0);
  std::ifstream in(html);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  struct Case {
    const char* word;
    double x_mm, y_mm, size;
  };
  // The first word of each placed text; baselines from the top are yMax - 0.207 * size.
  const Case cases[] = {
      {"TZOR", 36, 276, 8},          {"Your", 20, 263, 17.5},
      {"SESSION", 23, 241.8, 6.3},   {"Generated", 140, 243, 7},
      {"Preparation", 12, 195, 6.2}, {"HEART", 25, 157, 7},
      {"62-70", 88, 157, 7},         {"62", 28, 139, 6},
      {"PARTICIPANT", 20, 7, 6.5},
  };
  // Group 1 is xMin, group 4 is yMax and group 5 the word. The raw string needs its own delimiter
  // because the pattern itself contains )".
  const std::regex word(
      R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
  for (const auto& c : cases) {
    bool found = false;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), word);
         it != std::sregex_iterator(); ++it) {
      if ((*it)[5] != c.word) continue;
      const double x = std::stod((*it)[1]), y_max = std::stod((*it)[4]);
      // The same word can start other texts in the same column ("Your" does), so the case
      // holds when one of them sits on the expected baseline.
      if (std::abs(x - c.x_mm * 2.834646) > 0.05) continue;
      // Compares baselines after taking the descent off yMax. For "62" at 139 mm and size 6 the
      // baseline is 841.8898 - 394.0158 = 447.874, so yMax should be about 449.116.
      if (std::abs(y_max - 0.207 * c.size - (841.8898 - c.y_mm * 2.834646)) <= 0.05) found = true;
    }
    EXPECT_TRUE(found) << c.word << " at x " << c.x_mm * 2.834646 << ", baseline "
                       << 841.8898 - c.y_mm * 2.834646;
  }
}

TEST_F(Readers, PixelsAndTheGroupHidingItsPage) {
  const auto file = render(two_bucket_report(), "two_buckets");
  ASSERT_EQ(run({"pdftoppm", "-r", "72", file.string(), (keep_ / "page").string()}).status, 0);
  const Image p1 = read_ppm(keep_ / "page-1.ppm"), p2 = read_ppm(keep_ / "page-2.ppm");
  // The page measures 595.276 x 841.89 points, and the partly covered last column and row each get
  // a whole pixel.
  ASSERT_EQ(p1.w, 596);
  ASSERT_EQ(p1.h, 842);
  ASSERT_EQ(p2.w, 596);
  expect_colour(pixel_mm(p1, 105, 292.5), {0.91f, 0.96f, 0.98f}, "top band");
  expect_colour(pixel_mm(p1, 21.5, 277), {0.08f, 0.72f, 0.43f}, "logo bar 1");
  expect_colour(pixel_mm(p1, 26, 279), {0.08f, 0.72f, 0.84f}, "logo bar 2");
  expect_colour(pixel_mm(p1, 30.5, 276), {0.52f, 0.31f, 0.91f}, "logo bar 3");
  // Chart markers at their points: heart rate 62 at (28, 136) and 70 at (183, 152).
  expect_colour(pixel_mm(p1, 28, 136), {0.08f, 0.72f, 0.43f}, "HR marker 1");
  expect_colour(pixel_mm(p1, 183, 152), {0.08f, 0.72f, 0.43f}, "HR marker 2");
  // Page 2: row 0 shaded, row 1 white, beside the texts.
  expect_colour(pixel_mm(p2, 185, 210), {0.96f, 0.98f, 0.99f}, "row 0");
  expect_colour(pixel_mm(p2, 185, 185), {1, 1, 1}, "row 1");

  // Switch page 1's group off in the default configuration; qpdf rebuilds the shifted xref.
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The 7 skips "/OCGs [" itself, leaving the position on the first object reference in the list.
  const auto ocgs = bytes.find("/OCGs [") + 7;
  // Cuts through the first " R", so a list reading "5 0 R 9 0 R" would yield "5 0 R", the first
  // group.
  const std::string group = bytes.substr(ocgs, bytes.find(" R", ocgs) + 2 - ocgs);
  // Inserted right after "/D << ", whose length is 6. Everything behind this point moves, so the
  // byte offsets in the xref table no longer fit.
  bytes.insert(bytes.find("/D << ") + 6, "/OFF [" + group + "] ");
  const auto off = keep_ / "off.pdf", fixed = keep_ / "off_fixed.pdf";
  std::ofstream(off, std::ios::binary) << bytes;
  const auto rebuilt = run({"qpdf", off.string(), fixed.string()});
  // qpdf exits with 3 when it succeeded with warnings, which is expected after it has had to
  // rebuild the table.
  ASSERT_TRUE(rebuilt.status == 0 || rebuilt.status == 3) << rebuilt.out;
  ASSERT_EQ(run({"pdftoppm", "-r", "72", fixed.string(), (keep_ / "off").string()}).status, 0);
  const Image o1 = read_ppm(keep_ / "off-1.ppm"), o2 = read_ppm(keep_ / "off-2.ppm");
  // Also guards the loops below: an image with no pixels would leave white true without a single
  // comparison.
  ASSERT_EQ(o1.w, 596);
  ASSERT_EQ(o2.w, 596);
  // Page 1 must be 255 in every byte, while one darker byte is enough to show that page 2 was
  // drawn.
  bool white = true, blank2 = true;
  for (unsigned char v : o1.rgb) white = white && v == 255;
  for (unsigned char v : o2.rgb) blank2 = blank2 && v == 255;
  EXPECT_TRUE(white) << "page 1 should be hidden by its group";
  EXPECT_FALSE(blank2) << "page 2 should still show";
}

}  // namespace
