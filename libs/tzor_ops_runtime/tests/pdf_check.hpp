/*
 * Parsing starts at the header, jumps to the end of the file for the cross-reference offset, and
 * uses that table to cut the bytes into object and stream views. From there parse() follows the
 * trailer to the catalog, the page tree and each page, and hands each page's content stream to
 * interpret(), which replays the operators into texts and shapes. The helpers in detail look keys
 * up by plain text search, so they depend on the spacing the checks expect. The views point into
 * the caller's bytes, while the returned Parsed owns copies. The first fault sets the error text
 * and ends the parse.
 */
#pragma once
// An independent reader of the PDFs the report writes: checks the file structure (header,
// object offsets in the cross-reference table, stream lengths, trailer) and reads back what a
// viewer needs (title, pages, media boxes, optional-content groups, fonts, and the texts and
// shapes of each content stream). It knows the subset of PDF the writer emits and reports
// anything else as an error, so a test fails rather than guesses.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace pdf_check {

// A snapshot of the drawing state at the moment a Tj operator is met, so later colour, font or
// position changes leave it alone.
struct Text {
  std::string font;  // BaseFont name
  float size = 0;
  // The operands of the latest Td, stored as they stand and not added up; they are the page
  // position when a text block has a single Td.
  float x = 0, y = 0;  // points
  float rgb[3] = {0, 0, 0};
  std::string bytes;  // the string operand, unescaped (WinAnsi bytes)
};

struct Shape {
  char op = 0;  // 'f' filled rectangle, 'S' stroked rectangle, 'l' stroked line
  // The meaning depends on op: x, y, width, height for 'f' and 'S', but x1, y1, x2, y2 for 'l'.
  float v[4] = {0, 0, 0, 0};
  // The fill colour for 'f', the stroke colour for 'S' and 'l'.
  float rgb[3] = {0, 0, 0};
  // Copied from the current line width for filled rectangles too, where it has no visible effect.
  float width = 1;
};

struct Page {
  std::string media_box;
  // Stays empty when the named object does not start as an optional-content group, even if
  // group_object is set.
  std::string group_name;  // the /Name of the group its /Properties names
  // 0 means no group was found; object 0 heads the free list in the table, so it cannot be a real
  // group.
  std::size_t group_object = 0;
  bool content_in_group = false;   // the whole stream is "/OC /<name> BDC ... EMC"
  // In the order of the page's font resources, so two resources that name the same font give two
  // entries.
  std::vector<std::string> fonts;  // "Helvetica", ... with WinAnsiEncoding and no font file
  std::string content;
  std::vector<Text> texts;
  std::vector<Shape> shapes;
};

struct Parsed {
  std::string version;
  std::string title;
  // Object numbers from the catalog's /OCGs and /Order arrays, comparable with Page::group_object.
  // A missing key and an empty array both give an empty list.
  std::vector<std::size_t> ocgs, order;
  std::vector<Page> pages;
};

