/*
 * Turns values and records into JSON, choosing the form from the C++ type at compile time. put
 * streams a value into a writer and tree builds the same value as a json::Value; both recurse
 * through optionals and sequences. The two field classes offer the same calls, so one emit_fields
 * can drive either path. A type without a branch of its own goes to its write_json or to_value
 * overload.
 */
#pragma once
// One field list per record, written in two regimes: straight to text in declared order
// (TextFields) or into a sorted tree with 32-bit floats widened (TreeFields). A record's
// emit_fields(E&, const R&) names each field once for both.

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tzor/json/value.hpp"
#include "tzor/json/write.hpp"

namespace tzor::ops_runtime::detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_sequence : std::false_type {};
template <class T>
struct is_sequence<std::vector<T>> : std::true_type {};
template <class T>
struct is_sequence<std::deque<T>> : std::true_type {};

// The order of the branches matters, since the first match wins. The branches mirror those in
// tree, so a type added to one usually needs its counterpart in the other.
template <class T>
void put(json::Writer& w, const T& v) {
  if constexpr (is_optional<T>::value) {
    if (v)
      put(w, *v);
    else
      w.null();
  } else if constexpr (std::is_same_v<T, bool>) {
    // bool is also an unsigned integral type, so it must be caught before the integer branches;
    // otherwise true would be written through u64.
    w.boolean(v);
  } else if constexpr (std::is_enum_v<T>) {
    w.string(to_text(v));
  } else if constexpr (std::is_same_v<T, float>) {
    // Tested ahead of the general floating-point branch, which would widen the value to double.
    w.f32(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    w.f64(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    w.i64(v);
  } else if constexpr (std::is_integral_v<T>) {
    w.u64(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.string(v);
  } else if constexpr (std::is_same_v<T, json::Value>) {
    w.value(v);
  } else if constexpr (is_sequence<T>::value) {
    w.begin_array();
    for (const auto& e : v) put(w, e);
    w.end_array();
  } else {
    // The overload is looked up when the template is instantiated, through the namespace of T, so
    // a record may declare its write_json after this header.
    write_json(w, v);
  }
}

template <class T>
json::Value tree(const T& v) {
  if constexpr (is_optional<T>::value) {
    // An empty optional becomes a default-constructed Value, the counterpart of the null that put
    // writes.
    return v ? tree(*v) : json::Value();
  } else if constexpr (std::is_same_v<T, bool>) {
    return json::Value(v);
  } else if constexpr (std::is_enum_v<T>) {
    return json::Value(to_text(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    // Widening exposes the float's rounding: 0.1f becomes about 0.10000000149 as a double.
    return json::Value(static_cast<double>(v));
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return json::Value(static_cast<long long>(v));
  } else if constexpr (std::is_integral_v<T>) {
    return json::Value(static_cast<unsigned long long>(v));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return json::Value(v);
  } else if constexpr (std::is_same_v<T, json::Value>) {
    return v;
  } else if constexpr (is_sequence<T>::value) {
    json::Array a;
    a.reserve(v.size());
    for (const auto& e : v) a.push_back(tree(e));
    return json::Value(std::move(a));
  } else {
    return to_value(v);
  }
}

struct TextFields {
  json::Writer& w;
  template <class T>
  void field(std::string_view key, const T& v) {
    w.key(key);
    put(w, v);
  }
  // Absent: the key is not written at all.
  template <class T>
  void field_left_out(std::string_view key, const std::optional<T>& v) {
    if (v) field(key, *v);
  }
};

struct TreeFields {
  json::Object o;
  template <class T>
  void field(std::string_view key, const T& v) {
    // A key named twice keeps its last value here, whereas TextFields would write both, so
    // emit_fields should name each key once.
    o.insert_or_assign(std::string(key), tree(v));
  }
  template <class T>
  void field_left_out(std::string_view key, const std::optional<T>& v) {
    // Passes the unwrapped value, so a present optional is stored exactly like a plain field.
    if (v) field(key, *v);
  }
};

template <class R>
void write_record(json::Writer& w, const R& r) {
  w.begin_object();
  TextFields f{w};
  emit_fields(f, r);
  w.end_object();
}

template <class R>
json::Value tree_record(const R& r) {
  TreeFields f;
  emit_fields(f, r);
  // The object is moved out, which is fine because f ends here.
  return json::Value(std::move(f.o));
}

// Goes through write_json and not write_record, so R needs a write_json overload.
template <class R>
std::string text_record(const R& r) {
  std::string out;
  json::Writer w(out);
  write_json(w, r);
  return out;
}

}  // namespace tzor::ops_runtime::detail
