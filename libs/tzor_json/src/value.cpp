/*
 * Widens numbers to double, looks up object members and grows containers in place for a JSON value
 * held in a variant. A missing member, or a value that is not an object, gives a null pointer from
 * find, while operator[] and push_back first turn null into the container they need.
 */
#include "tzor/json/value.hpp"

namespace tzor::json {

double Value::as_double() const {
  switch (kind()) {
    case Kind::Unsigned:
      return static_cast<double>(as_unsigned());
    case Kind::Negative:
      return static_cast<double>(as_negative());
    case Kind::Float:
      return as_float();
    default:
      return std::get<double>(v_);  // throws bad_variant_access like the other accessors
  }
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& o = as_object();
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

Value* Value::find(std::string_view key) {
  if (!is_object()) return nullptr;
  Object& o = as_object();
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

Value& Value::operator[](std::string_view key) {
  if (is_null()) v_ = Object{};
  Object& o = as_object();
  auto it = o.find(key);
  if (it != o.end()) return it->second;
  // The view is copied into an owned string only when the key is missing.
  return o.emplace(std::string(key), Value()).first->second;
}

void Value::push_back(Value v) {
  if (is_null()) v_ = Array{};
  as_array().push_back(std::move(v));
}

}  // namespace tzor::json
