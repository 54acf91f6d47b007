#include "tzor/json/write.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace tzor::json {

namespace {

// Shortest round-trip digits of a finite value: the digit run, its sign and the decimal
// exponent of the first digit (value = d0.d1d2... x 10^exp).
struct Digits {
  char buf[40];
  std::size_t n = 0;  // digits in buf
  int exp = 0;
  bool negative = false;
};

template <class F>
Digits shortest_digits(F v) {
  Digits d;
  char tmp[64];
  auto res = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::scientific);
  const char* p = tmp;
  const char* end = res.ptr;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  d.buf[d.n++] = *p++;
  if (*p == '.') {
    ++p;
    while (*p != 'e') d.buf[d.n++] = *p++;
  }
  ++p;  // 'e'
  const bool eneg = *p == '-';
  ++p;  // sign, always written
  int e = 0;
  for (; p < end; ++p) e = e * 10 + (*p - '0');
  d.exp = eneg ? -e : e;
  return d;
}

char* put_chars(char* p, const char* s, std::size_t n) {
  std::memcpy(p, s, n);
  return p + n;
}

// Needs room for 2 + digits + |exp| bytes, at most 330 for a double.
char* put_positional(char* p, const Digits& d) {
  if (d.negative) *p++ = '-';
  const int n = static_cast<int>(d.n);
  if (d.exp < 0) {
    *p++ = '0';
    *p++ = '.';
    for (int k = 0; k < -d.exp - 1; ++k) *p++ = '0';
    p = put_chars(p, d.buf, d.n);
  } else if (d.exp + 1 >= n) {
    p = put_chars(p, d.buf, d.n);
    for (int k = 0; k < d.exp + 1 - n; ++k) *p++ = '0';
    *p++ = '.';
    *p++ = '0';
  } else {
    p = put_chars(p, d.buf, static_cast<std::size_t>(d.exp + 1));
    *p++ = '.';
    p = put_chars(p, d.buf + d.exp + 1, static_cast<std::size_t>(n - d.exp - 1));
  }
  return p;
}

constexpr std::size_t kNumberRoom = 32;

// The written form: positional for -5 <= exp <= 15, so at most 1 + 7 + 17 bytes there.
char* put_layout(char* p, const Digits& d) {
  if (d.exp >= -5 && d.exp <= 15) return put_positional(p, d);
  if (d.negative) *p++ = '-';
  *p++ = d.buf[0];
  if (d.n > 1) {
    *p++ = '.';
    p = put_chars(p, d.buf + 1, d.n - 1);
  }
  *p++ = 'e';
  return std::to_chars(p, p + 8, d.exp).ptr;
}

char* put_f64(char* p, double d) {
  if (!std::isfinite(d)) return put_chars(p, "null", 4);
  return put_layout(p, shortest_digits(d));
}

char* put_f32(char* p, float f) {
  if (!std::isfinite(f)) return put_chars(p, "null", 4);
  return put_layout(p, shortest_digits(f));
}

// 0 = raw, otherwise the escape letter, or 'u' for \u00xx.
constexpr std::array<char, 256> kEscape = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

// Needs room for 2 + 6 * s.size() bytes.
char* put_escaped(char* p, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  *p++ = '"';
  const char* q = s.data();
  const char* end = q + s.size();
  while (q < end) {
    const char* run = q;
    while (q < end && kEscape[static_cast<unsigned char>(*q)] == 0) ++q;
    p = put_chars(p, run, static_cast<std::size_t>(q - run));
    if (q == end) break;
    const char e = kEscape[static_cast<unsigned char>(*q)];
    *p++ = '\\';
    if (e == 'u') {
      const unsigned c = static_cast<unsigned char>(*q);
      *p++ = 'u';
      *p++ = '0';
      *p++ = '0';
      *p++ = kHex[c >> 4];
      *p++ = kHex[c & 15];
    } else {
      *p++ = e;
    }
    ++q;
  }
  *p++ = '"';
  return p;
}

// An output string written through a cursor: the string is kept sized to its capacity while
// writing and cut to the bytes written at the end, so tokens are stored without per-call
// bookkeeping.
class Buf {
 public:
  explicit Buf(std::string& s) : s_(s), used_(s.size()) {
    if (s_.size() < used_ + 256) s_.resize(used_ + 256);
    p_ = s_.data() + used_;
    end_ = s_.data() + s_.size();
  }
  ~Buf() { s_.resize(static_cast<std::size_t>(p_ - s_.data())); }
  Buf(const Buf&) = delete;
  Buf& operator=(const Buf&) = delete;

  char* room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n) grow(n);
    return p_;
  }
  void set(char* p) { p_ = p; }
  void put(char c) { *room(1) = c, ++p_; }
  void put(const char* s, std::size_t n) { p_ = put_chars(room(n), s, n); }
  void newline_indent(std::size_t level) {
    char* p = room(1 + level * 2);
    *p++ = '\n';
    std::memset(p, ' ', level * 2);
    p_ = p + level * 2;
  }

 private:
  void grow(std::size_t n) {
    const std::size_t used = static_cast<std::size_t>(p_ - s_.data());
    s_.resize(std::max(s_.size() * 2, used + n));
    p_ = s_.data() + used;
    end_ = s_.data() + s_.size();
  }
  std::string& s_;
  std::size_t used_;
  char* p_;
  char* end_;
};

