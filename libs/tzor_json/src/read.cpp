/*
 * Parses JSON text held in a string_view into a Value tree, skips over a value, or describes one
 * in words for type errors. PullReader holds the text, the offset pos_ and one fault; its methods
 * advance pos_ and return false once a fault is recorded, so a failure unwinds through plain
 * returns. Callers peek at the next byte, then call the matching reader with pos_ still on that
 * byte. Strings without escapes are views into the text, while others are decoded into a shared
 * scratch buffer. parse drives a whole document and turns the fault's offset into a line and
 * column.
 */
#include <array>
#include <charconv>
#include <cstring>
#include <iterator>

#include "tzor/json/pull.hpp"
#include "tzor/json/read.hpp"
#include "tzor/json/text.hpp"
#include "tzor/json/write.hpp"

namespace tzor::json {

namespace {

// 1 for bytes that end the fast string scan: '"', '\\', controls and non-ASCII.
constexpr std::array<std::uint8_t, 256> kStringStop = [] {
  // Starts zeroed, so a byte not marked below stays on the fast path.
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 1;
  t['"'] = 1;
  t['\\'] = 1;
  return t;
}();

// Shared by the fast and the slow string reader, so a raw control byte gives the same message
// whether or not an escape came before it.
constexpr std::string_view kControl =
    "control character (\\u0000-\\u001F) found while parsing a string";

}  // namespace

std::string ParseError::text() const {
  std::string out = message;
  out.append(" at line ");
  append_u64(out, line);
  out.append(" column ");
  append_u64(out, column);
  return out;
}

// The column is the number of bytes between the last newline before p and p itself, so an offset
// one past a byte gives that byte's column counted from 1. For "a\nbc" and p = 3, the newline at
// offset 1 sets start to 2 and the column is 1. The text is scanned from its beginning on each
// call, which suits error reporting but not a loop.
LineColumn line_column(std::string_view text, std::size_t p) {
  if (p > text.size()) p = text.size();
  LineColumn lc;
  std::size_t start = 0;
  for (std::size_t i = 0; i < p; ++i) {
    if (text[i] == '\n') {
      ++lc.line;
      start = i + 1;
    }
  }
  lc.column = p - start;
  return lc;
}

// Used by describe_found here and by describe for a Value, so both word a string the same way.
void append_found_string(std::string& out, std::string_view s) {
  out.append("string ");
  append_escaped(out, s);
}

// The first fault wins: later calls leave it untouched, so an outer method can report its own
// failure without hiding the cause. The message is copied, so a temporary may be passed. The
// result is false so that callers can return the call directly.
bool PullReader::fail(FaultKind kind, std::string_view message, std::size_t p) {
  if (fault_.kind == FaultKind::None) {
    fault_.kind = kind;
    fault_.message.assign(message);
    fault_.pos = p;
  }
  return false;
}

// Checks the UTF-8 sequence starting at p (a byte >= 0x80) and moves p past it.
bool PullReader::check_utf8(std::size_t& p) {
  // p must index a byte inside the text, because s[p] is read unchecked. On failure p stays on the
  // lead byte.
  const auto* s = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t n = text_.size();
  const unsigned char c = s[p];
  std::size_t len;
  // These bounds apply to the second byte; later ones use 80 to BF. The narrower bounds below
  // reject overlong forms (E0, F0), surrogates (ED) and code points above U+10FFFF (F4). ED A0 80
  // would decode to U+D800, and hi = 9F stops it at A0.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // Reached by stray continuation bytes 80 to BF, by C0 and C1, which could only start overlong
    // forms, and by F5 to FF, which lie beyond U+10FFFF.
    return fail(FaultKind::Syntax, "invalid unicode code point", p + 1);
  }
  for (std::size_t k = 1; k < len; ++k) {
    // A sequence cut off by the end of the text counts as EOF, not as bad syntax, which keeps
    // truncated input distinct from malformed input.
    if (p + k >= n) return fail_eof("EOF while parsing a string");
    const unsigned char b = s[p + k];
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) return fail(FaultKind::Syntax, "invalid unicode code point", p + k + 1);
  }
  p += len;
  return true;
}

