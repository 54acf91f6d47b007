/*
 * Builds a PDF as one string in memory. Drawing calls on a Page append operators to its content_
 * at once, with numbers and text passing through append_number and append_literal_string. Object
 * numbers and stream lengths are worked out only in Document::save_to_bytes, which writes the
 * objects through ObjectWriter; that class notes the byte offset of each one for the closing
 * cross-reference table. Font resources are also listed at save time, so a font may be added after
 * the pages that use it.
 */
#include "phase_report/pdf_writer.hpp"

#include <charconv>
#include <cmath>

namespace tzor::ops_runtime::pdf {

void append_number_reference(std::string& out, float value) {
  // PDF has no syntax for NaN or infinity, so these become 0 and the stream stays parseable.
  if (!std::isfinite(value)) {
    out += '0';
    return;
  }
  // The largest float has 39 integer digits; with sign, point and four decimals that makes 45
  // characters, so the conversion fits and its error code need not be read.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 4);
  // Four decimals are printed for every value, so trimming zeros stops at the point at the latest:
  // 100 goes from "100.0000" to "100." and then "100", keeping its integer zeros.
  char* end = r.ptr;
  while (end > buf && end[-1] == '0') --end;
  if (end > buf && end[-1] == '.') --end;
  const std::string_view s(buf, static_cast<std::size_t>(end - buf));
  // A tiny negative such as -0.00001 prints as "-0.0000" and is trimmed to "-0".
  if (s == "-0") {
    out += '0';
    return;
  }
  out += s;
}

void append_number(std::string& out, float value) {
  // A float has 24 significant bits and 10000 needs 14, so the scaled double is exact and
  // rounding it to an integer (ties to even) rounds the exact binary value, as the reference
  // does, without its general-purpose path. Huge values take the reference.
  const double scaled = static_cast<double>(value) * 10000.0;
  // Written as a negated "less than" so that NaN, which fails every comparison, also takes the
  // reference path. The bound lies just under 2^53, where a double still holds every integer
  // exactly and the cast to long long cannot overflow.
  if (!(std::fabs(scaled) < 9e15)) {
    append_number_reference(out, value);
    return;
  }
  // nearbyint follows the current rounding mode, so ties go to even only while the default mode is
  // set: 0.03125 scales to 312.5, becomes 312 and prints as "0.0312".
  auto n = static_cast<long long>(std::nearbyint(scaled));
  // This test comes before the sign is written, so a negative value that rounds to zero gives "0"
  // and not "-0".
  if (n == 0) {
    out += '0';
    return;
  }
  if (n < 0) {
    out += '-';
    n = -n;
  }
  // For -12.5, u is 125000: the integer part is 12, the fraction 5000 is trimmed to one digit, and
  // the result is "-12.5".
  const auto u = static_cast<unsigned long long>(n);
  char buf[32];
  char* end = std::to_chars(buf, buf + sizeof buf, u / 10000).ptr;
  if (unsigned frac = static_cast<unsigned>(u % 10000); frac != 0) {
    // All four places are filled so that leading zeros survive: a fraction of 625 must give
    // "0625", as in 0.0625.
    char digits[4] = {static_cast<char>('0' + frac / 1000),
                      static_cast<char>('0' + frac / 100 % 10),
                      static_cast<char>('0' + frac / 10 % 10), static_cast<char>('0' + frac % 10)};
    // The fraction is not zero here, so one digit differs from '0' and the loop ends before keep
    // reaches 0.
    int keep = 4;
    while (digits[keep - 1] == '0') --keep;
    *end++ = '.';
    for (int k = 0; k < keep; ++k) *end++ = digits[k];
  }
  out.append(buf, end);
}

namespace {

// The cp1252 bytes 0x80..0x9F that carry characters, by code point.
struct WinAnsiExtra {
  char32_t cp;
  unsigned char code;
};
constexpr WinAnsiExtra kWinAnsiExtras[] = {
    {0x0152, 0x8C}, {0x0153, 0x9C}, {0x0160, 0x8A}, {0x0161, 0x9A}, {0x0178, 0x9F}, {0x017D, 0x8E},
    {0x017E, 0x9E}, {0x0192, 0x83}, {0x02C6, 0x88}, {0x02DC, 0x98}, {0x2013, 0x96}, {0x2014, 0x97},
    {0x2018, 0x91}, {0x2019, 0x92}, {0x201A, 0x82}, {0x201C, 0x93}, {0x201D, 0x94}, {0x201E, 0x84},
    {0x2020, 0x86}, {0x2021, 0x87}, {0x2022, 0x95}, {0x2026, 0x85}, {0x2030, 0x89}, {0x2039, 0x8B},
    {0x203A, 0x9B}, {0x20AC, 0x80}, {0x2122, 0x99},
};

// Decodes one UTF-8 character at `i`; advances `i` past it, or past one byte when the bytes
// there are no valid sequence (then returns U+FFFD).
char32_t decode_one(std::string_view s, std::size_t& i) noexcept {
  // The caller guarantees i < s.size(). The cast keeps bytes from 0x80 up positive where char is
  // signed.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  // These bounds apply to the second byte only. They are narrowed below to refuse overlong forms
  // (E0, F0), surrogates (ED) and code points above U+10FFFF (F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  }
  // A length of 0 means the byte cannot start a sequence. The size test comes before the loop, so
  // a sequence cut off by the end of the text is not read past it. E2 82 AC passes and builds up
  // 0x2, 0x82, then 0x20AC.
  bool ok = len != 0 && i + len <= s.size();
  for (std::size_t k = 1; ok && k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) ok = false;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (!ok) {
    // Only the first byte is skipped, so decoding resumes at the next one and valid text after a
    // broken sequence is kept. A trailing E2 82 therefore yields two replacements.
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

// ASCII and 0xA0..0xFF have the same value in cp1252 as in Unicode; the rest goes through the
// table. Control characters, line breaks and tabs included, match nothing and end as '?', as does
// U+FFFD from decode_one.
unsigned char win_ansi_code(char32_t cp) noexcept {
  if (cp >= 0x20 && cp <= 0x7E) return static_cast<unsigned char>(cp);
  if (cp >= 0xA0 && cp <= 0xFF) return static_cast<unsigned char>(cp);
  for (const auto& e : kWinAnsiExtras)
    if (e.cp == cp) return e.code;
  return '?';
}

}  // namespace

void append_literal_string(std::string& out, std::string_view utf8) {
  out += '(';
  for (std::size_t i = 0; i < utf8.size();) {
    // Runs of printable ASCII without a delimiter go in whole.
    std::size_t run = i;
    // Bytes of multi-byte characters end the run whether char is signed (they are negative) or
    // unsigned (they exceed 0x7F).
    while (run < utf8.size() && utf8[run] >= 0x20 && utf8[run] < 0x7F && utf8[run] != '\\' &&
           utf8[run] != '(' && utf8[run] != ')')
      ++run;
    if (run != i) {
      out.append(utf8.data() + i, run - i);
      i = run;
      continue;
    }
    // decode_one moves i by at least one byte, which is what guarantees that the loop ends.
    const unsigned char c = win_ansi_code(decode_one(utf8, i));
    // An unescaped ')' would end the string early and let the rest be read as operators.
    if (c == '\\' || c == '(' || c == ')') out += '\\';
    out += static_cast<char>(c);
  }
  out += ')';
}

namespace {

// The operator text brings its own leading space and newline.
void append_rgb(std::string& out, float r, float g, float b, std::string_view op) {
  append_number(out, r);
  out += ' ';
  append_number(out, g);
  out += ' ';
  append_number(out, b);
  out += op;
}

void append_rect(std::string& out, float x, float y, float w, float h) {
  append_number(out, x);
  out += ' ';
  append_number(out, y);
  out += ' ';
  append_number(out, w);
  out += ' ';
  append_number(out, h);
  out += " re";
}

}  // namespace

// The colour stays in the page's graphics state for later fills and text until it is set again.
// Components are written as given, without clamping to PDF's 0 to 1 range.
void Page::set_fill_rgb(float r, float g, float b) {
  append_rgb(content_, r, g, b, " rg\n");
}
void Page::set_stroke_rgb(float r, float g, float b) {
  append_rgb(content_, r, g, b, " RG\n");
}

void Page::set_line_width(float width) {
  append_number(content_, width);
  content_ += " w\n";
}

void Page::fill_rect(float x, float y, float w, float h) {
  append_rect(content_, x, y, w, h);
  content_ += " f\n";
}

void Page::stroke_rect(float x, float y, float w, float h) {
  append_rect(content_, x, y, w, h);
  content_ += " S\n";
}

// The path is begun and painted within one call, so no open path is left for the next operator.
void Page::stroke_line(float x1, float y1, float x2, float y2) {
  append_number(content_, x1);
  content_ += ' ';
  append_number(content_, y1);
  content_ += " m ";
  append_number(content_, x2);
  content_ += ' ';
  append_number(content_, y2);
  content_ += " l S\n";
}

void Page::text(FontRef font, float size, float x, float y, std::string_view utf8) {
  content_ += "BT /F";
  char buf[24];
  // Resource names count from 1 while indices count from 0: index 0 is /F1, the name save_to_bytes
  // gives the first font. The two places must stay in step.
  const auto r = std::to_chars(buf, buf + sizeof buf, font.index + 1);
  content_.append(buf, r.ptr);
  content_ += ' ';
  append_number(content_, size);
  content_ += " Tf ";
  append_number(content_, x);
  content_ += ' ';
  append_number(content_, y);
  content_ += " Td ";
  append_literal_string(content_, utf8);
  content_ += " Tj ET\n";
}

Document::Document(std::string_view title) : title_(title) {}

// Fonts are only appended, so an index stays valid; adding the same face twice makes two font
// objects.
FontRef Document::add_builtin_font(BuiltinFont font) {
  fonts_.push_back(font);
  return FontRef{fonts_.size() - 1};
}

// Each page is held through a pointer, so the returned reference stays valid when later pages make
// the vector grow.
Page& Document::add_page(std::string_view width_pt, std::string_view height_pt,
                         std::string_view layer) {
  auto page = std::make_unique<Page>();
  page->layer_ = layer;
  page->width_ = width_pt;
  page->height_ = height_pt;
  pages_.push_back(std::move(page));
  return *pages_.back();
}

namespace {

// Collects the file and the position of each object. Wrap every object in begin and end, and call
// finish once after the last. A ref may name an object that is not written yet, since only its
// number is needed.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::size_t expected_bytes) { out_.reserve(expected_bytes); }

  std::string& out() noexcept { return out_; }
  void begin(std::size_t number) {
    // Numbers start at 1 and may be begun in any order; the vector grows to the highest seen.
    if (offsets_.size() < number) offsets_.resize(number);
    offsets_[number - 1] = out_.size();
    append_int(number);
    out_ += " 0 obj\n";
  }
  void end() { out_ += "\nendobj\n"; }
  void ref(std::size_t number) {
    append_int(number);
    out_ += " 0 R";
  }
  void append_int(std::size_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
  }
  // The classic cross-reference table: one 20-byte entry per object, then the trailer.
  void finish(std::size_t root, std::size_t info) {
    const std::size_t xref_at = out_.size();
    out_ += "xref\n0 ";
    // The extra one is entry 0, the head of the free list, written by the next line.
    append_int(offsets_.size() + 1);
    out_ += "\n0000000000 65535 f \n";
    for (std::size_t off : offsets_) {
      char buf[24];
      const auto r = std::to_chars(buf, buf + sizeof buf, off);
      // Offsets are padded to ten digits, 1234 becoming "0000001234", because readers find an
      // entry by its fixed size.
      for (auto pad = 10 - (r.ptr - buf); pad > 0; --pad) out_ += '0';
      out_.append(buf, r.ptr);
      out_ += " 00000 n \n";
    }
    out_ += "trailer\n<< /Size ";
    append_int(offsets_.size() + 1);
    out_ += " /Root ";
    ref(root);
    out_ += " /Info ";
    ref(info);
    out_ += " >>\nstartxref\n";
    append_int(xref_at);
    out_ += "\n%%EOF\n";
  }

 private:
  std::string out_;
  std::vector<std::size_t> offsets_;
};

}  // namespace

std::vector<std::uint8_t> Document::save_to_bytes() const {
  // Objects: 1 catalog, 2 page tree, 3 info, then the fonts, then per page its group, the page
  // and its content stream.
  constexpr std::size_t kCatalog = 1, kPages = 2, kInfo = 3;
  const std::size_t first_font = 4;
  // With two fonts and two pages, the fonts are 4 and 5, the first page takes 6 to 8 and the
  // second 9 to 11. Fixing the numbers up front lets the catalog refer to later objects.
  const std::size_t first_page = first_font + fonts_.size();
  const auto group_of = [&](std::size_t p) { return first_page + 3 * p; };
  const auto page_of = [&](std::size_t p) { return first_page + 3 * p + 1; };
  const auto contents_of = [&](std::size_t p) { return first_page + 3 * p + 2; };

  std::size_t content_bytes = 0;
  for (const auto& p : pages_) content_bytes += p->content_.size();
  ObjectWriter w(content_bytes + 1024 + 400 * pages_.size());
  // This is the writer's own string, so direct appends and calls on w land in order and the
  // recorded offsets stay right.
  std::string& out = w.out();
  // The comment of four high bytes tells transfer tools the file is binary.
  out += "%PDF-1.3\n%\xE2\xE3\xCF\xD3\n";

  w.begin(kCatalog);
  out += "<< /Type /Catalog /Pages ";
  w.ref(kPages);
  out += " /OCProperties << /OCGs [";
  for (std::size_t p = 0; p < pages_.size(); ++p) {
    out += p ? " " : "";
    w.ref(group_of(p));
  }
  out += "] /D << /Order [";
  for (std::size_t p = 0; p < pages_.size(); ++p) {
    out += p ? " " : "";
    w.ref(group_of(p));
  }
  out += "] >> >> >>";
  w.end();

  w.begin(kPages);
  out += "<< /Type /Pages /Kids [";
  for (std::size_t p = 0; p < pages_.size(); ++p) {
    out += p ? " " : "";
    w.ref(page_of(p));
  }
  out += "] /Count ";
  w.append_int(pages_.size());
  out += " >>";
  w.end();

  w.begin(kInfo);
  out += "<< /Title ";
  append_literal_string(out, title_);
  out += " >>";
  w.end();

  for (std::size_t f = 0; f < fonts_.size(); ++f) {
    w.begin(first_font + f);
    out += "<< /Type /Font /Subtype /Type1 /BaseFont /";
    out += fonts_[f] == BuiltinFont::Helvetica ? "Helvetica" : "Helvetica-Bold";
    out += " /Encoding /WinAnsiEncoding >>";
    w.end();
  }

  for (std::size_t p = 0; p < pages_.size(); ++p) {
    const Page& page = *pages_[p];
    w.begin(group_of(p));
    out += "<< /Type /OCG /Name ";
    append_literal_string(out, page.layer_);
    out += " >>";
    w.end();

    w.begin(page_of(p));
    out += "<< /Type /Page /Parent ";
    w.ref(kPages);
    out += " /MediaBox [0 0 ";
    out += page.width_;
    out += ' ';
    out += page.height_;
    out += "] /Resources << /Font <<";
    // Each page lists all the document's fonts, so a FontRef works on any page.
    for (std::size_t f = 0; f < fonts_.size(); ++f) {
      out += " /F";
      w.append_int(f + 1);
      out += ' ';
      w.ref(first_font + f);
    }
    // Property names are local to a page's resources, so every page can call its own group /L0.
    out += " >> /Properties << /L0 ";
    w.ref(group_of(p));
    out += " >> >> /Contents ";
    w.ref(contents_of(p));
    out += " >>";
    w.end();

    static constexpr std::string_view kOpen = "/OC /L0 BDC\n";
    static constexpr std::string_view kClose = "EMC\n";
    w.begin(contents_of(p));
    out += "<< /Length ";
    // The length covers the 12-byte opening, the content and the 4-byte closing. The newline
    // before endstream is not counted.
    w.append_int(kOpen.size() + page.content_.size() + kClose.size());
    out += " >>\nstream\n";
    out += kOpen;
    out += page.content_;
    out += kClose;
    out += "\nendstream";
    w.end();
  }

  w.finish(kCatalog, kInfo);
  return std::vector<std::uint8_t>(out.begin(), out.end());
}

}  // namespace tzor::ops_runtime::pdf
