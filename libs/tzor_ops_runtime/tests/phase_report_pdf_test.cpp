// The PDF writer and the report file it produces, read back by an independent checker and
// compared with golden files.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "pdf_check.hpp"
#include "phase_report/pdf_writer.hpp"
#include "phase_report_fixtures.hpp"
#include "phase_report_recording.hpp"

namespace {

namespace pdf = tzor::ops_runtime::pdf;
using namespace tzor::ops_runtime::phase_report;
using namespace phase_report_fixtures;
using phase_report_recording::Call;

// Renders documents and reads the bytes back through a separate parser, so the writer is not
// judged by its own code. Small tests pin numbers and strings first, then a hand-made document
// pins the structure and shows that the parser notices damage. The report tests build on that:
// they compare the parsed file with the drawing calls recorded for the same report, and finally
// with stored golden files.
std::string as_text(const std::vector<std::uint8_t>& b) {
  return std::string(b.begin(), b.end());
}

// A failed parse is recorded without stopping the test, and an empty result comes back. Callers
// must therefore check the page count with an ASSERT before indexing.
pdf_check::Parsed parse_or_fail(const std::string& bytes) {
  std::string error;
  auto parsed = pdf_check::parse(bytes, error);
  EXPECT_TRUE(parsed) << error;
  return parsed.value_or(pdf_check::Parsed{});
}

TEST(PdfWriter, NumbersAreFixedWithAtMostFourDecimals) {
  struct Case {
    float v;
    const char* text;
  };
  // Trailing zeros are dropped, and a value that rounds to zero loses its sign, so -0.00001 gives
  // "0" and not "-0". Large and tiny values are written without an exponent, which PDF number
  // syntax does not allow. NaN and infinity have no PDF form and become "0".
  const Case cases[] = {
      {0.0f, "0"},     {-0.0f, "0"},         {-0.00001f, "0"},        {1.0f, "1"},
      {0.25f, "0.25"}, {0.91f, "0.91"},      {595.2756f, "595.2756"}, {-12.5f, "-12.5"},
      {1e-7f, "0"},    {3e9f, "3000000000"}, {56.69292f, "56.6929"},  {std::nanf(""), "0"},
      {INFINITY, "0"},
  };
  for (const auto& c : cases) {
    std::string out;
    pdf::append_number(out, c.v);
    EXPECT_EQ(out, c.text) << c.v;
  }
}

// Compares the fast formatter with the reference one where rounding is hardest. For example, 33/32
// is 1.03125, exactly halfway between 1.0312 and 1.0313, so both must settle ties the same way.
TEST(PdfWriter, FastNumbersMatchTheToCharsReference) {
  std::vector<float> values = {1.03125f, -1.03125f, 0.00005f, 0.00015f, 2.5e-5f, 7.5e-5f,
                               1.00005f, 841.8898f, 9e11f,    1e12f,    -3e12f,  0.99995f};
  // Exact ties k / 20000 that floats can hold (multiples of 1/32 around 1) and a spread of
  // ordinary values across the page's range and beyond.
  for (int k = 0; k < 2000; ++k) values.push_back(static_cast<float>(k) / 32.0f);
  std::uint32_t x = 12345;
  for (int k = 0; k < 200000; ++k) {
    // Unsigned arithmetic wraps by definition, and the seed is fixed, so each run tests the same
    // values, from -1000 to about 1006 and the same scaled up.
    x = x * 1664525u + 1013904223u;
    const float v = static_cast<float>(x % 2000000) / 997.0f - 1000.0f;
    values.push_back(v);
    values.push_back(v * 2.834646f);
  }
  for (float v : values) {
    std::string fast, ref;
    pdf::append_number(fast, v);
    pdf::append_number_reference(ref, v);
    // Stops at the first difference rather than reporting up to 400,000 of them.
    ASSERT_EQ(fast, ref) << v;
  }
}

TEST(PdfWriter, StringsAreWinAnsiAndEscaped) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "Active", "(Active)"},
      {"closing parenthesis cannot end the string", "x) Tj ET BT (y", "(x\\) Tj ET BT \\(y)"},
      {"backslash", "a\\b", "(a\\\\b)"},
      {"latin-1", "caf\xC3\xA9", "(caf\xE9)"},
      {"cp1252 extras", "\xE2\x82\xAC\xE2\x80\x94\xC5\xA0", "(\x80\x97\x8A)"},
      {"control characters", "a\nb\tc\x7F", "(a?b?c?)"},
      {"C1 control", "\xC2\x85", "(?)"},
      {"no cp1252 code", "\xF0\x9F\x98\x80 \xE4\xB8\xAD", "(? ?)"},
      {"invalid bytes", "\xFF\xC3",
       "(?"
       "?)"},
  };
  for (const auto& c : cases) {
    std::string out;
    pdf::append_literal_string(out, c.in);
    EXPECT_EQ(out, c.out) << c.name;
  }
}

