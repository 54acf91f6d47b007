/*
 * Converts single JSON values to and from C++ scalars, optionals, vectors and string-keyed maps by
 * specialising Codec for each kind. Scalar reads go through plain functions in detail that work in
 * 64-bit or double width, and the templates narrow the result to the member's type. Containers
 * call the codec of their element type, so nested types resolve by recursion. A false return means
 * the context holds the fault: callers stop at once, and each container adds its index or key to
 * the path on the way out.
 */
#pragma once
// The codecs of the scalar and container kinds (strings, numbers, booleans, optionals, lists,
// maps). A part of typed.hpp kept apart for its length: typed.hpp includes it after the records'
// codecs, and including it alone includes typed.hpp first.

#include "tzor/json/typed.hpp"

namespace tzor::json {

namespace detail {
// Readers come in pairs: one consumes text from ByteIn, the other inspects a parsed Value. The
// second takes the value separately because ValueIn holds only the path, message and failure flag.
bool read_string(ByteIn& in, std::string& out, FieldHint h);
bool read_string(ValueIn& in, const Value& v, std::string& out, FieldHint h);
bool read_bool(ByteIn& in, bool& out, FieldHint h);
bool read_bool(ValueIn& in, const Value& v, bool& out, FieldHint h);
// Integers of a range; `name` is the default expected text ("u16").
bool read_unsigned(ByteIn& in, std::uint64_t& out, std::uint64_t max, std::string_view name,
                   FieldHint h);
bool read_unsigned(ValueIn& in, const Value& v, std::uint64_t& out, std::uint64_t max,
                   std::string_view name, FieldHint h);
bool read_signed(ByteIn& in, std::int64_t& out, std::int64_t min, std::int64_t max,
                 std::string_view name, FieldHint h);
bool read_signed(ValueIn& in, const Value& v, std::int64_t& out, std::int64_t min, std::int64_t max,
                 std::string_view name, FieldHint h);
bool read_float(ByteIn& in, double& out, std::string_view name, FieldHint h);
bool read_float(ValueIn& in, const Value& v, double& out, std::string_view name, FieldHint h);
bool read_any(ByteIn& in, Value& out);
// Lists and maps: open, separators and closing; each element is read by `element`.
bool list_begin(ByteIn& in, FieldHint h);                   // at the value: '[' or a fault
bool list_next(ByteIn& in, std::size_t index, bool& more);  // before element `index`
bool map_begin(ByteIn& in, FieldHint h);                    // '{' or a fault
// The key lands in a string owned by the caller, so it survives reading the value. A view from
// PullReader::read_string lives only until the next string is read.
bool map_next(ByteIn& in, bool first, std::string& key, bool& more);  // key and colon read
}  // namespace detail

template <>
struct Codec<std::string> {
  static bool read(ByteIn& in, std::string& out, FieldHint h) {
    return detail::read_string(in, out, h);
  }
  static bool read(ValueIn& in, const Value& v, std::string& out, FieldHint h) {
    return detail::read_string(in, v, out, h);
  }
  static void write(Writer& w, const std::string& s) { w.string(s); }
  static Value to_value(const std::string& s) { return Value(s); }
};

template <>
struct Codec<bool> {
  static bool read(ByteIn& in, bool& out, FieldHint h) { return detail::read_bool(in, out, h); }
  static bool read(ValueIn& in, const Value& v, bool& out, FieldHint h) {
    return detail::read_bool(in, v, out, h);
  }
  static void write(Writer& w, const bool& b) { w.boolean(b); }
  static Value to_value(const bool& b) { return Value(b); }
};

namespace detail {
template <class I>
constexpr std::string_view integer_name() {
  // Types up to 32 bits are matched exactly, and whatever remains is named by signedness alone. A
  // 64-bit std::size_t is therefore "u64" unless the field's hint overrides it.
  if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
  if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
  if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
  if constexpr (std::is_same_v<I, std::int8_t>) return "i8";
  if constexpr (std::is_same_v<I, std::int16_t>) return "i16";
  if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
  if constexpr (std::is_unsigned_v<I>) return "u64";
  return "i64";
}
}  // namespace detail

// A char member finds no codec here and does not compile. signed char and unsigned char are
// distinct types from char, so 8-bit integers are still accepted.
template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool> &&
         !std::is_same_v<I, char>) struct Codec<I> {
  static constexpr std::string_view kName = detail::integer_name<I>();
  static bool read(ByteIn& in, I& out, FieldHint h) {
    if constexpr (std::is_unsigned_v<I>) {
      std::uint64_t u;
      // The limit is that of I, so the cast below cannot lose bits: for std::uint8_t the maximum
      // is 255, and 256 is refused rather than wrapped to 0. On failure u may be unset and out
      // keeps its old value.
      if (!detail::read_unsigned(in, u, std::numeric_limits<I>::max(), kName, h)) return false;
      out = static_cast<I>(u);
    } else {
      std::int64_t s;
      // Both bounds are needed for signed types: std::int8_t accepts -128 to 127.
      if (!detail::read_signed(in, s, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(),
                               kName, h))
        return false;
      out = static_cast<I>(s);
    }
    return true;
  }
  static bool read(ValueIn& in, const Value& v, I& out, FieldHint h) {
    if constexpr (std::is_unsigned_v<I>) {
      std::uint64_t u;
      if (!detail::read_unsigned(in, v, u, std::numeric_limits<I>::max(), kName, h)) return false;
      out = static_cast<I>(u);
    } else {
      std::int64_t s;
      if (!detail::read_signed(in, v, s, std::numeric_limits<I>::min(),
                               std::numeric_limits<I>::max(), kName, h))
        return false;
      out = static_cast<I>(s);
    }
    return true;
  }
  static void write(Writer& w, const I& i) {
    if constexpr (std::is_unsigned_v<I>)
      w.u64(i);
    else
      w.i64(i);
  }
  static Value to_value(const I& i) {
    if constexpr (std::is_unsigned_v<I>)
      return Value(static_cast<unsigned long long>(i));
    else
      return Value(static_cast<long long>(i));
  }
};