// Needs pos_ on the opening quote. Without escapes out views the text; otherwise it views scratch_
// and is valid only until another string with an escape is read. A caller that keeps the string
// must copy it first.
bool PullReader::read_string(std::string_view& out) {
  if (failed()) return false;
  const std::size_t start = ++pos_;  // past the opening quote
  const auto* s = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t n = text_.size();
  std::size_t p = start;
  for (;;) {
    while (p < n && !kStringStop[s[p]]) ++p;
    if (p >= n) {
      pos_ = n;
      return fail_eof("EOF while parsing a string");
    }
    const unsigned char c = s[p];
    if (c == '"') {
      out = text_.substr(start, p - start);
      pos_ = p + 1;
      return true;
    }
    if (c == '\\') {
      // The slow reader takes over from the backslash and uses start to recover the part already
      // scanned.
      pos_ = p;
      return read_string_slow(start, out);
    }
    if (c < 0x20) {
      pos_ = p;
      return fail_here(kControl);
    }
    // The tests above leave just bytes from 0x80 up, which is what check_utf8 requires. On success
    // p is past the sequence and the scan goes on without copying.
    if (!check_utf8(p)) {
      pos_ = p;
      return false;
    }
  }
}

// Expects pos_ on the first backslash. The text between start and pos_ has already been checked,
// so it is copied as it is; plain runs, decoded escapes and UTF-8 sequences are then appended in
// order. For a\nb, scratch_ grows from "a" by a newline and then "b".
bool PullReader::read_string_slow(std::size_t start, std::string_view& out) {
  scratch_.assign(text_.data() + start, pos_ - start);
  const auto* s = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t n = text_.size();
  for (;;) {
    std::size_t p = pos_;
    while (p < n && !kStringStop[s[p]]) ++p;
    scratch_.append(text_.data() + pos_, p - pos_);
    pos_ = p;
    if (p >= n) return fail_eof("EOF while parsing a string");
    const unsigned char c = s[p];
    if (c == '"') {
      ++pos_;
      out = scratch_;
      return true;
    }
    if (c == '\\') {
      if (!read_escape()) return false;
      continue;
    }
    if (c < 0x20) return fail_here(kControl);
    // check_utf8 moves p while pos_ stays on the lead byte, so the append below copies exactly
    // this sequence.
    if (!check_utf8(p)) return false;
    scratch_.append(text_.data() + pos_, p - pos_);
    pos_ = p;
  }
}

// At a backslash inside a string: decodes one escape into the scratch buffer.
bool PullReader::read_escape() {
  // Enters with pos_ on the backslash and, on success, leaves it just past the escape, where
  // read_string_slow resumes.
  const std::size_t n = text_.size();
  if (pos_ + 1 >= n) {
    pos_ = n;
    return fail_eof("EOF while parsing a string");
  }
  ++pos_;
  const char e = text_[pos_];
  char plain = 0;
  switch (e) {
    case '"':
      plain = '"';
      break;
    case '\\':
      plain = '\\';
      break;
    case '/':
      plain = '/';
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u':
      break;
    default:
      return fail_here("invalid escape");
  }
  if (plain) {
    scratch_.push_back(plain);
    ++pos_;
    return true;
  }
  // Enters with pos_ on the 'u' and leaves it after the fourth digit, so the surrogate code can
  // look for the next backslash at once. For 00e9, v goes 0, 0, 14, 233.
  auto hex4 = [&](std::uint32_t& v) {
    ++pos_;  // past 'u'
    v = 0;
    for (int k = 0; k < 4; ++k) {
      if (pos_ >= n) return fail_eof("EOF while parsing a string");
      const int h = hex_digit_value(text_[pos_]);
      if (h < 0) return fail_here("invalid escape");
      v = v * 16 + static_cast<std::uint32_t>(h);
      ++pos_;
    }
    return true;
  };
  std::uint32_t cp;
  if (!hex4(cp)) return false;
  // A low surrogate is meaningful only as the second half of a pair, so one that comes first is
  // refused.
  if (cp >= 0xDC00 && cp <= 0xDFFF)
    return fail(FaultKind::Syntax, "lone leading surrogate in hex escape", pos_);
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (pos_ >= n) return fail_eof("EOF while parsing a string");
    if (text_[pos_] != '\\') return fail_here("unexpected end of hex escape");
    ++pos_;
    if (pos_ >= n) return fail_eof("EOF while parsing a string");
    if (text_[pos_] != 'u') return fail_here("unexpected end of hex escape");
    std::uint32_t lo;
    if (!hex4(lo)) return false;
    if (lo < 0xDC00 || lo > 0xDFFF)
      return fail(FaultKind::Syntax, "lone leading surrogate in hex escape", pos_);
    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
  }
  append_utf8(scratch_, cp);
  return true;
}