TEST(PdfWriter, StructureReadsBackAndTheCheckerCatchesDamage) {
  pdf::Document doc("T (1)");
  const auto f1 = doc.add_builtin_font(pdf::BuiltinFont::Helvetica);
  const auto f2 = doc.add_builtin_font(pdf::BuiltinFont::HelveticaBold);
  for (int p = 1; p <= 3; ++p) {
    // The page size is passed as text and must reach the file as written, "200.5" included.
    auto& page = doc.add_page("100", "200.5", "layer-" + std::to_string(p));
    page.set_fill_rgb(1, 0, 0.5f);
    page.fill_rect(1, 2, 3, 4);
    page.set_stroke_rgb(0, 0, 1);
    page.set_line_width(0.25f);
    page.stroke_rect(5, 6, 7, 8);
    page.stroke_line(0, 0, 10, 10);
    page.text(p == 2 ? f2 : f1, 9, 10, 20, "hi)");
  }
  const std::string bytes = as_text(doc.save_to_bytes());
  // Saving must not change the document: a second save has to give the same bytes.
  EXPECT_EQ(bytes, as_text(doc.save_to_bytes()));
  const auto parsed = parse_or_fail(bytes);
  EXPECT_EQ(parsed.version, "1.3");
  EXPECT_EQ(parsed.title, "T (1)");
  ASSERT_EQ(parsed.pages.size(), 3u);
  for (std::size_t p = 0; p < 3; ++p) {
    const auto& page = parsed.pages[p];
    EXPECT_EQ(page.media_box, "0 0 100 200.5");
    EXPECT_EQ(page.group_name, "layer-" + std::to_string(p + 1));
    EXPECT_TRUE(page.content_in_group);
    EXPECT_EQ(page.fonts, (std::vector<std::string>{"Helvetica", "Helvetica-Bold"}));
    ASSERT_EQ(page.shapes.size(), 3u);
    EXPECT_EQ(page.shapes[0].op, 'f');
    // Exact comparison is fine for 0.5 and 0.25, which floats and four decimals both hold without
    // rounding.
    EXPECT_EQ(page.shapes[0].rgb[2], 0.5f);
    EXPECT_EQ(page.shapes[1].op, 'S');
    EXPECT_EQ(page.shapes[1].width, 0.25f);
    EXPECT_EQ(page.shapes[2].op, 'l');
    ASSERT_EQ(page.texts.size(), 1u);
    EXPECT_EQ(page.texts[0].bytes, "hi)");
    EXPECT_EQ(page.texts[0].font, p == 1 ? "Helvetica-Bold" : "Helvetica");
    // Text takes the fill colour, whose red is 1; the stroke colour set later has red 0 and must
    // not affect it.
    EXPECT_EQ(page.texts[0].rgb[0], 1.0f);
  }
  // Each page has its own layer object, and both document-wide lists must name those objects in
  // page order.
  std::vector<std::size_t> groups;
  for (const auto& p : parsed.pages) groups.push_back(p.group_object);
  EXPECT_EQ(parsed.ocgs, groups);
  EXPECT_EQ(parsed.order, groups);

  // An xref entry one byte off, or a stream length one off, is caught.
  std::string error;
  std::string shifted = bytes;
  // An xref entry is 20 bytes long. The search ends just behind the offset digits of the first
  // entry in use; two entries further and one byte back is the last offset digit of the third.
  const auto entry = shifted.find(" 00000 n \n", shifted.find("xref\n")) + 20 * 2 - 1;
  shifted[entry] = shifted[entry] == '9' ? '0' : static_cast<char>(shifted[entry] + 1);
  EXPECT_FALSE(pdf_check::parse(shifted, error));
  EXPECT_NE(error.find("xref offset"), std::string::npos) << error;
  std::string lengthened = bytes;
  const auto at = lengthened.find("/Length ") + 8;
  // This changes the leading digit, so a length of 123 would become 223. A 9 turns into 1, not 0,
  // to keep the number from starting with a zero.
  lengthened[at] = lengthened[at] == '9' ? '1' : static_cast<char>(lengthened[at] + 1);
  EXPECT_FALSE(pdf_check::parse(lengthened, error));
}

