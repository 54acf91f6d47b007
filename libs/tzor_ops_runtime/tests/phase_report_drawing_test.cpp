// The report's drawing calls, in millimetres, against the page and chart geometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "phase_report_fixtures.hpp"
#include "phase_report_recording.hpp"

namespace {

using namespace tzor::ops_runtime::phase_report;
using namespace phase_report_fixtures;
using namespace phase_report_recording;
namespace pal = palette;

// One expected drawing call. The fields a to d line up with Call::v: x, y, width, height for
// rectangles, two end points for a line, and x, y, 0, 0 for text.
struct Want {
  Call::Kind kind;
  double a, b, c, d;
  Rgb colour;
  // Stays 0 for fills, and expect_call compares it for them too, so a fill recorded with a width
  // would fail.
  double width = 0;  // stroke width or text size
  Font font = Font::Regular;
  std::string text = {};
};

Want fill(double x, double y, double w, double h, Rgb c) {
  return {Call::Fill, x, y, w, h, c};
}
Want stroke(double x, double y, double w, double h, Rgb c, double lw) {
  return {Call::Stroke, x, y, w, h, c, lw};
}
Want line(double x1, double y1, double x2, double y2, Rgb c, double lw) {
  return {Call::Line, x1, y1, x2, y2, c, lw};
}
// The size goes into the width field, which is how the recorded text calls are compared as well.
Want text(std::string t, double x, double y, double size, Font f, Rgb c) {
  return {Call::Text, x, y, 0, 0, c, size, f, std::move(t)};
}

// Turns a recorded call into text for failure messages, so that a mismatch shows which call was
// looked at.
std::string describe(const Call& c) {
  std::string s = c.kind == Call::Fill     ? "fill"
                  : c.kind == Call::Stroke ? "stroke"
                  : c.kind == Call::Line   ? "line"
                                           : "text '" + c.text + "'";
  for (double v : c.v) s += " " + std::to_string(v);
  return s;
}

// Compares with EXPECT checks, so one wrong call reports each of its differences and the test goes
// on to the next call.
void expect_call(const Call& got, const Want& w) {
  const std::string d = describe(got);
  EXPECT_EQ(got.kind, w.kind) << d;
  const double want[4] = {w.a, w.b, w.c, w.d};
  // The layout is computed in doubles, so the coordinates get a tiny tolerance in place of exact
  // equality.
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(got.v[k], want[k], 1e-9) << d << " [" << k << "]";
  EXPECT_EQ(got.colour, w.colour) << d;
  EXPECT_NEAR(got.width, w.width, 1e-12) << d;
  // Text and font carry no meaning for shapes, so they are compared for text calls alone.
  if (w.kind == Call::Text) {
    EXPECT_EQ(got.text, w.text) << d;
    EXPECT_EQ(got.font, w.font) << d;
  }
}

// `want` appears in `calls` as one contiguous run, in order.
void expect_run(const std::vector<Call>& calls, const std::vector<Want>& want) {
  // The search below reads want[0], so an empty list must stop here.
  ASSERT_FALSE(want.empty());
  // Adding want.size() on the left avoids an unsigned subtraction that would wrap when there are
  // fewer calls than wanted.
  for (std::size_t i = 0; i + want.size() <= calls.size(); ++i) {
    const Call& c = calls[i];
    const Want& w = want[0];
    // The first wanted call is the anchor, matched by kind, position and, for text, its words;
    // colour and size are left out so that a wrong one is reported as a mismatch and not as a
    // missing run.
    if (c.kind == w.kind && std::abs(c.v[0] - w.a) < 1e-9 && std::abs(c.v[1] - w.b) < 1e-9 &&
        (w.kind != Call::Text || c.text == w.text)) {
      // The first anchor found decides: later matches are not tried, so a run should start with a
      // call that is unique in the list.
      for (std::size_t k = 0; k < want.size(); ++k) expect_call(calls[i + k], want[k]);
      return;
    }
  }
  ADD_FAILURE() << "no run starting with " << (want[0].text.empty() ? "a shape" : want[0].text)
                << " at " << want[0].a << ", " << want[0].b;
}

// Draws one chart by itself; metric 0 is heart rate and 2 is motion. Positions hang from top: the
// box reaches down to top - 35, the title is at top - 7, the highest value at top - 12, the middle
// guide at top - 20, the base line at top - 28 and the axis labels at top - 33. For 164 that gives
// 129, 157, 152, 144, 136 and 131.
std::vector<Call> chart_calls(const std::vector<PhaseStageSummary>& stages, int metric,
                              double top) {
  RecordingLayer layer;
  draw_metric_chart(layer, stages, metric, top);
  return layer.calls;
}

// A summary with one snapshot and zero spreads; the defaults let a test name just the metric it
// cares about.
PhaseStageSummary stage(std::string name, double hr, double rr = 800, double motion = 0.5) {
  return {std::move(name), 1, hr, rr, motion, 0, 0, 0};
}

const Font R = Font::Regular;
const Font B = Font::Bold;

// The band, the three bars and the name that open each page; the tests expect them as the first
// five calls.
std::vector<Want> frame_calls() {
  return {fill(0, 288, 210, 9, pal::kBand), fill(20, 274, 3, 6, pal::kHeartGreen),
          fill(24.5, 274, 3, 10, pal::kIntervalCyan), fill(29, 274, 3, 4, pal::kMotionViolet),
          text("TZOR STUDIO", 36, 276, 8, B, pal::kInk)};
}

// The two calls that close each page. The number is the page and the total, such as "1 / 2".
std::vector<Want> footer_calls(const char* number) {
  return {text("PARTICIPANT SUMMARY  |  GENERATED ON DEMAND", 20, 7, 6.5, R, pal::kMuted),
          text(number, 180, 7, 6.5, R, pal::kMuted)};
}

TEST(PhaseReportDrawing, TwoBucketPageOne) {
  const auto pages = record_pages(two_bucket_report());
  ASSERT_EQ(pages.size(), 2u);
  // These lists are static members of the recording document, so they are read right after
  // record_pages. Page 2 has a step of its own, while page 1 shows up in the layer list alone.
  EXPECT_EQ(RecordingDocument::steps,
            (std::vector<std::string>{"document Session 12 / Device 3", "regular font", "bold font",
                                      "page page-2", "save"}));
  EXPECT_EQ(RecordingDocument::layers, (std::vector<std::string>{"page-1", "page-2"}));
  const auto& calls = pages[0]->calls;
  // Frame first, footer last.
  for (std::size_t i = 0; i < 5; ++i) expect_call(calls[i], frame_calls()[i]);
  // Checking the last two positions by index shows that nothing is drawn after the footer.
  expect_call(calls[calls.size() - 2], footer_calls("1 / 2")[0]);
  expect_call(calls.back(), footer_calls("1 / 2")[1]);

  // One unbroken run from the title to the chart introduction, so an extra or missing call in
  // between fails. The three chips are 3 mm apart: 20 + 45 + 3 = 68 and 68 + 31 + 3 = 102. The two
  // strip markers are centred on 22 and 188. A label starts 1.1 mm per byte to the left of its
  // marker: "Preparation" would start at 22 - 12.1 = 9.9 and is held at 12, "Active" at 188 - 6.6
  // = 181.4 and is held at 181.
  expect_run(
      calls,
      {
          text("Your session, at a glance", 20, 263, 17.5, B, pal::kInk),
          text("A visual record of the signals captured as you moved through the experiment.", 20,
               253, 9.5, R, pal::kBody),
          fill(20, 239, 45, 8, pal::kPanel),
          stroke(20, 239, 45, 8, pal::kBorder, 0.25),
          text("SESSION 12", 23, 241.8, 6.3, B, pal::kBody),
          fill(68, 239, 31, 8, pal::kPanel),
          stroke(68, 239, 31, 8, pal::kBorder, 0.25),
          text("DEVICE 3", 71, 241.8, 6.3, B, pal::kBody),
          fill(102, 239, 34, 8, pal::kPanel),
          stroke(102, 239, 34, 8, pal::kBorder, 0.25),
          text("2 STAGES", 105, 241.8, 6.3, B, pal::kBody),
          text("Generated 2024-05-01 14:03 UTC", 140, 243, 7, R, pal::kMuted),
          text("Your session journey", 20, 224, 13, B, pal::kInk),
          // The strip: labels clamped to 12 and 181, "recorded" to 16 and 181.
          fill(22, 206, 166, 2, pal::kBand),
          fill(20.5, 203, 3, 8, pal::kHeartGreen),
          text("Preparation", 12, 195, 6.2, B, pal::kInk),
          text("recorded", 16, 190, 5.8, R, pal::kMuted),
          fill(186.5, 203, 3, 8, pal::kIntervalCyan),
          text("Active", 181, 195, 6.2, B, pal::kInk),
          text("recorded", 181, 190, 5.8, R, pal::kMuted),
          text("Your recorded signals", 20, 181, 14, B, pal::kInk),
          text("Each point is the snapshot saved when a stage ended. The three scales are "
               "independent.",
               20, 174, 8.5, R, pal::kMuted),
      });
  // Heart rate at top 164: b 136, u 152; 62 at the bottom left, 70 at the top right.
  expect_run(calls, {
                        fill(20, 129, 170, 35, pal::kPanel),
                        stroke(20, 129, 170, 35, pal::kBorder, 0.25),
                        text("HEART RATE", 25, 157, 7, B, pal::kMuted),
                        text("62-70 bpm  |  highest at Active", 88, 157, 7, R, pal::kMuted),
                        line(28, 144, 183, 144, pal::kBand, 0.25),
                        line(28, 136, 183, 136, pal::kBorder, 0.35),
                        line(28, 136, 183, 152, pal::kHeartGreen, 1.2),
                        fill(26.5, 134.5, 3, 3, pal::kHeartGreen),
                        text("62", 28, 139, 6, R, pal::kInk),
                        fill(181.5, 150.5, 3, 3, pal::kHeartGreen),
                        text("70", 177, 155, 6, R, pal::kInk),
                        text("PRE", 25.5, 131, 4.8, B, pal::kMuted),
                        text("ACT", 180.5, 131, 4.8, B, pal::kMuted),
                    });
  // R-R at top 122: the preparation point is the high one.
  expect_run(calls, {
                        fill(20, 87, 170, 35, pal::kPanel),
                        stroke(20, 87, 170, 35, pal::kBorder, 0.25),
                        text("R-R INTERVAL", 25, 115, 7, B, pal::kMuted),
                        text("800-900 ms  |  highest at Preparation", 88, 115, 7, R, pal::kMuted),
                        line(28, 102, 183, 102, pal::kBand, 0.25),
                        line(28, 94, 183, 94, pal::kBorder, 0.35),
                        line(28, 110, 183, 94, pal::kIntervalCyan, 1.2),
                        fill(26.5, 108.5, 3, 3, pal::kIntervalCyan),
                        text("900", 28, 113, 6, R, pal::kInk),
                        fill(181.5, 92.5, 3, 3, pal::kIntervalCyan),
                        text("800", 177, 97, 6, R, pal::kInk),
                    });
  // The third chart has its top at 80, so its captions sit at 73. Its title and range are enough
  // here, as the two charts above spell out the shared geometry.
  expect_run(calls,
             {
                 text("MOTION", 25, 73, 7, B, pal::kMuted),
                 text("0.5-1.0 relative units  |  highest at Active", 88, 73, 7, R, pal::kMuted),
             });
  expect_run(
      calls,
      {
          fill(20, 15, 170, 16, pal::kPanel),
          stroke(20, 15, 170, 16, pal::kBorder, 0.3),
          text("A participation record - not medical feedback, a diagnosis, or a wellbeing score.",
               25, 24, 7.5, B, pal::kInk),
          text("Questions about this study or your data can be directed to your study team.", 25,
               18.5, 7, R, pal::kMuted),
      });
}

// Page 2 is checked call by call over its whole length, unlike page 1, where runs are looked up.
TEST(PhaseReportDrawing, TwoBucketPageTwo) {
  const auto pages = record_pages(two_bucket_report());
  ASSERT_EQ(pages.size(), 2u);
  const auto& calls = pages[1]->calls;
  for (std::size_t i = 0; i < 5; ++i) expect_call(calls[i], frame_calls()[i]);
  const std::vector<Want> body = {
      text("The numbers behind the picture", 20, 262, 19, B, pal::kInk),
      text("Recorded stage snapshots for authorised study review. Values are descriptive only.", 20,
           252, 9, R, pal::kMuted),
      fill(20, 231, 170, 12, pal::kInk),
      text("STAGE", 22, 235, 7, B, pal::kWhite),
      text("SNAPSHOTS", 67, 235, 7, B, pal::kWhite),
      text("HR (BPM)", 90, 235, 7, B, pal::kWhite),
      text("R-R (MS)", 121, 235, 7, B, pal::kWhite),
      text("MOTION", 153, 235, 7, B, pal::kWhite),
      fill(20, 206, 170, 25, pal::kPanel),
      text("Preparation", 22, 221, 8, B, pal::kInk),
      text("1", 68, 221, 8, R, pal::kInk),
      text("62.0", 91, 221, 8, R, pal::kHeartGreen),
      text("900", 122, 221, 8, R, pal::kIntervalTeal),
      text("0.5", 154, 221, 8, R, pal::kMotionViolet),
      // Row 1 is not shaded; only the stage with three snapshots has a spread line.
      text("Active", 22, 196, 8, B, pal::kInk),
      text("3", 68, 196, 8, R, pal::kInk),
      text("70.0", 91, 196, 8, R, pal::kHeartGreen),
      text("800", 122, 196, 8, R, pal::kIntervalTeal),
      text("1.0", 154, 196, 8, R, pal::kMotionViolet),
      text("spread: +/-8.2   +/-0   +/-0.4", 91, 188, 6.2, R, pal::kMuted),
      fill(20, 44, 170, 31, pal::kPanel),
      stroke(20, 44, 170, 31, pal::kBorder, 0.3),
      text("HOW TO READ THIS PAGE", 25, 66, 7, B, pal::kMuted),
      text("HR is heart rate. R-R is the time between heartbeats. Motion is a relative sensor "
           "value.",
           25, 58, 8, R, pal::kInk),
      text("Spread shows variability only when more than one snapshot contributed to a stage.", 25,
           51, 8, R, pal::kMuted),
  };
  const auto footer = footer_calls("2 / 2");
  // The exact total proves that the page holds nothing beyond frame, body and footer, and it keeps
  // the indexing below in range.
  ASSERT_EQ(calls.size(), 5 + body.size() + footer.size());
  // The body starts at index 5, right behind the frame calls.
  for (std::size_t i = 0; i < body.size(); ++i) expect_call(calls[5 + i], body[i]);
  for (std::size_t i = 0; i < footer.size(); ++i)
    expect_call(calls[5 + body.size() + i], footer[i]);
}

TEST(PhaseReportDrawing, NoStagesIsOnePage) {
  const auto pages = record_pages(empty_report());
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(RecordingDocument::layers, std::vector<std::string>{"page-1"});
  const auto& layer = *pages[0];
  expect_run(layer.calls, {text("0 STAGES", 105, 241.8, 6.3, B, pal::kBody)});
  // The panel, its message and the next heading follow each other directly, so no strip markers
  // are drawn for an empty report.
  expect_run(layer.calls, {fill(20, 190, 170, 25, pal::kPanel),
                           text("No recorded stage snapshots are available for this session.", 25,
                                201, 9, R, pal::kMuted),
                           text("Your recorded signals", 20, 181, 14, B, pal::kInk)});
  // The three chart tops. The message stands 22 below each: 142, 100 and 58.
  for (double t : {164.0, 122.0, 80.0})
    expect_run(layer.calls, {text("No recorded value", 25, t - 22, 9, R, pal::kMuted)});
  const auto texts = layer.texts();
  // The runs above show that each chart has the message; the count shows that it appears nowhere
  // else.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "No recorded value"), 3);
  EXPECT_EQ(texts.back(), "1 / 1");
  // With nothing to plot, even the guide and base lines are left out.
  for (const auto& c : layer.calls) EXPECT_NE(c.kind, Call::Line);
}

// A report of one stage read "1 STAGES".
TEST(PhaseReportDrawing, TheStageCountFollowsTheNumber) {
  struct Case {
    std::size_t stages;
    const char* label;
  };
  // 1 is the one count that takes the singular; 0 reads as a plural.
  for (const auto& c :
       {Case{0, "0 STAGES"}, Case{1, "1 STAGE"}, Case{2, "2 STAGES"}, Case{7, "7 STAGES"}}) {
    auto report = seven_stage_report();
    // Cuts the seven-stage report to the wanted length, keeping its first stages.
    report.stages.resize(c.stages);
    const auto pages = record_pages(report);
    ASSERT_FALSE(pages.empty());
    expect_run(pages[0]->calls, {text(c.label, 105, 241.8, 6.3, B, pal::kBody)});
  }
}

TEST(PhaseReportDrawing, SevenStages) {
  const auto report = seven_stage_report();
  const auto pages = record_pages(report);
  ASSERT_EQ(pages.size(), 2u);
  const auto& p1 = pages[0]->calls;
  expect_run(p1, {text("7 STAGES", 105, 241.8, 6.3, B, pal::kBody)});
  // Six strip markers at 22 + i * 166 / 5, colours cycling.
  const Rgb cycle[3] = {pal::kHeartGreen, pal::kIntervalCyan, pal::kMotionViolet};
  // Six labels for seven stages: the seventh has no known name, so it gets neither a strip marker
  // here nor a table row on page 2.
  const char* labels[6] = {"Preparation", "Anticipation", "Active",
                           "Recovery",    "Cooldown",     "Offboarding"};
  // Markers are recognised by their lower edge at 203; the count makes sure that no seventh one is
  // drawn.
  int markers = 0;
  for (const auto& c : p1)
    if (c.kind == Call::Fill && c.v[1] == 203) ++markers;
  EXPECT_EQ(markers, 6);
  for (int i = 0; i < 6; ++i) {
    const double x = 22 + i * (166.0 / 5);
    // The label's shift grows with its length but stops at 12 bytes. For i = 1 the marker is at 22
    // + 33.2 = 55.2, and "Anticipation" starts 13.2 further left, at 42.
    const double len = std::min<double>(std::string_view(labels[i]).size(), 12);
    expect_run(p1, {fill(x - 1.5, 203, 3, 8, cycle[i % 3]),
                    text(labels[i], std::clamp(x - 1.1 * len, 12.0, 181.0), 195, 6.2, B, pal::kInk),
                    text("recorded", std::clamp(x - 6, 12.0, 181.0), 190, 5.8, R, pal::kMuted)});
  }
  // Heart rate: preparation's 0 is left out; active and recovery share 80, the later is named.
  const auto hr = chart_calls(report.stages, 0, 164);
  expect_run(hr, {text("66-80 bpm  |  highest at Recovery", 88, 157, 7, R, pal::kMuted)});
  // Points are spaced by stage position over 155 mm, from 28 to 183. A stage without a value still
  // takes up its place, so the others do not shift.
  const auto x_of = [](int i) { return 28 + 155.0 * i / 6; };
  int segments = 0, axis = 0;
  for (const auto& c : hr) {
    // Width 1.2 singles out the data line; the guide and base lines are 0.25 and 0.35 wide.
    if (c.kind == Call::Line && c.width == 1.2) {
      if (segments == 0) {
        EXPECT_NEAR(c.v[0], x_of(1), 1e-9);  // starts at anticipation
      }
      ++segments;
    }
    // Size 4.8 is used by the axis labels, which are expected in stage order with each one 2.5
    // left of its point.
    if (c.kind == Call::Text && c.width == 4.8) {
      EXPECT_NEAR(c.v[0], x_of(axis) - 2.5, 1e-9);
      ++axis;
    }
  }
  // Seven stages less the one without a heart rate leave six points, hence five segments, while
  // all seven axis labels remain.
  EXPECT_EQ(segments, 5);
  EXPECT_EQ(axis, 7);
  expect_run(hr, {text("PRE", x_of(0) - 2.5, 131, 4.8, B, pal::kMuted)});
  expect_run(hr, {text("ZET", x_of(6) - 2.5, 131, 4.8, B, pal::kMuted)});
  // Motion plots preparation's 0.
  const auto motion = chart_calls(report.stages, 2, 80);
  // Zero is the lowest motion value, so its marker is centred on the base line at 80 - 28 = 52,
  // with the value label 3 above it.
  expect_run(motion, {fill(x_of(0) - 1.5, 52 - 1.5, 3, 3, pal::kMotionViolet),
                      text("0.0", 28, 55, 6, R, pal::kInk)});
  // Page 2: six rows; the unknown seventh stage has none. Cooldown's two snapshots give the
  // only spread line.
  const auto& p2 = *pages[1];
  const auto texts = p2.texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Zeta extra"), 0);
  for (int r = 0; r < 6; ++r) {
    // The lower edge of row r: 206, 181, 156 and so on down to 81 for the sixth row.
    const double y0 = 206 - 25 * r;
    EXPECT_NE(p2.find_text(labels[r]), nullptr);
    expect_run(p2.calls, {text(labels[r], 22, y0 + 15, 8, B, pal::kInk)});
  }
  int shaded = 0;
  // A filled box of 170 by 25 is a row background. Every second row has one, starting with the
  // first, so the lower edges are 206, 156 and 106.
  for (const auto& c : p2.calls)
    if (c.kind == Call::Fill && c.v[2] == 170 && c.v[3] == 25) {
      EXPECT_TRUE(c.v[1] == 206 || c.v[1] == 156 || c.v[1] == 106) << c.v[1];
      ++shaded;
    }
  EXPECT_EQ(shaded, 3);
  // Cooldown is row 4, whose lower edge is 206 - 100 = 106. A spread of zero is still printed,
  // because the line depends on the number of snapshots and not on the size of the spread.
  expect_run(p2.calls, {text("spread: +/-0.0   +/-10   +/-0.1", 91, 106 + 7, 6.2, R, pal::kMuted)});
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& t) { return t.starts_with("spread: "); }),
            1);
}