namespace detail {

// Reads digits at pos with no leading space or sign allowed. On success pos lands just after the
// last digit; on failure, including overflow, pos and out keep their values. pos must not lie
// beyond the end of s.
inline bool read_uint(std::string_view s, std::size_t& pos, std::size_t& out) {
  const auto r = std::from_chars(s.data() + pos, s.data() + s.size(), out);
  if (r.ec != std::errc{}) return false;
  pos = static_cast<std::size_t>(r.ptr - s.data());
  return true;
}

// The object numbers of "[a 0 R b 0 R]" after `key` in `dict`.
inline std::vector<std::size_t> refs_after(std::string_view dict, std::string_view key) {
  std::vector<std::size_t> out;
  auto at = dict.find(key);
  if (at == std::string_view::npos) return out;
  // Takes the first bracket after the key, so the key has to be one whose value is an array.
  at = dict.find('[', at);
  const auto end = dict.find(']', at);
  std::istringstream in(std::string(dict.substr(at + 1, end - at - 1)));
  // Each reference is three tokens: "[3 0 R 5 0 R]" gives n=3, g=0, r="R", then n=5 and so on, for
  // a result of {3, 5}.
  std::size_t n, g;
  std::string r;
  while (in >> n >> g >> r) out.push_back(n);
  return out;
}

// Reads a single reference after the first match of key, so "/Root 1 0 R" with "/Root" gives 1. An
// empty key matches at once and reads from the start of dict, which the /Properties lookup in
// parse() relies on.
inline std::optional<std::size_t> ref_after(std::string_view dict, std::string_view key) {
  auto at = dict.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  at += key.size();
  while (at < dict.size() && dict[at] == ' ') ++at;
  std::size_t n = 0;
  if (!read_uint(dict, at, n)) return std::nullopt;
  // Generation 0 is the one accepted, in line with the "n 0 obj" heads that parse() demands.
  if (dict.substr(at, 4) != " 0 R") return std::nullopt;
  return n;
}

// A literal string at `pos` ("(" ... ")"), unescaped; advances past it.
inline std::optional<std::string> literal(std::string_view s, std::size_t& pos) {
  if (pos >= s.size() || s[pos] != '(') return std::nullopt;
  std::string out;
  for (++pos; pos < s.size(); ++pos) {
    const char c = s[pos];
    if (c == '\\') {
      // The byte after a backslash is taken as it is, so "\(" gives "(" and "\\" gives one
      // backslash. Jumping over it here also keeps an escaped ")" from ending the string.
      if (++pos >= s.size()) return std::nullopt;
      out += s[pos];
    } else if (c == ')') {
      // Leaves pos behind the closing parenthesis, so the caller's scan goes on with the next
      // token.
      ++pos;
      return out;
    } else if (c == '(') {
      return std::nullopt;  // the writer always escapes nested parentheses
    } else {
      out += c;
    }
  }
  // The text ran out before a closing parenthesis.
  return std::nullopt;
}

// A missing key, a malformed string and an empty string all come back as "", so the caller cannot
// tell them apart.
inline std::string literal_after(std::string_view dict, std::string_view key) {
  auto at = dict.find(key);
  if (at == std::string_view::npos) return {};
  at += key.size();
  while (at < dict.size() && dict[at] == ' ') ++at;
  return literal(dict, at).value_or("");
}

}  // namespace detail