// The name is also the stem of the golden file, so renaming a fixture means renaming its file.
struct Fixture {
  const char* name;
  PhaseReport report;
};

std::vector<Fixture> fixtures() {
  return {{"no_stages", empty_report()},
          {"two_buckets", two_bucket_report()},
          {"seven_stages", seven_stage_report()}};
}

// Four written decimals plus one float step near 800 pt.
constexpr float kPtTol = 1.5e-4f;

// Every drawing call lands in the file as the same operation in points.
TEST(PhaseReportPdf, FileHoldsExactlyTheDrawingInPoints) {
  for (const auto& f : fixtures()) {
    SCOPED_TRACE(f.name);
    auto bytes = render_phase_report_pdf(f.report);
    ASSERT_TRUE(bytes);
    const auto parsed = parse_or_fail(as_text(*bytes));
    // Draws the same report into a recorder, giving the expected calls in their original units;
    // pdf_check::pt converts them to points for the comparison.
    const auto recorded = phase_report_recording::record_pages(f.report);
    const std::size_t pages = f.report.stages.empty() ? 1 : 2;
    EXPECT_EQ(parsed.version, "1.3");
    EXPECT_EQ(parsed.title, "Session " + std::to_string(f.report.session_id) + " / Device " +
                                std::to_string(f.report.device_id));
    ASSERT_EQ(parsed.pages.size(), pages);
    ASSERT_EQ(recorded.size(), pages);
    std::vector<std::size_t> groups;
    for (std::size_t p = 0; p < pages; ++p) {
      SCOPED_TRACE("page " + std::to_string(p + 1));
      const auto& page = parsed.pages[p];
      groups.push_back(page.group_object);
      EXPECT_EQ(page.media_box, "0 0 595.2756 841.8898");
      EXPECT_EQ(page.group_name, "page-" + std::to_string(p + 1));
      EXPECT_TRUE(page.content_in_group);
      EXPECT_EQ(page.fonts, (std::vector<std::string>{"Helvetica", "Helvetica-Bold"}));
      // The parser keeps texts and shapes in separate lists, so each has its own cursor. The order
      // within each list is checked, but not how texts and shapes alternate.
      std::size_t t = 0, s = 0;
      for (const Call& c : recorded[p]->calls) {
        const float rgb[3] = {c.colour.r, c.colour.g, c.colour.b};
        if (c.kind == Call::Text) {
          ASSERT_LT(t, page.texts.size());
          const auto& pt = page.texts[t++];
          EXPECT_EQ(pt.bytes, c.text);  // every report text is ASCII
          EXPECT_EQ(pt.font, c.font == Font::Bold ? "Helvetica-Bold" : "Helvetica");
          // For a text call, width holds the font size; for outlines and lines it is the line
          // width.
          EXPECT_NEAR(pt.size, c.width, 1e-4);
          // Rounding to four decimals can cost 0.00005, and neighbouring floats near 800 lie about
          // 0.00006 apart, together 0.00011 and so within the tolerance.
          EXPECT_NEAR(pt.x, pdf_check::pt(c.v[0]), kPtTol) << c.text;
          EXPECT_NEAR(pt.y, pdf_check::pt(c.v[1]), kPtTol) << c.text;
          for (int k = 0; k < 3; ++k) EXPECT_NEAR(pt.rgb[k], rgb[k], kPtTol) << c.text;
        } else {
          ASSERT_LT(s, page.shapes.size());
          const auto& sh = page.shapes[s++];
          EXPECT_EQ(sh.op, c.kind == Call::Fill ? 'f' : c.kind == Call::Stroke ? 'S' : 'l');
          for (int k = 0; k < 4; ++k) EXPECT_NEAR(sh.v[k], pdf_check::pt(c.v[k]), kPtTol);
          for (int k = 0; k < 3; ++k) EXPECT_NEAR(sh.rgb[k], rgb[k], kPtTol);
          if (c.kind != Call::Fill) {
            EXPECT_NEAR(sh.width, c.width, 1e-4);
          }
        }
      }
      // The loop only proves that each recorded call is in the file. These two checks prove that
      // the file holds nothing more.
      EXPECT_EQ(t, page.texts.size());
      EXPECT_EQ(s, page.shapes.size());
    }
    EXPECT_EQ(parsed.ocgs, groups);
    EXPECT_EQ(parsed.order, groups);
  }
}

