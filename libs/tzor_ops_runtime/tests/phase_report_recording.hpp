/*
 * Stands in for the real PDF output so that tests can inspect what the report renderer draws and
 * in which order it works. The renderer receives RecordingDocument::make as its factory and builds
 * the document itself, so settings and results pass through static members that one run shares
 * with the next. Drawing calls collect in one RecordingLayer per page, and the document's
 * destructor hands those layers to whatever vector pages points at. Call reset() before a run, and
 * set any failure after it, because reset() clears the failures too.
 */
#pragma once
// A drawing layer and document that record every call in millimetres, and a document whose
// steps can be made to fail.

#include <memory>
#include <string>
#include <vector>

#include "phase_report/drawing.hpp"

namespace phase_report_recording {

using namespace tzor::ops_runtime::phase_report;

// One record type for the four drawing calls, so a layer keeps shapes and text in a single list in
// drawing order.
struct Call {
  enum Kind { Fill, Stroke, Line, Text } kind;
  double v[4] = {0, 0, 0, 0};  // rect x y w h; line x1 y1 x2 y2; text x y
  Rgb colour;
  double width = 0;  // stroke width or text size
  Font font = Font::Regular;
  std::string text;
};

class RecordingLayer final : public Layer {
 public:
  std::vector<Call> calls;

  void fill_rect(double x, double y, double w, double h, Rgb fill) override {
    calls.push_back({Call::Fill, {x, y, w, h}, fill, 0, Font::Regular, {}});
  }
  void stroke_rect(double x, double y, double w, double h, Rgb c, double width) override {
    calls.push_back({Call::Stroke, {x, y, w, h}, c, width, Font::Regular, {}});
  }
  void stroke_line(double x1, double y1, double x2, double y2, Rgb c, double width) override {
    calls.push_back({Call::Line, {x1, y1, x2, y2}, c, width, Font::Regular, {}});
  }
  void text(std::string_view t, double size, double x, double y, Font font, Rgb c) override {
    // The text is copied, since the view need not outlive the call.
    calls.push_back({Call::Text, {x, y, 0, 0}, c, size, font, std::string(t)});
  }

  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& c : calls)
      if (c.kind == Call::Text) out.push_back(c.text);
    return out;
  }
  // Returns the first match in drawing order, or null. The pointer goes into calls, so a further
  // drawing call can invalidate it.
  const Call* find_text(std::string_view t) const {
    for (const auto& c : calls)
      if (c.kind == Call::Text && c.text == t) return &c;
    return nullptr;
  }
};

// Which step fails, with the underlying text.
struct Failures {
  bool regular = false, bold = false, save = false;
};

struct RecordingDocument final : public DocumentTarget {
  static inline Failures fail;
  static inline std::vector<std::string> steps;
  static inline std::vector<std::string> layers;
  static inline std::vector<std::unique_ptr<RecordingLayer>>* pages = nullptr;

  std::string title;
  // Held by pointer so that the references returned by first_page() and add_page() stay valid
  // while the vector grows.
  std::vector<std::unique_ptr<RecordingLayer>> own;

  explicit RecordingDocument(std::string_view t) : title(t) {
    steps.push_back("document " + title);
    layers.push_back("page-1");
    own.push_back(std::make_unique<RecordingLayer>());
  }
  ~RecordingDocument() override {
    if (pages) *pages = std::move(own);
  }
  std::expected<void, std::string> add_font(Font f) override {
    steps.push_back(f == Font::Bold ? "bold font" : "regular font");
    // The step is already recorded here, so a failing font still appears in steps.
    if ((f == Font::Bold ? fail.bold : fail.regular)) return std::unexpected("no such font");
    return {};
  }
  Layer& first_page() override { return *own.front(); }
  Layer& add_page(std::string_view layer) override {
    steps.push_back("page " + std::string(layer));
    layers.push_back(std::string(layer));
    own.push_back(std::make_unique<RecordingLayer>());
    return *own.back();
  }
  std::expected<std::vector<std::uint8_t>, std::string> save_to_bytes() override {
    steps.push_back("save");
    if (fail.save) return std::unexpected("disk is a lie");
    return std::vector<std::uint8_t>{'%', 'P', 'D', 'F'};
  }

  static std::unique_ptr<DocumentTarget> make(std::string_view t) {
    return std::make_unique<RecordingDocument>(t);
  }
  static void reset() {
    fail = {};
    steps.clear();
    layers.clear();
  }
};

// The pages a report draws, recorded.
inline std::vector<std::unique_ptr<RecordingLayer>> record_pages(const PhaseReport& report) {
  std::vector<std::unique_ptr<RecordingLayer>> out;
  RecordingDocument::reset();
  RecordingDocument::pages = &out;
  (void)render_phase_report(report, &RecordingDocument::make);
  // Cleared before returning, so that a later document does not write through a pointer to this
  // function's local vector.
  RecordingDocument::pages = nullptr;
  return out;
}

}  // namespace phase_report_recording
