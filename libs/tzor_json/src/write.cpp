#include "tzor/json/write.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "f64_shortest.hpp"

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

// Digits d[0..n) with the decimal exponent of the first (value = d0.d1d2... x 10^exp). The
// copy loops are written digit by digit: the runs are short, and a library call per run
// costs more than the copy.
// Needs room for 2 + n + |exp| bytes, at most 330 for a double.
char* put_positional(char* p, bool negative, const char* d, int n, int exp) {
  if (negative) *p++ = '-';
  if (exp < 0) {
    *p++ = '0';
    *p++ = '.';
    for (int k = 0; k < -exp - 1; ++k) *p++ = '0';
    for (int i = 0; i < n; ++i) *p++ = d[i];
  } else if (exp + 1 >= n) {
    for (int i = 0; i < n; ++i) *p++ = d[i];
    for (int k = 0; k < exp + 1 - n; ++k) *p++ = '0';
    *p++ = '.';
    *p++ = '0';
  } else {
    const int point = exp + 1;
    for (int i = 0; i < n; ++i) {
      if (i == point) *p++ = '.';
      *p++ = d[i];
    }
  }
  return p;
}

// Room asked for one number: the longest form is 25 bytes, and the fast double writer stores
// 16 bytes past the point.
constexpr std::size_t kNumberRoom = 48;

// The written form: positional for -5 <= exp <= 15, so at most 1 + 7 + 17 bytes there.
char* put_layout(char* p, bool negative, const char* d, int n, int exp) {
  if (exp >= -5 && exp <= 15) return put_positional(p, negative, d, n, exp);
  if (negative) *p++ = '-';
  *p++ = d[0];
  if (n > 1) {
    *p++ = '.';
    for (int i = 1; i < n; ++i) *p++ = d[i];
  }
  *p++ = 'e';
  return std::to_chars(p, p + 8, exp).ptr;
}

char* put_layout(char* p, const Digits& d) {
  return put_layout(p, d.negative, d.buf, static_cast<int>(d.n), d.exp);
}

// Shortest digits of a finite double into d (room for 18), the exponent of the first digit in
// exp: the fast digits where they are proven, the standard library's otherwise, so the text is
// the same either way.
int f64_digits(double v, char* d, int& exp) {
  const double a = std::fabs(v);
  if (a == 0) {
    d[0] = '0';
    exp = 0;
    return 1;
  }
  std::uint64_t bits;
  std::memcpy(&bits, &a, sizeof bits);
  std::uint64_t digits = 0;
  int k = 0;
  if (detail::shortest_f64(bits, digits, k)) {
    char tmp[20];
    const int n0 = static_cast<int>(std::to_chars(tmp, tmp + 20, digits).ptr - tmp);
    int n = n0;
    while (tmp[n - 1] == '0') --n;
    std::memcpy(d, tmp, static_cast<std::size_t>(n));
    exp = k + n0 - 1;
    return n;
  }
  const Digits s = shortest_digits(a);
  std::memcpy(d, s.buf, s.n);
  exp = s.exp;
  return static_cast<int>(s.n);
}

constexpr std::uint64_t kAsciiZeros = 0x3030303030303030ull;

// Writes a double whose form has digits on both sides of the point straight from registers:
// the common case of measured values. False when another form applies.
bool put_f64_fast(char*& out, double v) {
  std::uint64_t bits;
  const double a = std::fabs(v);
  std::memcpy(&bits, &a, sizeof bits);
  std::uint64_t d = 0;
  int k = 0;
  if (a == 0 || !detail::shortest_f64(bits, d, k)) return false;
  const std::uint64_t top = d / 10000000000000000ull;
  const std::uint64_t rest = d % 10000000000000000ull;
  const std::uint64_t hi = detail::eight_digits(static_cast<std::uint32_t>(rest / 100000000));
  const std::uint64_t lo = detail::eight_digits(static_cast<std::uint32_t>(rest % 100000000));
  const int n0 = top != 0 ? 17 : 16;
  int zeros = 0;  // trailing zero digits, the high bytes of lo then hi
  if (lo != 0)
    zeros = std::countl_zero(lo) / 8;
  else if (hi != 0)
    zeros = 8 + std::countl_zero(hi) / 8;
  else
    zeros = 16;
  const int n = n0 - zeros;
  const int exp = k + n0 - 1;
  if (exp < 0 || exp + 1 >= n) return false;
  char* p = out;
  if (std::signbit(v)) *p++ = '-';
  int point = exp + 1;
  int m = n;
  if (top != 0) {
    *p++ = static_cast<char>('0' + top);
    --point;
    --m;
  }
  // Sixteen digits in one register: store them, the point, then the tail shifted past it.
  const unsigned __int128 s =
      (static_cast<unsigned __int128>(lo | kAsciiZeros) << 64) | (hi | kAsciiZeros);
  std::memcpy(p, &s, 16);
  p[point] = '.';
  const unsigned __int128 tail = s >> (8 * point);
  std::memcpy(p + point + 1, &tail, 16);
  out = p + m + 1;
  return true;
}