// Stage names come from outside: delimiters in them stay inside their strings, and non-ASCII
// names arrive as WinAnsi bytes.
TEST(PhaseReportPdf, OutsideStageNamesStayText) {
  // The first name would, if its parenthesis closed the string, go on to select a font at size 99.
  // The report capitalises the leading ASCII letter, which is why the expected texts start with
  // "X".
  PhaseReport r = report_of(1, 1,
                            {bucket("x) Tj ET BT /F1 99 Tf (y", 1, 60, 800, 1, 0, 0, 0),
                             bucket("\xC3\xA9t\xC3\xA9\\", 1, 70, 900, 2, 0, 0, 0)});
  auto bytes = render_phase_report_pdf(r);
  ASSERT_TRUE(bytes);
  const auto parsed = parse_or_fail(as_text(*bytes));
  ASSERT_EQ(parsed.pages.size(), 2u);
  const auto has = [&](std::size_t page, const std::string& t) {
    for (const auto& x : parsed.pages[page].texts)
      if (x.bytes == t) return true;
    return false;
  };
  EXPECT_TRUE(has(1, "X) Tj ET BT /F1 99 Tf (y"));
  EXPECT_TRUE(has(1, "\xE9t\xE9\\"));
  EXPECT_TRUE(has(0, "X) "));  // axis label: the first three characters
  // A size of 99 on either page would mean that part of a name had been run as an operator.
  for (const auto& p : parsed.pages)
    for (const auto& t : p.texts) EXPECT_NE(t.size, 99.0f);
}

TEST(PhaseReportPdf, SameReportSameBytesAndTheGoldenFiles) {
  const std::filesystem::path dir = PHASE_REPORT_GOLDEN_DIR;
  // Only the variable's presence counts, so setting it to 0 also rewrites the files.
  const bool update = std::getenv("PHASE_REPORT_UPDATE_GOLDEN") != nullptr;
  for (const auto& f : fixtures()) {
    SCOPED_TRACE(f.name);
    auto a = render_phase_report_pdf(f.report);
    auto b = render_phase_report_pdf(f.report);
    ASSERT_TRUE(a && b);
    // Two separate renderings must agree before the golden file is consulted, so output that
    // varies between runs is reported as such, even in update mode.
    EXPECT_EQ(*a, *b);
    const auto golden = dir / (std::string(f.name) + ".pdf");
    if (update) {
      std::ofstream(golden, std::ios::binary)
          .write(reinterpret_cast<const char*>(a->data()), static_cast<std::streamsize>(a->size()));
      continue;
    }
    std::ifstream in(golden, std::ios::binary);
    // The extra parentheses keep this from being read as a function declaration. A golden file
    // that cannot be opened gives an empty vector, which then counts as a difference.
    const std::vector<std::uint8_t> want((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    if (want != *a) {
      const auto actual = dir / (std::string(f.name) + ".actual.pdf");
      std::ofstream(actual, std::ios::binary)
          .write(reinterpret_cast<const char*>(a->data()), static_cast<std::streamsize>(a->size()));
      // Does not stop the loop, so one run reports each fixture that differs and leaves its actual
      // file next to the golden one.
      ADD_FAILURE() << "differs from " << golden << "; wrote " << actual
                    << " (PHASE_REPORT_UPDATE_GOLDEN=1 rewrites the golden files)";
    }
  }
}

}  // namespace