// Runs the full reader, so skipped strings are checked as strictly as kept ones. This can
// overwrite scratch_ and with it an earlier view into it.
bool PullReader::skip_string() {
  std::string_view ignored;
  return read_string(ignored);
}

namespace {

// Scans the JSON number grammar from p; sets end and whether it is integral. Returns the
// offset of the offending byte, or npos when well formed.
struct NumberScan {
  // Meaningful only when bad is false; otherwise bad_at holds the offset to use.
  std::size_t end = 0;
  bool integral = true;
  bool bad = false;
  std::size_t bad_at = 0;  // offending offset (== size at the end of the text)
  // value = mant x 10^exp10, exact unless truncated (more than 19 significant digits)
  std::uint64_t mant = 0;
  // Digits held in mant, at most 19: any 19-digit number fits in 64 bits, but not any 20-digit
  // one.
  int sig = 0;
  long exp10 = 0;
  bool truncated = false;
};

void add_digit(NumberScan& r, char c, bool fraction) {
  const unsigned d = static_cast<unsigned>(c - '0');
  // Leading zeros use up none of the 19 digits, but in the fraction they still shift the exponent.
  if (r.mant == 0 && d == 0) {
    if (fraction) --r.exp10;
    return;
  }
  if (r.sig < 19) {
    r.mant = r.mant * 10 + d;
    ++r.sig;
    if (fraction) --r.exp10;
  } else {
    r.truncated = true;
    if (!fraction) ++r.exp10;
  }
}

// Indexed by the size of exp10. 1e22 is the largest power of ten that a double holds exactly.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Exact operands give a correctly rounded quotient or product.
bool fast_double(const NumberScan& r, bool negative, double& out) {
  // Integers up to 2^53 convert to double without loss, so one rounding happens in total. For
  // 1.25, mant is 125 and exp10 is -2, giving 125 / 100. Numbers outside these limits are left to
  // from_chars.
  if (r.truncated || r.mant > (std::uint64_t{1} << 53) || r.exp10 < -22 || r.exp10 > 22)
    return false;
  double d = static_cast<double>(r.mant);
  d = r.exp10 >= 0 ? d * kPow10[r.exp10] : d / kPow10[-r.exp10];
  // The sign is applied last, so a mant of zero with a minus becomes -0.0.
  out = negative ? -d : d;
  return true;
}

// Does not touch pos_; the callers move it to end or bad_at themselves.
NumberScan scan_number(std::string_view t, std::size_t p) {
  NumberScan r;
  const std::size_t n = t.size();
  auto digit = [&](std::size_t i) { return i < n && t[i] >= '0' && t[i] <= '9'; };
  auto bad = [&](std::size_t i) {
    r.bad = true;
    r.bad_at = i;
    return r;
  };
  if (p < n && t[p] == '-') ++p;
  if (!digit(p)) return bad(p);
  if (t[p] == '0') {
    // A leading zero must stand alone, so 01 is bad at the offset of the 1. The zero is not passed
    // to add_digit, which leaves mant at 0.
    ++p;
    if (digit(p)) return bad(p);
  } else {
    while (digit(p)) add_digit(r, t[p++], false);
  }
  if (p < n && t[p] == '.') {
    r.integral = false;
    ++p;
    if (!digit(p)) return bad(p);
    while (digit(p)) add_digit(r, t[p++], true);
  }
  if (p < n && (t[p] == 'e' || t[p] == 'E')) {
    r.integral = false;
    ++p;
    bool eneg = false;
    if (p < n && (t[p] == '+' || t[p] == '-')) eneg = t[p++] == '-';
    if (!digit(p)) return bad(p);
    long ev = 0;
    while (digit(p)) {
      // Stops accumulating once ev has seven digits, so it peaks at 9999999 and cannot overflow a
      // long. Further digits are still consumed, which keeps end correct.
      if (ev < 1000000) ev = ev * 10 + (t[p] - '0');
      ++p;
    }
    r.exp10 += eneg ? -ev : ev;
  }
  r.end = p;
  return r;
}

}  // namespace