// Reads the content stream's operators into texts and shapes; false on anything unexpected.
inline bool interpret(Page& page, const std::map<std::string, std::string>& font_names,
                      std::string& error) {
  std::string_view s = page.content;
  // Operands come before their operator in a content stream, so they pile up here until an
  // operator uses them and the end of the loop clears them.
  std::vector<std::string> operands;
  // These are the starting values PDF gives a page: black for both colours and a line width of 1.
  float fill[3] = {0, 0, 0}, stroke[3] = {0, 0, 0}, width = 1;
  std::string font;
  float size = 0, tx = 0, ty = 0;
  // A rectangle or start point waits here until the operator that paints it arrives.
  std::vector<float> rect, move_to;
  bool in_text = false;
  std::size_t pos = 0;
  const auto num = [&](std::size_t i) { return std::stof(operands.at(i)); };
  while (pos < s.size()) {
    const char c = s[pos];
    if (c == ' ' || c == '\n') {
      ++pos;
      continue;
    }
    if (c == '(') {
      auto str = detail::literal(s, pos);
      if (!str) {
        error = "bad string";
        return false;
      }
      // The opening parenthesis is kept as a tag that tells a string from a number or a name; Tj
      // tests for it and strips it.
      operands.push_back("(" + *str);
      continue;
    }
    // A token ends at a space or newline alone, so other separators would become part of the
    // token.
    std::size_t end = pos;
    while (end < s.size() && s[end] != ' ' && s[end] != '\n') ++end;
    const std::string tok(s.substr(pos, end - pos));
    pos = end;
    if (tok[0] == '/' || tok[0] == '-' || tok[0] == '.' || (tok[0] >= '0' && tok[0] <= '9')) {
      // PDF numbers have no exponent form, but std::stof would read "1e-05" without complaint, so
      // it has to be caught here. Names are exempt because they may contain an "e".
      if (tok[0] != '/' &&
          (tok.find('e') != std::string::npos || tok.find('E') != std::string::npos)) {
        error = "exponent in number " + tok;
        return false;
      }
      operands.push_back(tok);
      continue;
    }
    // Marked-content operators paint nothing; parse() checks how they wrap the stream, and here
    // their operands are just dropped.
    if (tok == "BDC" || tok == "EMC") {
    } else if (tok == "rg" || tok == "RG") {
      float* dst = tok == "rg" ? fill : stroke;
      for (int k = 0; k < 3; ++k) dst[k] = num(static_cast<std::size_t>(k));
    } else if (tok == "w") {
      width = num(0);
    } else if (tok == "re") {
      rect = {num(0), num(1), num(2), num(3)};
    } else if (tok == "f" || tok == "S") {
      // The S that ends a line is consumed in the "l" branch, so an S that gets here must belong
      // to a rectangle.
      if (rect.size() != 4) {
        error = "paint without a rectangle";
        return false;
      }
      Shape sh;
      sh.op = tok[0];
      for (int k = 0; k < 4; ++k) sh.v[k] = rect[static_cast<std::size_t>(k)];
      std::copy(tok == "f" ? fill : stroke, (tok == "f" ? fill : stroke) + 3, sh.rgb);
      sh.width = width;
      page.shapes.push_back(sh);
      // Forces a new "re" before the next paint, so one rectangle cannot be counted twice.
      rect.clear();
    } else if (tok == "m") {
      move_to = {num(0), num(1)};
    } else if (tok == "l") {
      // "x1 y1 m x2 y2 l S": the stroke follows at once.
      Shape sh;
      sh.op = 'l';
      sh.v[0] = move_to.at(0);
      sh.v[1] = move_to.at(1);
      sh.v[2] = num(0);
      sh.v[3] = num(1);
      std::copy(stroke, stroke + 3, sh.rgb);
      sh.width = width;
      page.shapes.push_back(sh);
      // Each line needs its own "m"; a polyline that continues from the last end point is not
      // accepted.
      move_to.clear();
      // Swallow the S that ends the line.
      while (pos < s.size() && s[pos] == ' ') ++pos;
      // Just spaces were skipped, so the S has to stand on the same line as the "l".
      if (s.substr(pos, 1) != "S") {
        error = "line not stroked";
        return false;
      }
      ++pos;
    } else if (tok == "BT") {
      in_text = true;
    } else if (tok == "ET") {
      in_text = false;
    } else if (tok == "Tf") {
      // Drops the slash of "/F1", because parse() stores the resource names without it.
      const auto it = font_names.find(operands.at(0).substr(1));
      if (it == font_names.end()) {
        error = "unknown font resource " + operands.at(0);
        return false;
      }
      font = it->second;
      size = num(1);
    } else if (tok == "Td") {
      tx = num(0);
      ty = num(1);
    } else if (tok == "Tj") {
      // Requires exactly one operand with the string tag, which also catches leftovers from an
      // earlier misplaced token.
      if (!in_text || operands.size() != 1 || operands[0][0] != '(') {
        error = "Tj outside a text object";
        return false;
      }
      Text t;
      t.font = font;
      t.size = size;
      t.x = tx;
      t.y = ty;
      // Text is painted in the fill colour here, so the stroke colour plays no part.
      std::copy(fill, fill + 3, t.rgb);
      t.bytes = operands[0].substr(1);
      page.texts.push_back(t);
    } else {
      // Operators that change the coordinate system or save state, such as cm and q, end up here.
      // That is why the recorded coordinates can be read as plain page points.
      error = "unexpected operator " + tok;
      return false;
    }
    operands.clear();
  }
  return true;
}

