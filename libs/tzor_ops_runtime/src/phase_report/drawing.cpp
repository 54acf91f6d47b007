// The report's two pages and its chart panel, drawn through the millimetre layer.
#include "phase_report/drawing.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "phase_report/text.hpp"

namespace tzor::ops_runtime::phase_report {

namespace {

using namespace palette;

// Lays out the report's two pages as a sequence of calls on a Layer, at fixed millimetre positions
// with y growing upward. Page one combines the frame, identifier boxes, a strip of stage markers
// and three metric charts; page two prints the same summaries as a table. Panels are filled before
// the text that sits on them, so the order of calls matters. No state is kept between calls: each
// function works from the summaries it is given, in the order they arrive.
struct Metric {
  std::string_view title;
  std::string_view unit;
  Rgb colour;
  int decimals;
  double PhaseStageSummary::*field;
  bool zero_counts;  // motion plots 0; heart rate and R-R take 0 as "no value"
};

// The position in this array is the `metric` argument of draw_metric_chart, so reordering the
// entries changes which chart page one draws in each slot.
constexpr Metric kMetrics[3] = {
    {"HEART RATE", "bpm", kHeartGreen, 0, &PhaseStageSummary::mean_hr, false},
    {"R-R INTERVAL", "ms", kIntervalCyan, 0, &PhaseStageSummary::mean_rr, false},
    {"MOTION", "relative units", kMotionViolet, 1, &PhaseStageSummary::mean_motion, true},
};

bool plotted(const Metric& m, double v) {
  // NaN and infinities must go first, since one infinite value would ruin the chart's scale. After
  // that a mean of 0 is dropped for heart rate and R-R but kept for motion.
  if (!std::isfinite(v)) return false;
  return m.zero_counts ? v >= 0.0 : v > 0.0;
}

void draw_footer(Layer& layer, int page, int pages) {
  layer.text("PARTICIPANT SUMMARY  |  GENERATED ON DEMAND", 6.5, 20, 7, Font::Regular, kMuted);
  layer.text(std::to_string(page) + " / " + std::to_string(pages), 6.5, 180, 7, Font::Regular,
             kMuted);
}

void draw_frame(Layer& layer) {
  layer.fill_rect(0, 288, 210, 9, kBand);
  layer.fill_rect(20, 274, 3, 6, kHeartGreen);
  layer.fill_rect(24.5, 274, 3, 10, kIntervalCyan);
  layer.fill_rect(29, 274, 3, 4, kMotionViolet);
  layer.text("TZOR STUDIO", 8, 36, 276, Font::Bold, kInk);
}

// An empty report counts as a single page, so its footer reads "1 / 1".
int page_count(const PhaseReport& report) {
  return report.stages.empty() ? 1 : 2;
}

void draw_stage_strip(Layer& layer, const std::vector<PhaseStageSummary>& stages) {
  // The strip has room for the first six stages; the stage count box on page one still shows the
  // full number.
  const std::size_t w = std::min<std::size_t>(stages.size(), 6);
  if (w == 0) {
    layer.fill_rect(20, 190, 170, 25, kPanel);
    layer.text("No recorded stage snapshots are available for this session.", 9, 25, 201,
               Font::Regular, kMuted);
    return;
  }
  layer.fill_rect(22, 206, 166, 2, kBand);
  // A single stage gets step 0, which avoids dividing by zero and puts its marker at x = 22. Three
  // stages give a step of 83, with markers at 22, 105 and 188.
  const double step = w == 1 ? 0.0 : 166.0 / static_cast<double>(w - 1);
  constexpr Rgb kMarkers[3] = {kHeartGreen, kIntervalCyan, kMotionViolet};
  for (std::size_t i = 0; i < w; ++i) {
    const double x = 22 + static_cast<double>(i) * step;
    layer.fill_rect(x - 1.5, 203, 3, 8, kMarkers[i % 3]);
    const std::string label = stage_label(stages[i].stage);
    // Centres the label by estimate: 1.1 mm per byte approximates half the text width, counted up
    // to 12 bytes. Eight bytes at x = 105 start at 96.2. The clamp keeps the outer labels on the
    // page: twelve bytes at x = 22 would start at 8.8 and are moved to 12.
    const double len = static_cast<double>(std::min<std::size_t>(label.size(), 12));
    layer.text(label, 6.2, std::clamp(x - 1.1 * len, 12.0, 181.0), 195, Font::Bold, kInk);
    layer.text("recorded", 5.8, std::clamp(x - 6, 12.0, 181.0), 190, Font::Regular, kMuted);
  }
}

}  // namespace

void draw_label_box(Layer& layer, double x, double width, std::string_view text) {
  layer.fill_rect(x, 239, width, 8, kPanel);
  layer.stroke_rect(x, 239, width, 8, kBorder, 0.25);
  layer.text(text, 6.3, x + 3, 241.8, Font::Bold, kBody);
}

// `t` is the panel's top edge, and everything inside is placed downward from it. `metric` indexes
// kMetrics without a check, so it must be 0, 1 or 2.
void draw_metric_chart(Layer& layer, const std::vector<PhaseStageSummary>& stages, int metric,
                       double t) {
  const Metric& m = kMetrics[metric];
  layer.fill_rect(20, t - 35, 170, 35, kPanel);
  layer.stroke_rect(20, t - 35, 170, 35, kBorder, 0.25);
  layer.text(m.title, 7, 25, t - 7, Font::Bold, kMuted);

  // Keeps the index into `stages`, not into `kept`, so a point stays above its own stage label
  // when earlier stages have no value.
  struct Point {
    std::size_t i;
    double v;
  };
  std::vector<Point> kept;
  for (std::size_t i = 0; i < stages.size(); ++i) {
    const double v = stages[i].*m.field;
    if (plotted(m, v)) kept.push_back({i, v});
  }
  if (kept.empty()) {
    layer.text("No recorded value", 9, 25, t - 22, Font::Regular, kMuted);
    return;
  }

  double lo = kept.front().v, hi = kept.front().v;
  std::size_t highest = kept.front().i;
  for (const Point& p : kept) {
    lo = std::min(lo, p.v);
    if (p.v >= hi) {  // ties name the last stage reaching the top
      hi = p.v;
      highest = p.i;
    }
  }
  // Also true for a single kept point, where lo and hi are the same value.
  const bool flat = hi - lo < std::numeric_limits<double>::epsilon();
  std::string range;
  if (flat) {
    range = format_fixed(hi, m.decimals) + " " + std::string(m.unit) + " throughout";
  } else {
    range = format_fixed(lo, m.decimals) + "-" + format_fixed(hi, m.decimals) + " " +
            std::string(m.unit) + "  |  highest at " + stage_label(stages[highest].stage);
  }
  layer.text(range, 7, 88, t - 7, Font::Regular, kMuted);

  const double b = t - 28, u = t - 12, mid = (b + u) / 2;
  layer.stroke_line(28, mid, 183, mid, kBand, 0.25);
  layer.stroke_line(28, b, 183, b, kBorder, 0.35);

  // Equal values would make y_of divide by zero, so the range is widened by 1 each way. With every
  // value at 72 it becomes 71 to 73, and the line runs along the middle of the plot.
  const double low = flat ? lo - 1 : lo;
  const double high = flat ? hi + 1 : hi;
  const std::size_t n = stages.size();
  // One stage sits at the centre of the 28 to 183 axis; three stages fall at 28, 105.5 and 183.
  const auto x_of = [n](std::size_t i) {
    return n == 1 ? 105.5 : 28 + 155 * static_cast<double>(i) / static_cast<double>(n - 1);
  };
  // Maps low to the baseline b and high to u. With t = 164, b is 136 and u is 152, so 65 in a
  // range of 60 to 80 lands at 140.
  const auto y_of = [&](double v) { return b + (u - b) * (v - low) / (high - low); };

  // Joins neighbouring kept points, so the line passes straight over a stage without a value.
  for (std::size_t k = 1; k < kept.size(); ++k)
    layer.stroke_line(x_of(kept[k - 1].i), y_of(kept[k - 1].v), x_of(kept[k].i), y_of(kept[k].v),
                      m.colour, 1.2);
  for (const Point& p : kept) {
    const double x = x_of(p.i), y = y_of(p.v);
    layer.fill_rect(x - 1.5, y - 1.5, 3, 3, m.colour);
    // A point at the top of the range lies at t - 12, which puts its number at t - 9, just below
    // the title row. The x clamp holds the numbers of the first and last stages within the plot.
    layer.text(format_fixed(p.v, m.decimals), 6, std::clamp(x - 3, 28.0, 177.0),
               std::min(y + 3, t - 9), Font::Regular, kInk);
  }
  // Stages without a plotted value are labelled too, which makes the gap visible.
  for (std::size_t i = 0; i < n; ++i)
    layer.text(axis_label(stages[i].stage), 4.8, x_of(i) - 2.5, b - 5, Font::Bold, kMuted);
}

void draw_page_one(Layer& layer, const PhaseReport& report) {
  draw_frame(layer);
  layer.text("Your session, at a glance", 17.5, 20, 263, Font::Bold, kInk);
  layer.text("A visual record of the signals captured as you moved through the experiment.", 9.5,
             20, 253, Font::Regular, kBody);
  draw_label_box(layer, 20, 45, "SESSION " + std::to_string(report.session_id));
  draw_label_box(layer, 68, 31, "DEVICE " + std::to_string(report.device_id));
  const auto stage_count = report.stages.size();
  draw_label_box(layer, 102, 34,
                 std::to_string(stage_count) + (stage_count == 1 ? " STAGE" : " STAGES"));
  layer.text("Generated " + format_generated_at(report.generated_at_ms), 7, 140, 243, Font::Regular,
             kMuted);
  layer.text("Your session journey", 13, 20, 224, Font::Bold, kInk);
  draw_stage_strip(layer, report.stages);
  layer.text("Your recorded signals", 14, 20, 181, Font::Bold, kInk);
  layer.text(
      "Each point is the snapshot saved when a stage ended. The three scales are independent.", 8.5,
      20, 174, Font::Regular, kMuted);
  // Tops are 42 mm apart and panels 35 mm high, leaving 7 mm between charts. The last panel ends
  // at 45, above the notice box that reaches up to 31.
  draw_metric_chart(layer, report.stages, 0, 164);
  draw_metric_chart(layer, report.stages, 1, 122);
  draw_metric_chart(layer, report.stages, 2, 80);
  layer.fill_rect(20, 15, 170, 16, kPanel);
  layer.stroke_rect(20, 15, 170, 16, kBorder, 0.3);
  layer.text("A participation record - not medical feedback, a diagnosis, or a wellbeing score.",
             7.5, 25, 24, Font::Bold, kInk);
  layer.text("Questions about this study or your data can be directed to your study team.", 7, 25,
             18.5, Font::Regular, kMuted);
  draw_footer(layer, 1, page_count(report));
}

void draw_page_two(Layer& layer, const PhaseReport& report) {
  draw_frame(layer);
  layer.text("The numbers behind the picture", 19, 20, 262, Font::Bold, kInk);
  layer.text("Recorded stage snapshots for authorised study review. Values are descriptive only.",
             9, 20, 252, Font::Regular, kMuted);
  layer.fill_rect(20, 231, 170, 12, kInk);
  layer.text("STAGE", 7, 22, 235, Font::Bold, kWhite);
  layer.text("SNAPSHOTS", 7, 67, 235, Font::Bold, kWhite);
  layer.text("HR (BPM)", 7, 90, 235, Font::Bold, kWhite);
  layer.text("R-R (MS)", 7, 121, 235, Font::Bold, kWhite);
  layer.text("MOTION", 7, 153, 235, Font::Bold, kWhite);
  // Six rows of 25 mm end at y = 81, just above the explanation box whose top is at 75; a seventh
  // row would run into it.
  const std::size_t rows = std::min<std::size_t>(report.stages.size(), 6);
  for (std::size_t r = 0; r < rows; ++r) {
    const PhaseStageSummary& s = report.stages[r];
    // y0 is the row's bottom edge: the first row spans 206 to 231, directly under the header bar.
    const double y0 = 231 - 25 * static_cast<double>(r + 1);
    if (r % 2 == 0) layer.fill_rect(20, y0, 170, 25, kPanel);
    const double base = y0 + 15;
    layer.text(stage_label(s.stage), 8, 22, base, Font::Bold, kInk);
    layer.text(std::to_string(s.count), 8, 68, base, Font::Regular, kInk);
    // Means are printed without the plotted() test, so a heart rate of 0 appears as a number here
    // while the chart leaves it out.
    layer.text(format_fixed(s.mean_hr, 1), 8, 91, base, Font::Regular, kHeartGreen);
    layer.text(format_fixed(s.mean_rr, 0), 8, 122, base, Font::Regular, kIntervalTeal);
    layer.text(format_fixed(s.mean_motion, 1), 8, 154, base, Font::Regular, kMotionViolet);
    // Matches summarize_bucket, which computes spreads only from two snapshots upward.
    if (s.count > 1) {
      layer.text("spread: +/-" + format_fixed(s.spread_hr, 1) + "   +/-" +
                     format_fixed(s.spread_rr, 0) + "   +/-" + format_fixed(s.spread_motion, 1),
                 6.2, 91, y0 + 7, Font::Regular, kMuted);
    }
  }
  layer.fill_rect(20, 44, 170, 31, kPanel);
  layer.stroke_rect(20, 44, 170, 31, kBorder, 0.3);
  layer.text("HOW TO READ THIS PAGE", 7, 25, 66, Font::Bold, kMuted);
  layer.text(
      "HR is heart rate. R-R is the time between heartbeats. Motion is a relative sensor value.", 8,
      25, 58, Font::Regular, kInk);
  layer.text("Spread shows variability only when more than one snapshot contributed to a stage.", 8,
             25, 51, Font::Regular, kMuted);
  draw_footer(layer, 2, page_count(report));
}

}  // namespace tzor::ops_runtime::phase_report