void write_value(Buf& out, const Value& v, bool pretty, std::size_t level) {
  switch (v.kind()) {
    case Kind::Null:
      out.put("null", 4);
      return;
    case Kind::Bool:
      if (v.as_bool())
        out.put("true", 4);
      else
        out.put("false", 5);
      return;
    case Kind::Unsigned: {
      char* p = out.room(kNumberRoom);
      out.set(std::to_chars(p, p + kNumberRoom, v.as_unsigned()).ptr);
      return;
    }
    case Kind::Negative: {
      char* p = out.room(kNumberRoom);
      out.set(std::to_chars(p, p + kNumberRoom, v.as_negative()).ptr);
      return;
    }
    case Kind::Float:
      out.set(put_f64(out.room(kNumberRoom), v.as_float()));
      return;
    case Kind::String: {
      const std::string& s = v.as_string();
      out.set(put_escaped(out.room(2 + 6 * s.size()), s));
      return;
    }
    case Kind::Array: {
      const Array& a = v.as_array();
      out.put('[');
      bool first = true;
      for (const Value& e : a) {
        if (!first) out.put(',');
        first = false;
        if (pretty) out.newline_indent(level + 1);
        write_value(out, e, pretty, level + 1);
      }
      if (pretty && !a.empty()) out.newline_indent(level);
      out.put(']');
      return;
    }
    case Kind::Object: {
      const Object& o = v.as_object();
      out.put('{');
      bool first = true;
      for (const auto& [k, e] : o) {
        if (!first) out.put(',');
        first = false;
        if (pretty) out.newline_indent(level + 1);
        char* p = put_escaped(out.room(4 + 6 * k.size()), k);
        *p++ = ':';
        if (pretty) *p++ = ' ';
        out.set(p);
        write_value(out, e, pretty, level + 1);
      }
      if (pretty && !o.empty()) out.newline_indent(level);
      out.put('}');
      return;
    }
  }
}

void newline_indent(std::string& out, std::size_t level) {
  out.push_back('\n');
  out.append(level * 2, ' ');
}

// Appends what fill writes into room for n bytes; fill returns the end of what it wrote.
template <class Fill>
void append_with(std::string& out, std::size_t n, Fill fill) {
  const std::size_t old = out.size();
  out.resize_and_overwrite(
      old + n, [&](char* p, std::size_t) { return static_cast<std::size_t>(fill(p + old) - p); });
}

}  // namespace

std::string to_string(const Value& v) {
  std::string out;
  {
    Buf b(out);
    write_value(b, v, false, 0);
  }
  return out;
}

std::string to_pretty_string(const Value& v) {
  std::string out;
  {
    Buf b(out);
    write_value(b, v, true, 0);
  }
  return out;
}

void append_f64(std::string& out, double d) {
  append_with(out, kNumberRoom, [&](char* p) { return put_f64(p, d); });
}

void append_f32(std::string& out, float f) {
  append_with(out, kNumberRoom, [&](char* p) { return put_f32(p, f); });
}

void append_f64_positional(std::string& out, double d) {
  if (std::isnan(d)) {
    out.append("NaN");
    return;
  }
  if (std::isinf(d)) {
    out.append(d < 0 ? "-inf" : "inf");
    return;
  }
  append_with(out, 340, [&](char* p) { return put_positional(p, shortest_digits(d)); });
}

void append_u64(std::string& out, std::uint64_t u) {
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, u);
  out.append(b, r.ptr);
}

void append_i64(std::string& out, std::int64_t i) {
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, i);
  out.append(b, r.ptr);
}

void append_escaped(std::string& out, std::string_view s) {
  append_with(out, 2 + 6 * s.size(), [&](char* p) { return put_escaped(p, s); });
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  Frame& f = stack_.back();
  if (f.count++ > 0) out_.push_back(',');
  if (pretty_) newline_indent(out_, stack_.size());
}

Writer& Writer::begin_object() {
  before_value();
  out_.push_back('{');
  stack_.push_back({true, 0});
  return *this;
}

Writer& Writer::end_object() {
  const bool any = !stack_.empty() && stack_.back().count > 0;
  if (!stack_.empty()) stack_.pop_back();
  if (pretty_ && any) newline_indent(out_, stack_.size());
  out_.push_back('}');
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  out_.push_back('[');
  stack_.push_back({false, 0});
  return *this;
}

Writer& Writer::end_array() {
  const bool any = !stack_.empty() && stack_.back().count > 0;
  if (!stack_.empty()) stack_.pop_back();
  if (pretty_ && any) newline_indent(out_, stack_.size());
  out_.push_back(']');
  return *this;
}

Writer& Writer::key(std::string_view k) {
  before_value();
  append_escaped(out_, k);
  out_.append(pretty_ ? ": " : ":");
  after_key_ = true;
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_.append("null");
  return *this;
}

Writer& Writer::boolean(bool b) {
  before_value();
  out_.append(b ? "true" : "false");
  return *this;
}

Writer& Writer::u64(std::uint64_t u) {
  before_value();
  append_u64(out_, u);
  return *this;
}

Writer& Writer::i64(std::int64_t i) {
  before_value();
  append_i64(out_, i);
  return *this;
}

Writer& Writer::f64(double d) {
  before_value();
  append_f64(out_, d);
  return *this;
}

Writer& Writer::f32(float f) {
  before_value();
  append_f32(out_, f);
  return *this;
}

Writer& Writer::string(std::string_view s) {
  before_value();
  append_escaped(out_, s);
  return *this;
}

Writer& Writer::value(const Value& v) {
  before_value();
  Buf b(out_);
  write_value(b, v, pretty_, stack_.size());
  return *this;
}

Writer& Writer::raw(std::string_view json) {
  before_value();
  out_.append(json);
  return *this;
}

}  // namespace tzor::json