template <class F>
requires std::is_floating_point_v<F>
struct Codec<F> {
  static constexpr std::string_view kName = std::is_same_v<F, float> ? "f32" : "f64";
  static bool read(ByteIn& in, F& out, FieldHint h) {
    double d;
    if (!detail::read_float(in, d, kName, h)) return false;
    out = narrow(d);
    return true;
  }
  static bool read(ValueIn& in, const Value& v, F& out, FieldHint h) {
    double d;
    if (!detail::read_float(in, v, d, kName, h)) return false;
    out = narrow(d);
    return true;
  }
  // The nearest F; beyond the largest finite F (plus half a step) that is an infinity.
  static F narrow(double d) {
    // The limit lies halfway between FLT_MAX and 2^128. A tie there rounds to even, which means
    // infinity, hence >= and <= rather than strict comparisons. For example, 1e39 becomes infinity
    // and -1e39 negative infinity. NaN fails both comparisons and reaches the cast, and a double
    // passes through unchanged.
    if constexpr (std::is_same_v<F, float>) {
      constexpr double kLimit = 3.4028235677973366e38;  // FLT_MAX + 2^103
      if (d >= kLimit) return std::numeric_limits<float>::infinity();
      if (d <= -kLimit) return -std::numeric_limits<float>::infinity();
    }
    return static_cast<F>(d);
  }
  static void write(Writer& w, const F& f) {
    if constexpr (std::is_same_v<F, float>)
      w.f32(f);
    else
      w.f64(f);
  }
  // A float is widened in the tree, so 0.1f is held as about 0.10000000149, whereas write hands
  // the Writer the float itself.
  static Value to_value(const F& f) { return Value(f); }
};

// A free JSON value: whatever is given, objects sorted with the last duplicate winning.
template <>
struct Codec<Value> {
  static bool read(ByteIn& in, Value& out, FieldHint) { return detail::read_any(in, out); }
  static bool read(ValueIn&, const Value& v, Value& out, FieldHint) {
    out = v;
    return true;
  }
  static void write(Writer& w, const Value& v) { w.value(v); }
  static Value to_value(const Value& v) { return v; }
};