bool PullReader::skip_number() {
  if (failed()) return false;
  const NumberScan sc = scan_number(text_, pos_);
  if (sc.bad) {
    pos_ = sc.bad_at;
    // The fault offset is one past the offending byte, as line_column needs for a column counted
    // from 1. At the end of the text there is no such byte, so the offset stays at the size.
    return fail(FaultKind::Syntax, "invalid number", sc.bad_at + (sc.bad_at < text_.size()));
  }
  pos_ = sc.end;
  return true;
}

// Integers from 0 to 2^64 - 1 become Unsigned and those from -2^63 to -1 Negative. The rest become
// Float: fractions, exponents, larger integers and -0, so 1.0 and 1e2 are Float although they are
// whole. Needs pos_ on a digit or '-', as text_[pos_] is read unchecked.
bool PullReader::read_number(Number& out) {
  if (failed()) return false;
  const std::size_t begin = pos_;
  // Fast path: a plain run of digits that fits, the common case.
  {
    std::size_t p = pos_;
    const bool neg = text_[p] == '-';
    if (neg) ++p;
    const std::size_t first = p;
    std::uint64_t v = 0;
    const std::size_t n = text_.size();
    // Nineteen digits cannot overflow, as 9999999999999999999 is below 2^64. A twentieth digit
    // makes stop false and sends the number to the full scan.
    while (p < n && p - first < 19 && text_[p] >= '0' && text_[p] <= '9')
      v = v * 10 + static_cast<std::uint64_t>(text_[p++] - '0');
    const bool stop = p >= n || !((text_[p] >= '0' && text_[p] <= '9') || text_[p] == '.' ||
                                  text_[p] == 'e' || text_[p] == 'E');
    // A lone '-' or a form like 01 also falls through, so scan_number is the one place that
    // reports malformed numbers.
    if (p > first && stop && !(text_[first] == '0' && p - first > 1)) {
      if (!neg) {
        out.kind = Kind::Unsigned;
        out.u = v;
        pos_ = p;
        return true;
      }
      // -0 is left to the Float path, where its sign survives. v may be 2^63 itself, which has no
      // positive int64_t, so the negation below is done unsigned and yields the minimum value.
      if (v != 0 && v <= (std::uint64_t{1} << 63)) {
        out.kind = Kind::Negative;
        out.i = static_cast<std::int64_t>(std::uint64_t{0} - v);
        pos_ = p;
        return true;
      }
    }
  }
  const NumberScan sc = scan_number(text_, begin);
  if (sc.bad) {
    pos_ = sc.bad_at;
    return fail(FaultKind::Syntax, "invalid number", sc.bad_at + (sc.bad_at < text_.size()));
  }
  // scan_number has already enforced the grammar, so from_chars does not meet forms it would
  // accept but JSON lacks, such as inf or nan.
  const char* b = text_.data() + begin;
  const char* e = text_.data() + sc.end;
  pos_ = sc.end;
  if (sc.integral) {
    if (*b == '-') {
      std::int64_t i;
      auto r = std::from_chars(b, e, i);
      // A failed conversion is no error: -9223372036854775809 goes on to be read as a double, and
      // so does -0.
      if (r.ec == std::errc() && r.ptr == e && i != 0) {
        out.kind = Kind::Negative;
        out.i = i;
        return true;
      }
    } else {
      std::uint64_t u;
      auto r = std::from_chars(b, e, u);
      if (r.ec == std::errc() && r.ptr == e) {
        out.kind = Kind::Unsigned;
        out.u = u;
        return true;
      }
    }
  }
  double d = 0;
  if (fast_double(sc, *b == '-', d)) {
    out.kind = Kind::Float;
    out.d = d;
    return true;
  }
  auto r = std::from_chars(b, e, d);
  // from_chars uses one code for overflow and underflow, so the decimal exponent tells them apart.
  // 1e400 gives 1 - 1 + 400 = 400 and fails; 1e-400 gives -400 and becomes zero.
  if (r.ec == std::errc::result_out_of_range) {
    // The value is about mant x 10^(sig - 1 + exp10): too large, or too small and so zero.
    if (sc.sig - 1 + sc.exp10 > 0) return fail(FaultKind::Syntax, "number out of range", sc.end);
    d = *b == '-' ? -0.0 : 0.0;
  }
  out.kind = Kind::Float;
  out.d = d;
  return true;
}

