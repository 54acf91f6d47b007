/*
 * Reads a JSON request body against a list of expected fields and returns one value per field, or
 * the first fault with its code, path, line and column. read_document drives a Reader, a
 * recursive-descent parser over the body with one position, one path and one depth budget.
 * read_struct matches keys or array positions to fields, read_field checks each value's type, and
 * skip_value passes over unknown keys. The parsing methods return false on failure, and callers
 * must stop at once, because position and path are not restored.
 */
#include "api_server/body_reader.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace tzor::ops_runtime::api {
namespace {

// kind tells which member holds the value: u, i or d. The other two stay at zero.
struct Number {
  enum { unsigned_, negative, floating } kind;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0;
};

// Positional form with ".0" for whole numbers, as the refusal texts show found floats.
std::string float_found_text(double d) {
  // Fixed notation can be long: the largest double has 309 digits before the point, which is why
  // the buffer is this big.
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  // 1e3 gives "1000" and becomes "1000.0", so the message does not look like one about an integer.
  // Infinity and NaN get no suffix.
  if (s.find('.') == std::string::npos && std::isfinite(d)) s += ".0";
  return s;
}

std::string debug_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char b[16];
          std::snprintf(b, sizeof b, "\\u{%x}", c);
          out += b;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

const char* expected_text(FieldKind k) {
  switch (k) {
    case FieldKind::text:
      return "a string";
    case FieldKind::boolean:
      return "a boolean";
    case FieldKind::i64:
      return "i64";
    case FieldKind::u64:
      return "u64";
    case FieldKind::f64:
      return "f64";
    case FieldKind::json_value:
      return "any valid JSON value";
    case FieldKind::client_identity:
      return "struct ClientIdentityInput";
  }
  return "";
}

// The order is part of the contract: the array form assigns by position, and read_field picks the
// four results by index. A change here needs the same change there.
constexpr FieldSpec kClientFields[] = {
    {"client_id", false, FieldKind::text},
    {"client_name", false, FieldKind::text},
    {"client_role", false, FieldKind::text},
    {"client_platform", false, FieldKind::text},
};
// The 4 is the minimum length of the array form, so an array must give all four members, while an
// object may leave any out.
constexpr DocumentSpec kClientSpec{"ClientIdentityInput", kClientFields, 4};

class Reader {
 public:
  Reader(std::string_view s, std::size_t max_depth, bool paths)
      : s_(s), depth_left_(max_depth), paths_(paths) {}

  // Set by the first call to fail and never cleared, so a Reader serves for one document.
  bool failed() const { return failed_; }
  DecodeError take_error() { return std::move(error_); }

  bool read_top(const DocumentSpec& spec, std::vector<FieldValue>& out) {
    return read_struct(spec, out);
  }

  // After the document: only white space may follow.
  bool expect_end() {
    skip_ws();
    if (pos_ < s_.size()) return syntax_at_peek("trailing characters");
    return true;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
  std::size_t depth_left_;
  // Keys and array indexes from the top down to the value being read. read_struct pushes before a
  // value and pops after it; on failure entries stay, since the message is already built.
  std::vector<std::string> path_;
  bool paths_ = true;
  bool failed_ = false;
  DecodeError error_;

  void skip_ws() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
        ++pos_;
      else
        break;
    }
  }
  // Returns -1 at the end of input, which matches no character, so comparisons need no bounds
  // check of their own.
  int peek() const { return pos_ < s_.size() ? static_cast<unsigned char>(s_[pos_]) : -1; }

  std::string position_text(std::size_t consumed) const {
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < consumed && i < s_.size(); ++i)
      if (s_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    return " at line " + std::to_string(line) + " column " + std::to_string(consumed - line_start);
  }

  std::string path_text() const {
    std::string p;
    for (const auto& seg : path_) {
      // An index joins without a dot: "client" and "[0]" give client[0], while "client" and
      // "client_id" give client.client_id.
      if (!p.empty() && seg[0] != '[') p += '.';
      p += seg;
    }
    return p;
  }