// Parses and checks `bytes`; on a fault returns nothing and sets `error`.
inline std::optional<Parsed> parse(std::string_view s, std::string& error) {
  Parsed out;
  if (!s.starts_with("%PDF-")) {
    error = "no header";
    return std::nullopt;
  }
  // For "%PDF-1.7\n" this keeps "1.7".
  out.version = std::string(s.substr(5, s.find('\n') - 5));
  const auto second = s.find('\n') + 1;
  // The second line must be exactly six bytes: a percent sign, four high bytes and a newline.
  // Checking the length first keeps the indexing below in range.
  if (s.size() < second + 6 || s[second] != '%' || s[second + 5] != '\n') {
    error = "no binary comment";
    return std::nullopt;
  }
  // The cast matters because char may be signed, which would make high bytes negative. By
  // convention these bytes mark the file as binary for transfer tools.
  for (std::size_t k = 1; k <= 4; ++k)
    if (static_cast<unsigned char>(s[second + k]) < 128) {
      error = "binary comment byte below 128";
      return std::nullopt;
    }
  if (!s.ends_with("\n%%EOF\n")) {
    error = "no %%EOF";
    return std::nullopt;
  }
  // Searches from the end, since the last startxref is the one that counts; 10 is the length of
  // "startxref\n". If nothing is found, the first test of the condition stops before pos is used.
  const auto sx = s.rfind("startxref\n");
  std::size_t pos = sx + 10, xref_at = 0;
  if (sx == std::string_view::npos || !detail::read_uint(s, pos, xref_at) ||
      s.substr(xref_at, 7) != "xref\n0 ") {
    error = "startxref does not point at the xref table";
    return std::nullopt;
  }
  pos = xref_at + 7;
  std::size_t size = 0;
  // The count includes entry 0, so the real objects are numbered 1 to size - 1.
  if (!detail::read_uint(s, pos, size) || s[pos] != '\n') {
    error = "bad xref subsection";
    return std::nullopt;
  }
  ++pos;
  // An entry is always 20 bytes: ten digits of offset, a space, five of generation, a space, a
  // letter and two bytes of line end. The fixed width is what allows entry n to be found at pos +
  // 20 * n.
  if (s.substr(pos, 20) != "0000000000 65535 f \n") {
    error = "bad free entry";
    return std::nullopt;
  }
  // Both maps hold views into s. For an object with a stream, objects keeps just its dictionary
  // and streams keeps the data.
  std::map<std::size_t, std::string_view> objects;
  std::map<std::size_t, std::string_view> streams;
  for (std::size_t n = 1; n < size; ++n) {
    const std::string_view entry = s.substr(pos + 20 * n, 20);
    if (entry.size() != 20 || entry.substr(10) != " 00000 n \n") {
      error = "bad xref entry " + std::to_string(n);
      return std::nullopt;
    }
    std::size_t off = 0, p = 0;
    // Leading zeros are harmless: "0000000015" reads as 15.
    detail::read_uint(entry, p, off);
    const std::string head = std::to_string(n) + " 0 obj\n";
    if (s.substr(off, head.size()) != head) {
      error = "xref offset of object " + std::to_string(n) + " is wrong";
      return std::nullopt;
    }
    const auto body_at = off + head.size();
    // The search may run on into a later object, so the keyword counts as this object's own only
    // when it comes before the first endobj.
    const auto stream_kw = s.find(">>\nstream\n", body_at);
    const auto endobj = s.find("\nendobj\n", body_at);
    if (endobj == std::string_view::npos) {
      error = "object without endobj";
      return std::nullopt;
    }
    if (stream_kw != std::string_view::npos && stream_kw < endobj) {
      // The + 2 keeps the closing ">>" in the dictionary.
      const std::string_view dict = s.substr(body_at, stream_kw + 2 - body_at);
      std::size_t lp = dict.find("/Length ");
      std::size_t len = 0;
      if (lp == std::string_view::npos) {
        error = "stream without /Length";
        return std::nullopt;
      }
      lp += 8;
      detail::read_uint(dict, lp, len);
      const auto data_at = stream_kw + 10;
      // Proves the length by what follows the data: one byte too many or too few and the 18 bytes
      // no longer match. The stream's end is therefore never guessed by searching binary data.
      if (s.substr(data_at + len, 18) != "\nendstream\nendobj\n") {
        error = "stream /Length of object " + std::to_string(n) + " is wrong";
        return std::nullopt;
      }
      objects[n] = dict;
      streams[n] = s.substr(data_at, len);
    } else {
      objects[n] = s.substr(body_at, endobj - body_at);
    }
  }
  // The trailer must begin right behind the last of the size entries, with nothing in between.
  const std::string_view trailer = s.substr(pos + 20 * size);
  if (!trailer.starts_with("trailer\n<< /Size " + std::to_string(size) + " ")) {
    error = "trailer /Size does not match the table";
    return std::nullopt;
  }
  const auto root = detail::ref_after(trailer, "/Root");
  const auto info = detail::ref_after(trailer, "/Info");
  // The lookups below use operator[], which would quietly add an empty view for an unknown number,
  // so presence is checked first.
  if (!root || !info || !objects.count(*root) || !objects.count(*info)) {
    error = "trailer lacks /Root or /Info";
    return std::nullopt;
  }
  out.title = detail::literal_after(objects[*info], "/Title");
  const std::string_view catalog = objects[*root];
  // A /Version in the catalog can override the one in the header, so its absence keeps out.version
  // meaningful.
  if (!catalog.starts_with("<< /Type /Catalog ") ||
      catalog.find("/Version") != std::string_view::npos) {
    error = "bad catalog";
    return std::nullopt;
  }
  out.ocgs = detail::refs_after(catalog, "/OCGs");
  out.order = detail::refs_after(catalog, "/Order");
  const auto pages_ref = detail::ref_after(catalog, "/Pages");
  if (!pages_ref) {
    error = "catalog without /Pages";
    return std::nullopt;
  }
  // An unknown number gives an empty view here; it has no /Kids and no "/Count 0 ", so the next
  // check rejects it.
  const std::string_view tree = objects[*pages_ref];
  const auto kids = detail::refs_after(tree, "/Kids");
  // The trailing space keeps a count of 1 from matching "/Count 12".
  if (tree.find("/Count " + std::to_string(kids.size()) + " ") == std::string_view::npos) {
    error = "page count does not match /Kids";
    return std::nullopt;
  }
  for (std::size_t kid : kids) {
    const std::string_view d = objects[kid];
    Page page;
    // The space after "/Page" rules out a nested "/Pages" node, so the tree has to be flat. A page
    // without /Parent compares unequal and fails as well.
    if (!d.starts_with("<< /Type /Page ") || detail::ref_after(d, "/Parent") != *pages_ref) {
      error = "bad page object";
      return std::nullopt;
    }
    const auto mb = d.find("/MediaBox [");
    page.media_box = std::string(d.substr(mb + 11, d.find(']', mb) - mb - 11));
    // Fonts: "/Font << /F1 4 0 R ... >>".
    std::map<std::string, std::string> font_names;
    const auto fa = d.find("/Font <<");
    const auto fe = d.find(">>", fa);
    std::istringstream fin(std::string(d.substr(fa + 8, fe - fa - 8)));
    std::string name, g, r;
    std::size_t num = 0;
    // Four tokens make one font: for "/F1 4 0 R" name is "/F1" and num is 4.
    while (fin >> name >> num >> g >> r) {
      const std::string_view fd = objects[num];
      // A built-in font has no embedded file, so a /FontFile entry of whatever kind is refused.
      if (!fd.starts_with("<< /Type /Font /Subtype /Type1 /BaseFont /") ||
          fd.find("/Encoding /WinAnsiEncoding") == std::string_view::npos ||
          fd.find("/FontFile") != std::string_view::npos) {
        error = "font is not a built-in Type1 with WinAnsiEncoding";
        return std::nullopt;
      }
      const auto b = fd.find("/BaseFont /") + 11;
      font_names[name.substr(1)] = std::string(fd.substr(b, fd.find(' ', b) - b));
      page.fonts.push_back(font_names[name.substr(1)]);
    }
    const auto pa = d.find("/Properties << /");
    std::string prop;
    if (pa != std::string_view::npos) {
      // 15 stops on the slash of the property name, so prop is "/Name" with its slash and can be
      // compared directly with the stream's first line.
      const auto ns = pa + 15;
      prop = std::string(d.substr(ns, d.find(' ', ns) - ns));
      const auto grp = detail::ref_after(d.substr(ns + prop.size()), "");
      if (grp) {
        page.group_object = *grp;
        const std::string_view gd = objects[*grp];
        if (gd.starts_with("<< /Type /OCG ")) page.group_name = detail::literal_after(gd, "/Name");
      }
    }
    const auto contents = detail::ref_after(d, "/Contents");
    if (!contents || !streams.count(*contents)) {
      error = "page without a content stream";
      return std::nullopt;
    }
    page.content = std::string(streams[*contents]);
    // The first and last BDC being the same one means there is a single marked section, so it
    // spans the stream from its first line to its last.
    page.content_in_group = !prop.empty() && page.content.starts_with("/OC " + prop + " BDC\n") &&
                            page.content.ends_with("EMC\n") &&
                            page.content.find("BDC") == page.content.rfind("BDC");
    if (!interpret(page, font_names, error)) return std::nullopt;
    out.pages.push_back(std::move(page));
  }
  return out;
}

// Millimetres to the points the writer puts in the file.
inline float pt(double mm) {
  // One millimetre is 72 / 25.4 points, so 210 mm gives about 595.28. The result is a float, like
  // the coordinates read back from the file.
  return static_cast<float>(mm) * 2.834646f;
}

}  // namespace pdf_check