// Needs pos_ on the first letter, which is not compared again. The byte after the word is not
// examined, so nullx passes and leaves pos_ on the x for the caller to judge.
bool PullReader::read_literal(std::string_view word) {
  if (failed()) return false;
  const std::size_t n = text_.size();
  ++pos_;  // first letter already seen
  for (std::size_t k = 1; k < word.size(); ++k) {
    if (pos_ >= n) return fail_eof("EOF while parsing a value");
    if (text_[pos_] != word[k]) return fail_here("expected ident");
    ++pos_;
  }
  return true;
}

// Uses an explicit stack instead of recursion, so deep nesting costs neither call stack nor depth
// budget. The outer loop reads the start of a value, the inner one handles what follows it. For
// [1,{"a":2}] it pushes '[', skips 1 and the comma, consumes the key and colon, pushes '{', skips
// 2, then pops both at their closers.
bool PullReader::skip_value() {
  if (failed()) return false;
  // Containers open so far, innermost last: '[' or '{'.
  skip_stack_.clear();
  for (;;) {
    // A value is expected here.
    int c = peek();
    switch (c) {
      case -1:
        return fail_eof("EOF while parsing a value");
      case 'n':
        if (!read_literal("null")) return false;
        break;
      case 't':
        if (!read_literal("true")) return false;
        break;
      case 'f':
        if (!read_literal("false")) return false;
        break;
      case '"':
        if (!skip_string()) return false;
        break;
      case '[':
        ++pos_;
        c = peek();
        if (c == ']') {
          ++pos_;
          break;
        }
        if (c == -1) return fail_eof("EOF while parsing a list");
        // The peeked byte is not consumed; the next round reads it as the first element.
        skip_stack_.push_back('[');
        continue;
      case '{':
        ++pos_;
        c = peek();
        if (c == '}') {
          ++pos_;
          break;
        }
        if (c == -1) return fail_eof("EOF while parsing an object");
        if (c != '"') return fail_here("key must be a string");
        if (!skip_string()) return false;
        c = peek();
        if (c == -1) return fail_eof("EOF while parsing an object");
        if (c != ':') return fail_here("expected `:`");
        ++pos_;
        // The key and colon are already consumed, so the outer loop finds a value next, just as it
        // does in a list.
        skip_stack_.push_back('{');
        continue;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          if (!skip_number()) return false;
          break;
        }
        return fail_here("expected value");
    }
    // A value is complete: close containers or move to the next member.
    for (;;) {
      if (skip_stack_.empty()) return true;
      c = peek();
      if (skip_stack_.back() == '[') {
        if (c == -1) return fail_eof("EOF while parsing a list");
        if (c == ']') {
          ++pos_;
          skip_stack_.pop_back();
          continue;
        }
        if (c != ',') return fail_here("expected `,` or `]`");
        ++pos_;
        c = peek();
        if (c == ']') return fail_here("trailing comma");
        // Leaves the inner loop to read the next element. If the text ends after the comma, the
        // outer loop reports the missing value.
        break;
      }
      if (c == -1) return fail_eof("EOF while parsing an object");
      if (c == '}') {
        ++pos_;
        skip_stack_.pop_back();
        continue;
      }
      if (c != ',') return fail_here("expected `,` or `}`");
      ++pos_;
      c = peek();
      if (c == '}') return fail_here("trailing comma");
      if (c == -1) return fail_eof("EOF while parsing a value");
      if (c != '"') return fail_here("key must be a string");
      if (!skip_string()) return false;
      c = peek();
      if (c == -1) return fail_eof("EOF while parsing an object");
      if (c != ':') return fail_here("expected `:`");
      ++pos_;
      break;
    }
  }
}