TEST(PhaseReportDrawing, ChartEdgeCases) {
  // One stage: the middle of the plot, the flat range on the middle guide.
  {
    // A lone point sits at 28 + 155 / 2 = 105.5, so its 3 mm marker starts at 104 and its value
    // label at 102.5. A flat range has no height to scale by and is placed on the middle guide at
    // 144.
    const auto calls = chart_calls({stage("x", 72)}, 0, 164);
    expect_run(
        calls,
        {text("72 bpm throughout", 88, 157, 7, R, pal::kMuted),
         line(28, 144, 183, 144, pal::kBand, 0.25), line(28, 136, 183, 136, pal::kBorder, 0.35),
         fill(104, 142.5, 3, 3, pal::kHeartGreen), text("72", 102.5, 147, 6, R, pal::kInk),
         text("X", 103, 131, 4.8, B, pal::kMuted)});
  }
  // Values equal within the epsilon are flat; a point at the top has its label at t - 9.
  {
    // The sum differs from 0.3 in its last bits, so an exact comparison would call this a range
    // and not a constant value.
    const double v = 0.1 + 0.2;  // 0.30000000000000004
    const auto calls = chart_calls({stage("a", 60, 800, 0.3), stage("b", 80, 800, v)}, 2, 80);
    expect_run(calls, {text("0.3 relative units throughout", 88, 73, 7, R, pal::kMuted)});
    // The second stage is the highest, at 164 - 12 = 152; its label is 3 above that and starts at
    // 177, which keeps it inside the right edge of the plot.
    const auto hr = chart_calls({stage("a", 60), stage("b", 80)}, 0, 164);
    expect_run(hr,
               {fill(181.5, 150.5, 3, 3, pal::kHeartGreen), text("80", 177, 155, 6, R, pal::kInk)});
  }
  // Heart rate all 0: no value; motion still plots the zeros. Negative zero counts as 0.
  {
    // The same zeros serve two metrics: for heart rate 0 means no value, for motion it is a real
    // reading. The -0.0 must not turn into a "-0.0" in the caption.
    const std::vector<PhaseStageSummary> zeros = {stage("a", 0, 0, -0.0), stage("b", 0, 0, 0)};
    const auto hr = chart_calls(zeros, 0, 164);
    // Box fill, box outline, title and message are the whole chart; no guide lines and no axis
    // labels follow.
    ASSERT_EQ(hr.size(), 4u);
    expect_call(hr[3], text("No recorded value", 25, 142, 9, R, pal::kMuted));
    const auto motion = chart_calls(zeros, 2, 80);
    expect_run(motion, {text("0.0 relative units throughout", 88, 73, 7, R, pal::kMuted)});
  }
  // Six stages, the third without heart rate (and one NaN, one infinite): the line joins its
  // neighbours directly; every axis label is written.
  {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Only s0, s1 and s3 can be plotted: the zero, the NaN and the infinity are all passed over.
    const auto hr = chart_calls({stage("s0", 60), stage("s1", 70), stage("s2", 0), stage("s3", 80),
                                 stage("s4", nan), stage("s5", inf)},
                                0, 164);
    // The pointers refer to elements of hr, which must not change while they are in use.
    std::vector<const Call*> segs;
    int axis = 0;
    for (const auto& c : hr) {
      if (c.kind == Call::Line && c.width == 1.2) segs.push_back(&c);
      if (c.kind == Call::Text && c.width == 4.8) ++axis;
    }
    ASSERT_EQ(segs.size(), 2u);
    // The second segment runs from s1 at 28 + 31 = 59 straight to s3 at 28 + 93 = 121, across the
    // gap that s2 leaves.
    EXPECT_NEAR(segs[1]->v[0], 28 + 155.0 / 5, 1e-9);
    EXPECT_NEAR(segs[1]->v[2], 28 + 155.0 * 3 / 5, 1e-9);
    EXPECT_EQ(axis, 6);
    // The range ends at 80, so neither the infinity nor the NaN gets into the minimum, the maximum
    // or the name of the highest stage.
    expect_run(hr, {text("60-80 bpm  |  highest at S3", 88, 157, 7, R, pal::kMuted)});
  }
  // Ties name the last stage reaching the top.
  {
    // Active and recovery both reach 80; the caption names recovery, the later of the two.
    const auto hr =
        chart_calls({stage("preparation", 60), stage("active", 80), stage("recovery", 80)}, 0, 164);
    expect_run(hr, {text("60-80 bpm  |  highest at Recovery", 88, 157, 7, R, pal::kMuted)});
  }
}