char* put_f64(char* p, double v) {
  if (!std::isfinite(v)) return put_chars(p, "null", 4);
  if (put_f64_fast(p, v)) return p;
  char d[24];
  int exp = 0;
  const int n = f64_digits(v, d, exp);
  return put_layout(p, std::signbit(v), d, n, exp);
}

char* put_f64_positional(char* p, double v) {
  char d[24];
  int exp = 0;
  const int n = f64_digits(v, d, exp);
  return put_positional(p, std::signbit(v), d, n, exp);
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

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

std::uint64_t load8(const char* p) {
  std::uint64_t x;
  std::memcpy(&x, p, 8);
  return x;
}

// Whether any of the eight bytes needs escaping; exact as a yes/no answer.
bool any_escape8(std::uint64_t x) {
  const std::uint64_t q = x ^ (kOnes * '"');
  const std::uint64_t b = x ^ (kOnes * '\\');
  return (((x - kOnes * 0x20) & ~x) | ((q - kOnes) & ~q) | ((b - kOnes) & ~b)) & kHighs;
}

char* put_escape(char* p, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char e = kEscape[c];
  *p++ = '\\';
  if (e == 'u') {
    std::memcpy(p, "u00", 3);
    p[3] = kHex[c >> 4];
    p[4] = kHex[c & 15];
    return p + 5;
  }
  *p++ = e;
  return p;
}

// Needs room for 2 + 6 * s.size() bytes. Bytes move eight at a time while no escape is among
// them; a group is stored before it is checked, which stays inside the room because at least
// eight input bytes, each with six bytes of room, are still unwritten.
char* put_escaped(char* p, std::string_view s) {
  *p++ = '"';
  const char* q = s.data();
  const char* end = q + s.size();
  while (end - q >= 8) {
    const std::uint64_t x = load8(q);
    std::memcpy(p, &x, 8);
    if (!any_escape8(x)) {
      p += 8;
      q += 8;
      continue;
    }
    for (const char* stop = q + 8; q < stop; ++q) {
      const unsigned char c = static_cast<unsigned char>(*q);
      if (kEscape[c] == 0)
        *p++ = static_cast<char>(c);
      else
        p = put_escape(p, c);
    }
  }
  for (; q < end; ++q) {
    const unsigned char c = static_cast<unsigned char>(*q);
    if (kEscape[c] == 0)
      *p++ = static_cast<char>(c);
    else
      p = put_escape(p, c);
  }
  *p++ = '"';
  return p;
}

// An output string written through a cursor: the string is kept sized to its capacity while
// writing and cut to the bytes written at the end, so tokens are stored without per-call
// bookkeeping. Growing skips zero-filling, and while the top-level container is written the new
// size is projected from the bytes its finished elements took, so a large document grows once
// or twice instead of a dozen times.
class Buf {
 public:
  explicit Buf(std::string& s) : s_(s) {
    const std::size_t used = s.size();
    if (s_.size() < used + 256) set_size(used + 256);
    p_ = s_.data() + used;
    end_ = s_.data() + s_.size();
  }
  ~Buf() { s_.resize(static_cast<std::size_t>(p_ - s_.data())); }
  Buf(const Buf&) = delete;
  Buf& operator=(const Buf&) = delete;

  char* room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n) [[unlikely]]
      grow(n);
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
  // Progress through the top-level container: done of total elements written since start.
  void progress(std::size_t done, std::size_t total) {
    done_ = done;
    total_ = total;
  }
  void mark_start() { start_ = static_cast<std::size_t>(p_ - s_.data()); }

 private:
  void set_size(std::size_t n) {
    s_.resize_and_overwrite(n, [](char*, std::size_t k) { return k; });
  }
  [[gnu::noinline]] void grow(std::size_t n) {
    const std::size_t used = static_cast<std::size_t>(p_ - s_.data());
    std::size_t want = std::max(s_.size() * 2, used + n);
    if (done_ > 0 && total_ > done_) {
      // Capped, so that one large first element cannot make it reserve far too much.
      const std::size_t so_far = used - start_;
      const std::size_t projected = used + n + (so_far / done_) * (total_ - done_) * 9 / 8;
      want = std::max(want, std::min(projected, 4 * used + n));
    }
    s_.resize(used);  // so that moving the buffer copies only what is written
    set_size(want);
    p_ = s_.data() + used;
    end_ = s_.data() + s_.size();
  }
  std::string& s_;
  char* p_;
  char* end_;
  std::size_t start_ = 0;
  std::size_t done_ = 0;
  std::size_t total_ = 0;
};