// depth_budget is the number of container levels that may still be opened; scalars leave it alone.
// On failure out may hold a partial result or a literal that did not match, so callers must go by
// the return value.
bool PullReader::parse_value(Value& out, std::size_t& depth_budget) {
  if (failed()) return false;
  const int c = peek();
  switch (c) {
    case -1:
      return fail_eof("EOF while parsing a value");
    case 'n':
      out = Value();
      return read_literal("null");
    case 't':
      out = Value(true);
      return read_literal("true");
    case 'f':
      out = Value(false);
      return read_literal("false");
    case '"': {
      std::string_view s;
      if (!read_string(s)) return false;
      // The copy is needed because s may view scratch_, which a later string can overwrite.
      out = Value(std::string(s));
      return true;
    }
    case '[':
      return parse_array(out, depth_budget);
    case '{':
      return parse_object(out, depth_budget);
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number num;
        if (!read_number(num)) return false;
        if (num.kind == Kind::Unsigned)
          out = Value(num.u);
        else if (num.kind == Kind::Negative)
          out = Value(static_cast<long long>(num.i));
        else
          out = Value(num.d);
        return true;
      }
      return fail_here("expected value");
  }
}

// Takes one level of the budget, even for an empty array, and gives it back at the closing
// bracket. With a budget of 1, [1] parses but [[1]] fails at the inner bracket.
bool PullReader::parse_array(Value& out, std::size_t& depth_budget) {
  if (depth_budget == 0) return fail_here("recursion limit exceeded");
  --depth_budget;
  ++pos_;
  int c = peek();
  if (c == ']') {
    ++pos_;
    ++depth_budget;
    out = Value(Array{});
    return true;
  }
  if (c == -1) return fail_eof("EOF while parsing a list");
  // Elements gather on a stack shared by every nesting level, so that each array is allocated
  // once at its final size.
  const std::size_t mark = element_stack_.size();
  for (;;) {
    Value e;
    if (!parse_value(e, depth_budget)) {
      element_stack_.resize(mark);
      return false;
    }
    element_stack_.push_back(std::move(e));
    c = peek();
    if (c == ']') {
      ++pos_;
      ++depth_budget;
      // Takes just the elements from mark up; those below belong to enclosing arrays that are
      // still being read.
      Array a(std::make_move_iterator(element_stack_.begin() + static_cast<std::ptrdiff_t>(mark)),
              std::make_move_iterator(element_stack_.end()));
      element_stack_.resize(mark);
      out = Value(std::move(a));
      return true;
    }
    // The last test in the chain consumes the comma before it peeks. An end of text after the
    // comma is left for the next parse_value to report.
    bool ok = false;
    if (c == -1)
      fail_eof("EOF while parsing a list");
    else if (c != ',')
      fail_here("expected `,` or `]`");
    else if (++pos_, peek() == ']')
      fail_here("trailing comma");
    else
      ok = true;
    if (!ok) {
      element_stack_.resize(mark);
      return false;
    }
  }
}