TEST(PhaseReportDrawing, StripLabelLengthsAreBytesCappedAtTwelve) {
  // Starts from a report without buckets and sets the summaries directly, so the names reach the
  // drawing code exactly as written here.
  PhaseReport r = report_of(1, 1, {});
  r.stages = {stage("a", 60), stage("anticipation", 60), stage("\xC3\xA9t\xC3\xA9", 60),
              stage("a_very_long_stage_name", 60)};
  const auto pages = record_pages(r);
  // Four stages leave three gaps, so the markers stand at 22, 77.33, 132.67 and 188.
  const double step = 166.0 / 3;
  // One byte shifts the label by 1.1, to 20.9, which is above the lower limit of 12 and so is not
  // clamped.
  expect_run(pages[0]->calls, {text("A", 20.9, 195, 6.2, B, pal::kInk)});
  expect_run(pages[0]->calls, {text("Anticipation", 22 + step - 13.2, 195, 6.2, B, pal::kInk)});
  // "été" is five bytes.
  expect_run(pages[0]->calls,
             {text("\xC3\xA9t\xC3\xA9", 22 + 2 * step - 5.5, 195, 6.2, B, pal::kInk)});
  // The name has 22 bytes, but the shift stops at 12 × 1.1 = 13.2. That gives 174.8, below the
  // upper limit of 181, so it is the cap and not the clamp that decides here.
  expect_run(pages[0]->calls, {text("A very long stage name", 188 - 13.2, 195, 6.2, B, pal::kInk)});
}

TEST(PhaseReportDrawing, IdentifiersAreTheParsedIntegers) {
  // A negative session and a zero device are unusual but valid integers: the sign must be printed
  // and 0 must not be treated as missing.
  const auto pages = record_pages(report_of(-7, 0, {}));
  EXPECT_EQ(RecordingDocument::steps.front(), "document Session -7 / Device 0");
  EXPECT_NE(pages[0]->find_text("SESSION -7"), nullptr);
  EXPECT_NE(pages[0]->find_text("DEVICE 0"), nullptr);
}

}  // namespace
