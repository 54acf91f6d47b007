#pragma once
// A small PDF 1.3 writer: pages with one optional-content group each, the two built-in
// Helvetica faces, device-RGB colours, rectangles, lines and positioned text. Output is
// deterministic (no dates, identifiers or producer) and content streams are uncompressed.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tzor::ops_runtime::pdf {

enum class BuiltinFont { Helvetica, HelveticaBold };

// Index of a font added to the document, shared by all pages.
struct FontRef {
  std::size_t index = 0;
};

// Appends numbers as PDF writes them: fixed notation, at most four decimals, trailing zeros and
// point trimmed, "-0" as "0".
void append_number(std::string& out, float value);
// The same through std::to_chars, the definition append_number is checked against.
void append_number_reference(std::string& out, float value);

// UTF-8 to a WinAnsi (cp1252) literal string with its parentheses; an invalid sequence, a
// control character or a character without a cp1252 code becomes '?'; '\', '(' and ')' are
// escaped.
void append_literal_string(std::string& out, std::string_view utf8);

// Content of one page in points, origin at the bottom-left corner.
class Page {
 public:
  void set_fill_rgb(float r, float g, float b);
  void set_stroke_rgb(float r, float g, float b);
  void set_line_width(float width);
  void fill_rect(float x, float y, float w, float h);
  void stroke_rect(float x, float y, float w, float h);
  void stroke_line(float x1, float y1, float x2, float y2);
  // Text starting on its baseline at (x, y), in the current fill colour.
  void text(FontRef font, float size, float x, float y, std::string_view utf8);

  const std::string& content() const noexcept { return content_; }

 private:
  friend class Document;
  std::string layer_;
  std::string width_, height_;
  std::string content_;
};

class Document {
 public:
  explicit Document(std::string_view title);

  FontRef add_builtin_font(BuiltinFont font);
  // A page of the given size (written as given) whose whole content is the named layer.
  Page& add_page(std::string_view width_pt, std::string_view height_pt, std::string_view layer);

  std::size_t page_count() const noexcept { return pages_.size(); }
  std::vector<std::uint8_t> save_to_bytes() const;

 private:
  std::string title_;
  std::vector<BuiltinFont> fonts_;
  std::vector<std::unique_ptr<Page>> pages_;
};

}  // namespace tzor::ops_runtime::pdf