  bool fail(DecodeErrc code, const std::string& msg, std::size_t consumed, bool with_path = true) {
    // The first fault wins, so a later call during unwinding cannot overwrite its message.
    if (failed_) return false;
    failed_ = true;
    std::string p = (with_path && paths_) ? path_text() : std::string();
    error_.code = code;
    error_.message = (p.empty() ? std::string() : p + ": ") + msg + position_text(consumed);
    return false;
  }
  bool syntax(const std::string& msg) { return fail(DecodeErrc::syntax, msg, pos_); }
  // For a fault in the next, unread character: its position is counted in, except at the end of
  // input, where there is none.
  bool syntax_at_peek(const std::string& msg) {
    return fail(DecodeErrc::syntax, msg, pos_ < s_.size() ? pos_ + 1 : pos_);
  }
  bool data(const std::string& msg) { return fail(DecodeErrc::data, msg, pos_); }
  // Document-level faults carry the path of the enclosing value (none at the top).
  bool data_doc(const std::string& msg) { return fail(DecodeErrc::data, msg, pos_); }

  // Each nested object or array that gets built takes one unit, which bounds the recursion of
  // read_value and read_struct. It is checked before the bracket is consumed, and a successful
  // read must pair it with leave.
  bool enter() {
    if (depth_left_ == 0) return syntax_at_peek("recursion limit exceeded");
    --depth_left_;
    return true;
  }
  void leave() { ++depth_left_; }

  bool literal(std::string_view word) {
    for (char c : word) {
      if (pos_ >= s_.size()) return syntax("EOF while parsing a value");
      // "trux" fails at the x, whereas "tru" at the end of the body is reported as end of input.
      if (s_[pos_] != c) return syntax_at_peek("expected ident");
      ++pos_;
    }
    return true;
  }