// Fills out in place, so after a failure it holds the members read so far.
bool PullReader::parse_object(Value& out, std::size_t& depth_budget) {
  if (depth_budget == 0) return fail_here("recursion limit exceeded");
  --depth_budget;
  ++pos_;
  out = Value(Object{});
  Object& o = out.as_object();
  int c = peek();
  if (c == '}') {
    ++pos_;
    ++depth_budget;
    return true;
  }
  if (c == -1) return fail_eof("EOF while parsing an object");
  for (;;) {
    if (c != '"') return fail_here("key must be a string");
    std::string_view k;
    if (!read_string(k)) return false;
    // The key is copied before its value is parsed, because k may view scratch_.
    auto [it, inserted] = o.try_emplace(std::string(k));
    // A repeated key reuses its entry and the last value wins: {"a":1,"a":2} ends with a = 2.
    if (!inserted) it->second = Value();
    c = peek();
    if (c == -1) return fail_eof("EOF while parsing an object");
    if (c != ':') return fail_here("expected `:`");
    ++pos_;
    if (!parse_value(it->second, depth_budget)) return false;
    c = peek();
    if (c == '}') {
      ++pos_;
      ++depth_budget;
      return true;
    }
    if (c == -1) return fail_eof("EOF while parsing an object");
    if (c != ',') return fail_here("expected `,` or `}`");
    ++pos_;
    c = peek();
    if (c == '}') return fail_here("trailing comma");
    if (c == -1) return fail_eof("EOF while parsing a value");
  }
}

// Consumes a scalar and sets end_pos just past it, but leaves a container unread with end_pos on
// its opening bracket. A malformed scalar records its own fault and returns false, and the caller
// must then not report a type error.
bool PullReader::describe_found(std::string& found, std::size_t& end_pos) {
  if (failed()) return false;
  found.clear();
  const int c = peek();
  switch (c) {
    case -1:
      return fail_eof("EOF while parsing a value");
    case 'n':
      if (!read_literal("null")) return false;
      found = "null";
      break;
    case 't':
      if (!read_literal("true")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      if (!read_literal("false")) return false;
      found = "boolean `false`";
      break;
    case '"': {
      std::string_view s;
      if (!read_string(s)) return false;
      append_found_string(found, s);
      break;
    }
    case '[':
      found = "sequence";
      end_pos = pos_;
      return true;
    case '{':
      found = "map";
      end_pos = pos_;
      return true;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number num;
        if (!read_number(num)) return false;
        if (num.kind == Kind::Unsigned) {
          found = "integer `";
          append_u64(found, num.u);
        } else if (num.kind == Kind::Negative) {
          found = "integer `";
          append_i64(found, num.i);
        } else {
          found = "floating point `";
          append_f64_positional(found, num.d);
        }
        found.push_back('`');
        break;
      }
      return fail_here("expected value");
  }
  end_pos = pos_;
  return true;
}

std::expected<Value, ParseError> parse(std::string_view text, ParseOptions options) {
  PullReader r(text);
  Value v;
  std::size_t budget = options.max_depth;
  // Leftover input is checked only after a successful parse and becomes an ordinary fault, so both
  // kinds of failure are converted below.
  if (r.parse_value(v, budget) && !options.allow_trailing && r.peek() != -1)
    r.fail_here("trailing characters");
  if (r.failed()) {
    const Fault& f = r.fault();
    const LineColumn lc = line_column(text, f.pos);
    return std::unexpected(ParseError{f.message, lc.line, lc.column});
  }
  return v;
}

}  // namespace tzor::json