template <class T>
struct Codec<std::optional<T>> {
  // Null is not handled here. Doc skips it for fields with Optional presence before calling the
  // codec; for a required or defaulted field, null arrives here and Codec<T> decides.
  static bool read(ByteIn& in, std::optional<T>& out, FieldHint h) {
    T v{};
    // The hint is passed on, so an override such as "usize" still names the inner type in
    // messages. Reading into a local leaves out unchanged on failure.
    if (!Codec<T>::read(in, v, h)) return false;
    out = std::move(v);
    return true;
  }
  static bool read(ValueIn& in, const Value& val, std::optional<T>& out, FieldHint h) {
    T v{};
    if (!Codec<T>::read(in, val, v, h)) return false;
    out = std::move(v);
    return true;
  }
  static void write(Writer& w, const std::optional<T>& o) {
    if (o)
      Codec<T>::write(w, *o);
    else
      w.null();
  }
  static Value to_value(const std::optional<T>& o) { return o ? Codec<T>::to_value(*o) : Value(); }
};

// A list: "a sequence"; each element by its own kind, its index in the path.
template <class T>
struct Codec<std::vector<T>> {
  static bool read(ByteIn& in, std::vector<T>& out, FieldHint h) {
    if (!detail::list_begin(in, h)) return false;
    // The document replaces any initial contents of the member instead of adding to them.
    out.clear();
    for (std::size_t i = 0;; ++i) {
      bool more = false;
      if (!detail::list_next(in, i, more)) return false;
      // list_next has dealt with the closing bracket by now, so nothing is left to consume.
      if (!more) return true;
      T& e = out.emplace_back();
      // The hint describes the list, not its elements, so they get an empty one.
      if (!Codec<T>::read(in, e, {})) {
        // Paths grow from the inside out: a fault in the second element adds [1] here, then the
        // enclosing record puts its key in front, giving "answered_question_ids[1]".
        in.prefix_index(i);
        return false;
      }
    }
  }
  static bool read(ValueIn& in, const Value& v, std::vector<T>& out, FieldHint h) {
    if (!v.is_array()) return in.invalid_type(v, h.expected.empty() ? "a sequence" : h.expected);
    const Array& a = v.as_array();
    out.clear();
    out.reserve(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      T& e = out.emplace_back();
      if (!Codec<T>::read(in, a[i], e, {})) {
        in.prefix_index(i);
        return false;
      }
    }
    return true;
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
  static Value to_value(const std::vector<T>& v) {
    Array a;
    a.reserve(v.size());
    for (const auto& e : v) a.push_back(Codec<T>::to_value(e));
    return Value(std::move(a));
  }
};

// A map from text: "a map"; held in ascending byte order, a repeated key keeps its last value.
template <class T>
struct Codec<std::map<std::string, T>> {
  using M = std::map<std::string, T>;
  static bool read(ByteIn& in, M& out, FieldHint h) {
    if (!detail::map_begin(in, h)) return false;
    out.clear();
    std::string key;
    for (bool first = true;; first = false) {
      bool more = false;
      if (!detail::map_next(in, first, key, more)) return false;
      if (!more) return true;
      // A fresh value for each entry keeps a repeated key from mixing with the earlier value.
      T v{};
      if (!Codec<T>::read(in, v, {})) {
        in.prefix_key(key);
        return false;
      }
      // Overwrites on a repeated key: {"a":1,"a":2} leaves a as 2. The key is copied because its
      // buffer is reused for the next entry.
      out.insert_or_assign(key, std::move(v));
    }
  }
  static bool read(ValueIn& in, const Value& v, M& out, FieldHint h) {
    if (!v.is_object()) return in.invalid_type(v, h.expected.empty() ? "a map" : h.expected);
    out.clear();
    for (const auto& [k, e] : v.as_object()) {
      T t{};
      if (!Codec<T>::read(in, e, t, {})) {
        in.prefix_key(k);
        return false;
      }
      // A plain emplace is enough, since the keys of a parsed object are already unique.
      out.emplace(k, std::move(t));
    }
    return true;
  }
  static void write(Writer& w, const M& m) {
    w.begin_object();
    for (const auto& [k, e] : m) {
      w.key(k);
      Codec<T>::write(w, e);
    }
    w.end_object();
  }
  static Value to_value(const M& m) {
    Object o;
    for (const auto& [k, e] : m) o.emplace(k, Codec<T>::to_value(e));
    return Value(std::move(o));
  }
};

}  // namespace tzor::json