  static int hex(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool read_hex4(std::uint32_t& v) {
    v = 0;
    for (int k = 0; k < 4; ++k) {
      if (pos_ >= s_.size()) return syntax("EOF while parsing a string");
      int h = hex(peek());
      if (h < 0) return syntax_at_peek("invalid escape");
      // Each digit shifts the earlier ones up by four bits: 00e9 gives 0xE9.
      v = v * 16 + static_cast<std::uint32_t>(h);
      ++pos_;
    }
    return true;
  }

  // Encodes one code point in one to four bytes; 0xE9 becomes C3 A9. The caller has already joined
  // or refused surrogates.
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Length of a valid UTF-8 sequence starting at p, or 0.
  std::size_t utf8_len(std::size_t p) const {
    auto b = [&](std::size_t i) -> unsigned { return static_cast<unsigned char>(s_[i]); };
    unsigned c = b(p);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) return 1;
    // C0 and C1 are left out because they could only start overlong two-byte forms.
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      cp = c & 0x07;
    } else {
      return 0;
    }
    if (p + n > s_.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
      if ((b(p + k) & 0xC0) != 0x80) return 0;
      cp = (cp << 6) | (b(p + k) & 0x3F);
    }
    // These ranges depend on the whole code point: overlong three- and four-byte forms, UTF-16
    // surrogates, and values above 0x10FFFF.
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return 0;
    return n;
  }

  // Expects pos_ at the opening quote.
  bool read_string(std::string* out) {
    ++pos_;
    for (;;) {
      if (pos_ >= s_.size()) return syntax("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20)
        return syntax_at_peek("control character (\\u0000-\\u001F) found while parsing a string");
      if (c == '\\') {
        ++pos_;
        if (pos_ >= s_.size()) return syntax("EOF while parsing a string");
        char e = s_[pos_++];
        switch (e) {
          case '"':
            if (out) *out += '"';
            break;
          case '\\':
            if (out) *out += '\\';
            break;
          case '/':
            if (out) *out += '/';
            break;
          case 'b':
            if (out) *out += '\b';
            break;
          case 'f':
            if (out) *out += '\f';
            break;
          case 'n':
            if (out) *out += '\n';
            break;
          case 'r':
            if (out) *out += '\r';
            break;
          case 't':
            if (out) *out += '\t';
            break;
          case 'u': {
            std::uint32_t cp;
            if (!read_hex4(cp)) return false;
            if (cp >= 0xDC00 && cp <= 0xDFFF) return syntax("lone leading surrogate in hex escape");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (pos_ + 1 >= s_.size() && pos_ >= s_.size())
                return syntax("EOF while parsing a string");
              if (peek() != '\\' || pos_ + 1 >= s_.size() || s_[pos_ + 1] != 'u')
                return syntax("unexpected end of hex escape");
              pos_ += 2;
              std::uint32_t lo;
              if (!read_hex4(lo)) return false;
              if (lo < 0xDC00 || lo > 0xDFFF) return syntax("lone leading surrogate in hex escape");
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            }
            if (out) append_utf8(*out, cp);
            break;
          }
          default:
            // Steps back onto the unknown escape letter so that the reported column points at it.
            --pos_;
            return syntax_at_peek("invalid escape");
        }
        continue;
      }
      // Raw bytes are copied one whole sequence at a time, so malformed UTF-8 in the body is
      // refused and does not reach the result.
      std::size_t n = utf8_len(pos_);
      if (n == 0) return syntax_at_peek("invalid unicode code point");
      if (out) out->append(s_.substr(pos_, n));
      pos_ += n;
    }
  }

  // Checks the JSON grammar first and converts afterwards. Integers stay exact while they fit 64
  // bits; a fraction or exponent makes the number floating, even in 1.0 or 1e2.
  bool read_number(Number& num) {
    std::size_t start = pos_;
    bool neg = false;
    if (peek() == '-') {
      neg = true;
      ++pos_;
    }
    if (pos_ >= s_.size()) return syntax("EOF while parsing a value");
    if (peek() == '0') {
      ++pos_;
      // JSON allows no leading zeros: 0 and 0.5 pass, 01 does not.
      if (peek() >= '0' && peek() <= '9') return syntax_at_peek("invalid number");
    } else if (peek() >= '1' && peek() <= '9') {
      while (peek() >= '0' && peek() <= '9') ++pos_;
    } else {
      return syntax_at_peek("invalid number");
    }
    bool is_float = false;
    if (peek() == '.') {
      is_float = true;
      ++pos_;
      if (pos_ >= s_.size()) return syntax("EOF while parsing a value");
      if (!(peek() >= '0' && peek() <= '9')) return syntax_at_peek("invalid number");
      while (peek() >= '0' && peek() <= '9') ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
      is_float = true;
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (pos_ >= s_.size()) return syntax("EOF while parsing a value");
      if (!(peek() >= '0' && peek() <= '9')) return syntax_at_peek("invalid number");
      while (peek() >= '0' && peek() <= '9') ++pos_;
    }
    const char* b = s_.data() + start;
    const char* e = s_.data() + pos_;
    if (!is_float) {
      if (neg) {
        std::int64_t v;
        auto r = std::from_chars(b, e, v);
        if (r.ec == std::errc() && r.ptr == e) {
          num.kind = Number::negative;
          num.i = v;
          // Only the integer form is changed; -0.0 never gets here and remains a float.
          if (v == 0) {
            num.kind = Number::unsigned_;  // "-0" reads as the integer 0
            num.u = 0;
          }
          return true;
        }
      } else {
        std::uint64_t v;
        auto r = std::from_chars(b, e, v);
        if (r.ec == std::errc() && r.ptr == e) {
          num.kind = Number::unsigned_;
          num.u = v;
          return true;
        }
      }
    }
    // Also reached by integers too big for 64 bits: 18446744073709551616 does not fit u64 and is
    // read as a double, so integer fields will refuse it as floating point.
    double d;
    auto r = std::from_chars(b, e, d);
    if (r.ec == std::errc::result_out_of_range) {
      // Underflow reads as zero; overflow is out of range.
      if (std::strpbrk(std::string(b, e).c_str(), "eE") != nullptr) {
        std::string t(b, e);
        auto epos = t.find_first_of("eE");
        // 1e-400 is read as zero with its sign kept, while 1e400 is refused.
        if (epos != std::string::npos && t[epos + 1] == '-') {
          num.kind = Number::floating;
          num.d = neg ? -0.0 : 0.0;
          return true;
        }
      }
      return fail(DecodeErrc::syntax, "number out of range", pos_);
    }
    if (r.ec != std::errc()) return syntax("invalid number");
    num.kind = Number::floating;
    num.d = d;
    return true;
  }

  // Skips one well-formed value without building it and without using the depth budget.
  bool skip_value() {
    // Open containers are kept here instead of on the call stack, so deep nesting costs one byte
    // per level. For {"a":[1]} it holds "{", then "{[", and both closing brackets empty it again.
    std::vector<char> stack;  // '{' or '['
    for (;;) {
      skip_ws();
      if (pos_ >= s_.size()) return syntax("EOF while parsing a value");
      int c = peek();
      bool opened = false;
      if (c == '{') {
        ++pos_;
        skip_ws();
        if (pos_ >= s_.size()) return syntax("EOF while parsing an object");
        if (peek() == '}') {
          ++pos_;
        } else {
          stack.push_back('{');
          opened = true;
          // The key and colon are consumed here, so the next turn of the outer loop starts at the
          // member's value.
          if (!object_key_colon(nullptr)) return false;
          continue;
        }
      } else if (c == '[') {
        ++pos_;
        skip_ws();
        if (pos_ >= s_.size()) return syntax("EOF while parsing a list");
        if (peek() == ']') {
          ++pos_;
        } else {
          stack.push_back('[');
          opened = true;
          continue;
        }
      } else if (!scalar(nullptr)) {
        return false;
      }
      (void)opened;
      // After a complete value: close containers or move to the next element.
      for (;;) {
        if (stack.empty()) return true;
        skip_ws();
        if (stack.back() == '{') {
          if (pos_ >= s_.size()) return syntax("EOF while parsing an object");
          if (peek() == ',') {
            ++pos_;
            skip_ws();
            if (pos_ >= s_.size()) return syntax("EOF while parsing a value");
            if (peek() == '}') return syntax_at_peek("trailing comma");
            // An object needs its next key read before the value, whereas an array can go straight
            // back to the outer loop.
            if (!object_key_colon(nullptr)) return false;
            break;
          }
          if (peek() == '}') {
            ++pos_;
            stack.pop_back();
            continue;
          }
          return syntax_at_peek("expected `,` or `}`");
        }
        if (pos_ >= s_.size()) return syntax("EOF while parsing a list");
        if (peek() == ',') {
          ++pos_;
          skip_ws();
          if (pos_ >= s_.size()) return syntax("EOF while parsing a value");
          if (peek() == ']') return syntax_at_peek("trailing comma");
          break;
        }
        if (peek() == ']') {
          ++pos_;
          stack.pop_back();
          continue;
        }
        return syntax_at_peek("expected `,` or `]`");
      }
    }
  }

  // At a key's opening quote (white space skipped): reads the key and the colon.
  bool object_key_colon(std::string* key) {
    skip_ws();
    if (pos_ >= s_.size()) return syntax("EOF while parsing an object");
    if (peek() != '"') return syntax_at_peek("key must be a string");
    if (!read_string(key)) return false;
    skip_ws();
    if (pos_ >= s_.size()) return syntax("EOF while parsing an object");
    if (peek() != ':') return syntax_at_peek("expected `:`");
    ++pos_;
    return true;
  }

  // Strings, numbers and literals; with out == nullptr only checked.
  bool scalar(json::Value* out) {
    int c = peek();
    if (c == '"') {
      std::string s;
      if (!read_string(out ? &s : nullptr)) return false;
      if (out) *out = json::Value(std::move(s));
      return true;
    }
    if (c == 't') {
      if (!literal("true")) return false;
      if (out) *out = json::Value(true);
      return true;
    }
    if (c == 'f') {
      if (!literal("false")) return false;
      if (out) *out = json::Value(false);
      return true;
    }
    if (c == 'n') {
      if (!literal("null")) return false;
      if (out) *out = json::Value();
      return true;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      Number n;
      if (!read_number(n)) return false;
      // The sign and size found by read_number decide the JSON kind, which unexpected later relies
      // on to name integers and floats correctly.
      if (out) {
        if (n.kind == Number::unsigned_)
          *out = json::Value(static_cast<unsigned long long>(n.u));
        else if (n.kind == Number::negative)
          *out = json::Value(static_cast<long long>(n.i));
        else
          *out = json::Value(n.d);
      }
      return true;
    }
    return syntax_at_peek("expected value");
  }

  // Builds a value of any shape by calling itself for members and elements. out is assigned only
  // once the whole value has been read.
  bool read_value(json::Value& out) {
    skip_ws();
    if (pos_ >= s_.size()) return syntax("EOF while parsing a value");
    int c = peek();
    if (c == '{') {
      if (!enter()) return false;
      ++pos_;
      json::Object obj;
      skip_ws();
      if (pos_ >= s_.size()) return syntax("EOF while parsing an object");
      if (peek() == '}') {
        ++pos_;
      } else {
        for (;;) {
          std::string key;
          if (!object_key_colon(&key)) return false;
          json::Value v;
          if (!read_value(v)) return false;
          // There is no check for a repeated key here, unlike read_struct, which refuses a known
          // field given twice.
          obj[key] = std::move(v);
          skip_ws();
          if (pos_ >= s_.size()) return syntax("EOF while parsing an object");
          if (peek() == ',') {
            ++pos_;
            skip_ws();
            // End of input after the comma is not tested here; the next object_key_colon call
            // reports it.
            if (peek() == '}') return syntax_at_peek("trailing comma");
            continue;
          }
          if (peek() == '}') {
            ++pos_;
            break;
          }
          return syntax_at_peek("expected `,` or `}`");
        }
      }
      leave();
      out = json::Value(std::move(obj));
      return true;
    }
    if (c == '[') {
      if (!enter()) return false;
      ++pos_;
      json::Array arr;
      skip_ws();
      if (pos_ >= s_.size()) return syntax("EOF while parsing a list");
      if (peek() == ']') {
        ++pos_;
      } else {
        for (;;) {
          json::Value v;
          if (!read_value(v)) return false;
          arr.push_back(std::move(v));
          skip_ws();
          if (pos_ >= s_.size()) return syntax("EOF while parsing a list");
          if (peek() == ',') {
            ++pos_;
            skip_ws();
            if (peek() == ']') return syntax_at_peek("trailing comma");
            continue;
          }
          if (peek() == ']') {
            ++pos_;
            break;
          }
          return syntax_at_peek("expected `,` or `]`");
        }
      }
      leave();
      out = json::Value(std::move(arr));
      return true;
    }
    return scalar(&out);
  }

  // The "found" text of a value that does not fit; consumes scalars, stops at containers.
  bool unexpected(std::string& found) {
    int c = peek();
    if (c == '{') {
      // Only the bracket is consumed, so the reported position is just behind it. The contents are
      // not parsed, as reading stops with this fault.
      ++pos_;
      found = "map";
      return true;
    }
    if (c == '[') {
      ++pos_;
      found = "sequence";
      return true;
    }
    json::Value v;
    // A broken scalar is reported as a syntax fault, so "tru" in a text field is not called a
    // wrong type.
    if (!scalar(&v)) return false;
    switch (v.kind()) {
      case json::Kind::Null:
        found = "null";
        break;
      case json::Kind::Bool:
        found = std::string("boolean `") + (v.as_bool() ? "true" : "false") + "`";
        break;
      case json::Kind::Unsigned:
        found = "integer `" + std::to_string(v.as_unsigned()) + "`";
        break;
      case json::Kind::Negative:
        found = "integer `" + std::to_string(v.as_negative()) + "`";
        break;
      case json::Kind::Float:
        found = "floating point `" + float_found_text(v.as_float()) + "`";
        break;
      case json::Kind::String:
        found = "string " + debug_string(v.as_string());
        break;
      default:
        break;
    }
    return true;
  }

  // Always returns false: either the value was malformed and already reported, or the type
  // mismatch is reported here.
  bool invalid_type(const char* expected) {
    std::string found;
    if (!unexpected(found)) return false;
    return data("invalid type: " + found + ", expected " + expected);
  }

  // Reads one value of the kind the field asks for. Types are not converted, except that an f64
  // field also takes integers, which lose digits when a double cannot hold them.
  bool read_field(const FieldSpec& f, FieldValue& out) {
    skip_ws();
    if (pos_ >= s_.size()) return syntax("EOF while parsing a value");
    int c = peek();
    // A null in an optional field ends as monostate, the same as a field that was not sent, so
    // callers cannot tell the two apart. json_value fields reach the same result further down.
    if (c == 'n' && f.kind != FieldKind::json_value) {
      if (!literal("null")) return false;
      if (f.required)
        return data(std::string("invalid type: null, expected ") + expected_text(f.kind));
      out = std::monostate{};
      return true;
    }
    switch (f.kind) {
      case FieldKind::text: {
        if (c != '"') return invalid_type("a string");
        std::string s;
        if (!read_string(&s)) return false;
        out = std::move(s);
        return true;
      }
      case FieldKind::boolean: {
        if (c == 't') {
          if (!literal("true")) return false;
          out = true;
          return true;
        }
        if (c == 'f') {
          if (!literal("false")) return false;
          out = false;
          return true;
        }
        return invalid_type("a boolean");
      }
      case FieldKind::i64:
      case FieldKind::u64:
      case FieldKind::f64: {
        if (!(c == '-' || (c >= '0' && c <= '9'))) return invalid_type(expected_text(f.kind));
        Number n;
        if (!read_number(n)) return false;
        if (f.kind == FieldKind::f64) {
          out = n.kind == Number::floating   ? n.d
                : n.kind == Number::negative ? static_cast<double>(n.i)
                                             : static_cast<double>(n.u);
          return true;
        }
        // No rounding or narrowing for integer fields: 5.0 is refused although it is whole.
        if (n.kind == Number::floating)
          return data("invalid type: floating point `" + float_found_text(n.d) + "`, expected " +
                      expected_text(f.kind));
        if (f.kind == FieldKind::i64) {
          if (n.kind == Number::negative) {
            out = n.i;
          } else if (n.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return data("invalid value: integer `" + std::to_string(n.u) + "`, expected i64");
          } else {
            out = static_cast<std::int64_t>(n.u);
          }
          return true;
        }
        // -0 passes as 0, because read_number has already turned it into an unsigned zero.
        if (n.kind == Number::negative)
          return data("invalid value: integer `" + std::to_string(n.i) + "`, expected u64");
        out = n.u;
        return true;
      }
      case FieldKind::json_value: {
        json::Value v;
        if (!read_value(v)) return false;
        if (v.is_null() && f.required)
          return data("invalid type: null, expected any valid JSON value");
        if (v.is_null())
          out = std::monostate{};
        else
          out = std::move(v);
        return true;
      }
      case FieldKind::client_identity: {
        // Both forms are let through, since read_struct accepts a struct as an object or as an
        // array.
        if (c != '{' && c != '[') return invalid_type("struct ClientIdentityInput");
        std::vector<FieldValue> vals;
        if (!read_struct(kClientSpec, vals)) return false;
        ClientIdentityInput ci;
        // Members that were null or left out hold monostate, so their optionals stay empty. The
        // indexes are valid because read_struct sizes vals to the four fields first.
        auto take = [&](std::size_t i, std::optional<std::string>& dst) {
          if (auto* s = std::get_if<std::string>(&vals[i])) dst = std::move(*s);
        };
        take(0, ci.client_id);
        take(1, ci.client_name);
        take(2, ci.client_role);
        take(3, ci.client_platform);
        out = std::move(ci);
        return true;
      }
    }
    return false;
  }

  // Key and colon are read by separate methods so that read_struct can refuse a duplicate between
  // them, with the position right after the key.
  bool read_key(std::string& key) {
    skip_ws();
    if (pos_ >= s_.size()) return syntax("EOF while parsing an object");
    if (peek() != '"') return syntax_at_peek("key must be a string");
    return read_string(&key);
  }
  bool read_colon() {
    skip_ws();
    if (pos_ >= s_.size()) return syntax("EOF while parsing an object");
    if (peek() != ':') return syntax_at_peek("expected `:`");
    ++pos_;
    return true;
  }

  bool read_struct(const DocumentSpec& spec, std::vector<FieldValue>& out) {
    // Gives one slot per field whatever the body holds, so callers can index the result by field
    // order; unset slots stay monostate.
    out.assign(spec.fields.size(), std::monostate{});
    skip_ws();
    if (pos_ >= s_.size()) return syntax("EOF while parsing a value");
    int c = peek();
    std::string expected = "struct " + std::string(spec.name);
    if (c != '{' && c != '[') return invalid_type(expected.c_str());
    if (!enter()) return false;
    ++pos_;
    if (c == '{') {
      // Tracks which keys appeared, because an empty slot in out may also come from an explicit
      // null.
      std::vector<bool> seen(spec.fields.size(), false);
      skip_ws();
      if (pos_ >= s_.size()) return syntax("EOF while parsing an object");
      if (peek() != '}') {
        for (;;) {
          std::string key;
          if (!read_key(key)) return false;
          std::size_t idx = spec.fields.size();
          for (std::size_t i = 0; i < spec.fields.size(); ++i)
            if (spec.fields[i].key == key) idx = i;
          // Checked before the key joins the path, so the message names the enclosing value.
          // Unknown keys may repeat, as they have no slot in seen.
          if (idx < spec.fields.size() && seen[idx])
            return data_doc("duplicate field `" + std::string(spec.fields[idx].key) + "`");
          if (!read_colon()) return false;
          path_.push_back(key);
          if (idx < spec.fields.size()) {
            seen[idx] = true;
            if (!read_field(spec.fields[idx], out[idx])) return false;
          } else if (!skip_value()) {
            return false;
          }
          path_.pop_back();
          skip_ws();
          if (pos_ >= s_.size()) return syntax("EOF while parsing an object");
          if (peek() == ',') {
            ++pos_;
            skip_ws();
            if (peek() == '}') return syntax_at_peek("trailing comma");
            continue;
          }
          if (peek() == '}') break;
          return syntax_at_peek("expected `,` or `}`");
        }
      }
      // Consumes the closing brace for both the empty object and the loop's exit, so a missing
      // field is reported from behind it.
      ++pos_;
      leave();
      // Runs in field order, so of several missing fields the first one in the spec is named,
      // whatever order the body used.
      for (std::size_t i = 0; i < spec.fields.size(); ++i)
        if (spec.fields[i].required && !seen[i])
          return data_doc("missing field `" + std::string(spec.fields[i].key) + "`");
      return true;
    }
    // Array form: the members in field order.
    std::size_t n = 0;
    skip_ws();
    if (pos_ >= s_.size()) return syntax("EOF while parsing a list");
    bool closed = peek() == ']';
    while (!closed && n < spec.fields.size()) {
      path_.push_back("[" + std::to_string(n) + "]");
      // Elements are matched by position alone, and null may stand for an optional one:
      // ["a",null,null,null] is a client with only an id.
      if (!read_field(spec.fields[n], out[n])) return false;
      path_.pop_back();
      ++n;
      skip_ws();
      if (pos_ >= s_.size()) return syntax("EOF while parsing a list");
      if (peek() == ',') {
        ++pos_;
        skip_ws();
        if (peek() == ']') return syntax_at_peek("trailing comma");
        // A comma after the last known field means there are too many elements; unlike unknown
        // keys, these are not skipped.
        if (n == spec.fields.size()) return syntax_at_peek("trailing characters");
        continue;
      }
      if (peek() == ']') {
        closed = true;
        break;
      }
      return syntax_at_peek("expected `,` or `]`");
    }
    // For a client given as three elements this reads "invalid length 3, expected struct
    // ClientIdentityInput with 4 elements".
    if (n < spec.min_array_elements) {
      ++pos_;
      return data_doc("invalid length " + std::to_string(n) + ", expected " + expected + " with " +
                      std::to_string(spec.fields.size()) + " elements");
    }
    ++pos_;
    leave();
    // An array may meet the minimum and still stop before a required field; the length reported is
    // then the index of that field.
    for (std::size_t i = n; i < spec.fields.size(); ++i)
      if (spec.fields[i].required)
        return data_doc("invalid length " + std::to_string(i) + ", expected " + expected +
                        " with " + std::to_string(spec.fields.size()) + " elements");
    return true;
  }
};

}  // namespace

std::optional<std::vector<FieldValue>> read_document(std::string_view body,
                                                     const DocumentSpec& spec, DecodeError& error,
                                                     ReadOptions options) {
  Reader r(body, options.max_depth, options.paths);
  std::vector<FieldValue> out;
  // The end check runs only after a successful read, so the first fault is the one reported. With
  // refuse_trailing off, whatever follows the document is ignored, and error is written only on
  // failure.
  if (!r.read_top(spec, out) || (options.refuse_trailing && !r.expect_end())) {
    error = r.take_error();
    return std::nullopt;
  }
  return out;
}

}  // namespace tzor::ops_runtime::api
