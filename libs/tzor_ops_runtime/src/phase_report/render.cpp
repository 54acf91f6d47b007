// The report document: fonts, pages and serialisation through the drawing seam, with the PDF
// writer behind it.
#include <utility>

#include "phase_report/drawing.hpp"
#include "phase_report/pdf_writer.hpp"
#include "tzor/base/log.hpp"

namespace tzor::ops_runtime::phase_report {

namespace {

// 72 points per inch divided by 25.4 mm per inch: a 210 mm width comes to about 595.276 points.
constexpr float kPointsPerMm = 2.834646f;
// A4 in points, as the page size is given.
constexpr std::string_view kA4Width = "595.2756";
constexpr std::string_view kA4Height = "841.8898";

float pt(double mm) {
  // The value is narrowed to float before multiplying; doing it in double could change the last
  // decimal written to the file.
  return static_cast<float>(mm) * kPointsPerMm;
}

// Translates millimetre coordinates into page operators. Each call sets the colour, and for
// strokes the width, that it needs, so no drawing depends on what an earlier one left behind. It
// owns neither the page nor the fonts, and both must outlive it.
class PdfLayer final : public Layer {
 public:
  PdfLayer(pdf::Page& page, const pdf::FontRef* fonts) : page_(page), fonts_(fonts) {}

  void fill_rect(double x, double y, double w, double h, Rgb fill) override {
    page_.set_fill_rgb(fill.r, fill.g, fill.b);
    page_.fill_rect(pt(x), pt(y), pt(w), pt(h));
  }
  void stroke_rect(double x, double y, double w, double h, Rgb outline, double width) override {
    page_.set_stroke_rgb(outline.r, outline.g, outline.b);
    // Line widths, like text sizes below, skip pt() and so are already in points.
    page_.set_line_width(static_cast<float>(width));
    page_.stroke_rect(pt(x), pt(y), pt(w), pt(h));
  }
  void stroke_line(double x1, double y1, double x2, double y2, Rgb outline, double width) override {
    page_.set_stroke_rgb(outline.r, outline.g, outline.b);
    page_.set_line_width(static_cast<float>(width));
    page_.stroke_line(pt(x1), pt(y1), pt(x2), pt(y2));
  }
  void text(std::string_view text, double size, double x, double y, Font font,
            Rgb colour) override {
    // PDF paints text with the fill colour, not the stroke colour.
    page_.set_fill_rgb(colour.r, colour.g, colour.b);
    page_.text(fonts_[font == Font::Bold ? 1 : 0], static_cast<float>(size), pt(x), pt(y), text);
  }

 private:
  pdf::Page& page_;
  const pdf::FontRef* fonts_;
};

// Owns the document and its layers. The layers point into fonts_ and doc_, so the object must stay
// at one address, as it does behind the unique_ptr from make_pdf_document.
class PdfTarget final : public DocumentTarget {
 public:
  explicit PdfTarget(std::string_view title) : doc_(title) {
    // The first page exists before any font is added. That works because the layer keeps a pointer
    // to the fonts_ array and reads it only when text is drawn.
    layers_.push_back(
        std::make_unique<PdfLayer>(doc_.add_page(kA4Width, kA4Height, "page-1"), fonts_));
  }

  std::expected<void, std::string> add_font(Font font) override {
    // The slot depends on the weight, not on the order of calls: 0 is regular and 1 is bold,
    // matching the lookup in PdfLayer::text.
    fonts_[font == Font::Bold ? 1 : 0] = doc_.add_builtin_font(
        font == Font::Bold ? pdf::BuiltinFont::HelveticaBold : pdf::BuiltinFont::Helvetica);
    return {};
  }
  Layer& first_page() override { return *layers_.front(); }
  Layer& add_page(std::string_view layer) override {
    layers_.push_back(
        std::make_unique<PdfLayer>(doc_.add_page(kA4Width, kA4Height, layer), fonts_));
    return *layers_.back();
  }
  std::expected<std::vector<std::uint8_t>, std::string> save_to_bytes() override {
    return doc_.save_to_bytes();
  }

 private:
  pdf::Document doc_;
  pdf::FontRef fonts_[2];
  std::vector<std::unique_ptr<PdfLayer>> layers_;
};

std::unexpected<PhaseReportError> fail(std::string message) {
  auto error = PhaseReportError::pdf(std::move(message));
  log_phase_report_failure(error);
  return std::unexpected(std::move(error));
}

}  // namespace

std::unique_ptr<DocumentTarget> make_pdf_document(std::string_view title) {
  return std::make_unique<PdfTarget>(title);
}

std::expected<std::vector<std::uint8_t>, PhaseReportError> render_phase_report(
    const PhaseReport& report, DocumentFactory factory) {
  const std::string title = "Session " + std::to_string(report.session_id) + " / Device " +
                            std::to_string(report.device_id);
  auto doc = factory(title);
  // Both fonts go in before any drawing, since text drawn earlier would use an unset slot.
  if (auto r = doc->add_font(Font::Regular); !r) return fail("add font: " + r.error());
  if (auto r = doc->add_font(Font::Bold); !r) return fail("add bold font: " + r.error());
  draw_page_one(doc->first_page(), report);
  // A report without stages has one page only.
  if (!report.stages.empty()) draw_page_two(doc->add_page("page-2"), report);
  auto bytes = doc->save_to_bytes();
  if (!bytes) return fail("save_to_bytes: " + bytes.error());
  base::log::info("phase_report.export", "phase_report.export",
                  {{"session_id", report.session_id},
                   {"device_id", report.device_id},
                   {"byte_size", static_cast<std::uint64_t>(bytes->size())}});
  // Moves the buffer into the result, whose error type differs from that of bytes, without copying
  // the file.
  return std::move(*bytes);
}

std::expected<std::vector<std::uint8_t>, PhaseReportError> render_phase_report_pdf(
    const PhaseReport& report) {
  return render_phase_report(report, &make_pdf_document);
}

}  // namespace tzor::ops_runtime::phase_report