template <bool Pretty>
void write_value(Buf& out, const Value& v, std::size_t level);

// Scalars are written inline by the container loops; only containers recurse.
template <bool Pretty>
[[gnu::always_inline]] inline void write_member(Buf& out, const Value& v, std::size_t level) {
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
    case Kind::Array:
    case Kind::Object:
      write_value<Pretty>(out, v, level);
      return;
  }
}

template <bool Pretty>
void write_array(Buf& out, const Array& a, std::size_t level) {
  if (a.empty()) {
    out.put("[]", 2);
    return;
  }
  out.put('[');
  const bool top = level == 0;
  if (top) out.mark_start();
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Pretty) {
      char* p = out.room(2 + 2 * (level + 1));
      if (i > 0) *p++ = ',';
      *p++ = '\n';
      std::memset(p, ' ', 2 * (level + 1));
      out.set(p + 2 * (level + 1));
    } else if (i > 0) {
      out.put(',');
    }
    write_member<Pretty>(out, a[i], level + 1);
    if (top) out.progress(i + 1, a.size());
  }
  if (Pretty) out.newline_indent(level);
  out.put(']');
}

template <bool Pretty>
void write_object(Buf& out, const Object& o, std::size_t level) {
  if (o.empty()) {
    out.put("{}", 2);
    return;
  }
  out.put('{');
  const bool top = level == 0;
  if (top) out.mark_start();
  std::size_t i = 0;
  const std::size_t total = top ? o.size() : 0;
  for (auto it = o.begin(), end = o.end(); it != end;) {
    const auto& [k, e] = *it;
    // Stepping on first, and asking for the next node's lines, lets their cache misses
    // overlap with writing this member instead of stalling the walk node by node.
    ++it;
    if (it != end) {
      const char* next = reinterpret_cast<const char*>(&*it);
      __builtin_prefetch(next);
      __builtin_prefetch(next + sizeof(Object::value_type) - 1);
    }
    char* p = out.room(6 + 2 * (level + 1) + 6 * k.size());
    if (i > 0) *p++ = ',';
    if (Pretty) {
      *p++ = '\n';
      std::memset(p, ' ', 2 * (level + 1));
      p += 2 * (level + 1);
    }
    p = put_escaped(p, k);
    *p++ = ':';
    if (Pretty) *p++ = ' ';
    out.set(p);
    write_member<Pretty>(out, e, level + 1);
    ++i;
    if (top) out.progress(i, total);
  }
  if (Pretty) out.newline_indent(level);
  out.put('}');
}

template <bool Pretty>
void write_value(Buf& out, const Value& v, std::size_t level) {
  if (v.is_array())
    write_array<Pretty>(out, v.as_array(), level);
  else if (v.is_object())
    write_object<Pretty>(out, v.as_object(), level);
  else
    write_member<Pretty>(out, v, level);
}

void write_any(Buf& out, const Value& v, bool pretty, std::size_t level) {
  if (pretty)
    write_value<true>(out, v, level);
  else
    write_value<false>(out, v, level);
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
    write_value<false>(b, v, 0);
  }
  return out;
}

std::string to_pretty_string(const Value& v) {
  std::string out;
  {
    Buf b(out);
    write_value<true>(b, v, 0);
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
  append_with(out, 340, [&](char* p) { return put_f64_positional(p, d); });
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
  write_any(b, v, pretty_, stack_.size());
  return *this;
}

Writer& Writer::raw(std::string_view json) {
  before_value();
  out_.append(json);
  return *this;
}

}  // namespace tzor::json
