#pragma once
// The report's drawing vocabulary in millimetres (origin bottom-left, y up), the palette, the
// metric chart panel and the two pages. The PDF page is one implementation of the layer; tests
// record the calls with another.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/ops_runtime/phase_report.hpp"

namespace tzor::ops_runtime::phase_report {

struct Rgb {
  float r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

namespace palette {
inline constexpr Rgb kInk{0.06f, 0.11f, 0.18f};
inline constexpr Rgb kBody{0.22f, 0.29f, 0.38f};
inline constexpr Rgb kMuted{0.39f, 0.46f, 0.56f};
inline constexpr Rgb kBand{0.91f, 0.96f, 0.98f};
inline constexpr Rgb kPanel{0.96f, 0.98f, 0.99f};
inline constexpr Rgb kBorder{0.78f, 0.84f, 0.89f};
inline constexpr Rgb kHeartGreen{0.08f, 0.72f, 0.43f};
inline constexpr Rgb kIntervalCyan{0.08f, 0.72f, 0.84f};
inline constexpr Rgb kMotionViolet{0.52f, 0.31f, 0.91f};
inline constexpr Rgb kIntervalTeal{0.02f, 0.52f, 0.65f};
inline constexpr Rgb kWhite{1.0f, 1.0f, 1.0f};
}  // namespace palette

enum class Font { Regular, Bold };

// Positions and sizes in mm; line widths and font sizes in points.
class Layer {
 public:
  virtual ~Layer() = default;
  virtual void fill_rect(double x, double y, double w, double h, Rgb fill) = 0;
  virtual void stroke_rect(double x, double y, double w, double h, Rgb outline, double width) = 0;
  virtual void stroke_line(double x1, double y1, double x2, double y2, Rgb outline,
                           double width) = 0;
  // Baseline start at (x, y), in `colour` as the fill colour.
  virtual void text(std::string_view text, double size, double x, double y, Font font,
                    Rgb colour) = 0;
};

// The steps of a document that can fail carry the underlying text.
class DocumentTarget {
 public:
  virtual ~DocumentTarget() = default;
  // Regular first, then bold, before any page is drawn.
  virtual std::expected<void, std::string> add_font(Font font) = 0;
  // The first page is created with the document; later pages through here.
  virtual Layer& first_page() = 0;
  virtual Layer& add_page(std::string_view layer) = 0;
  virtual std::expected<std::vector<std::uint8_t>, std::string> save_to_bytes() = 0;
};

// A document titled `title` whose first page has the layer "page-1".
using DocumentFactory = std::unique_ptr<DocumentTarget> (*)(std::string_view title);

// The PDF implementation.
std::unique_ptr<DocumentTarget> make_pdf_document(std::string_view title);

void draw_label_box(Layer& layer, double x, double width, std::string_view text);
void draw_metric_chart(Layer& layer, const std::vector<PhaseStageSummary>& stages, int metric,
                       double top);
void draw_page_one(Layer& layer, const PhaseReport& report);
void draw_page_two(Layer& layer, const PhaseReport& report);

// render_phase_report_pdf with the document made by `factory`.
std::expected<std::vector<std::uint8_t>, PhaseReportError> render_phase_report(
    const PhaseReport& report, DocumentFactory factory);

}  // namespace tzor::ops_runtime::phase_report
