/*
 * Turns the JSON arguments of a page's command into checked C++ values, and delivers the command's
 * single answer. Each reader looks its key up, checks the JSON kind and range, then returns either
 * the value or a complete error sentence ready to show. The small text builders produce the reason
 * part, and one private helper puts the key and command name around it. Readers keep no state
 * beyond a reference to the message, so they may be called in any order, but the message has to
 * outlive them.
 */
#include "dispatch/args.hpp"

#include <fmt/format.h>

#include <limits>

#include <tzor/json/write.hpp>

namespace tzor::studio {

// An Answer destroyed while it still holds its callback reports an error through it, so an early
// return or a lost owner still completes the page's call. After a normal answer the callback is
// empty and nothing is sent here.
Answer::~Answer() {
  if (deliver_) send(false, kDroppedAnswerText);
}

// The first answer wins: later calls find no callback and return silently. The callback is taken
// out of the member before it runs, so code inside it that answers again or asks answered() sees
// the call as finished. The explicit nullptr is needed because a moved-from std::function is not
// guaranteed to be empty.
void Answer::send(bool ok, std::string payload) {
  if (!deliver_) return;
  auto deliver = std::move(deliver_);
  deliver_ = nullptr;
  deliver(ok, std::move(payload));
}

void Answer::ok(const json::Value& result) {
  send(true, json::to_string(result));
}
// The text goes out as it stands, without parsing, so the caller must pass complete, valid JSON.
void Answer::ok_json(std::string json_text) {
  send(true, std::move(json_text));
}
void Answer::error(std::string text) {
  send(false, std::move(text));
}

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// Takes the command first and the key second, the reverse of invalid_args_text. Both are string
// views, so swapped arguments would compile and only garble the message.
std::string missing_key_reason(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                     command, key);
}

// Scalars are shown with their value, while arrays and objects are named by kind alone, which
// keeps the error short however large the argument is. The return after the switch covers a kind
// without a case.
std::string describe_unexpected(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::Null:
      return "null";
    case json::Kind::Bool:
      return fmt::format("boolean `{}`", v.as_bool() ? "true" : "false");
    case json::Kind::Unsigned:
      return fmt::format("integer `{}`", v.as_unsigned());
    case json::Kind::Negative:
      return fmt::format("integer `{}`", v.as_negative());
    case json::Kind::Float: {
      std::string num;
      json::append_f64(num, v.as_float());
      return fmt::format("floating point `{}`", num);
    }
    case json::Kind::String: {
      std::string quoted;
      json::append_escaped(quoted, v.as_string());
      return "string " + quoted;
    }
    case json::Kind::Array:
      return "sequence";
    case json::Kind::Object:
      return "map";
  }
  return "value";
}

std::string invalid_type_reason(const json::Value& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_unexpected(found), expected);
}

std::string invalid_value_reason(const json::Value& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_unexpected(found), expected);
}

// Adds the key and command frame to a bare reason. It must be applied exactly once, which is why
// readers forward errors from get, unsigned_value and signed_value unchanged: those are framed
// already.
std::string ArgReader::err(std::string_view key, std::string_view reason) const {
  return invalid_args_text(key, m_.name, reason);
}

// Has three outcomes: an error, a null pointer for an absent optional, or a pointer into the
// message's own arguments. Callers test them in that order. With optional false the pointer is
// never null, so required readers dereference it directly; a JSON null is then returned as a value
// and left to the caller's type check.
std::expected<const json::Value*, std::string> ArgReader::get(std::string_view key,
                                                              bool optional) const {
  // Checked before the lookup, so a raw byte body refuses optional arguments too instead of
  // reading them as absent.
  if (m_.bytes) return std::unexpected(err(key, bytes_payload_reason(m_.name, key)));
  const json::Value* v = m_.args.find(key);
  if (v == nullptr || (optional && v->is_null())) {
    if (optional) return nullptr;
    return std::unexpected(err(key, missing_key_reason(m_.name, key)));
  }
  return v;
}

// Checks the range before any caller narrows the result. For u8 the maximum is 255, so 300 and -1
// both give an "invalid value" reason, while a string, a null or a value of the Float kind, even a
// whole one, gives "invalid type".
ArgReader::Num<std::uint64_t> ArgReader::unsigned_value(std::string_view key, const json::Value& v,
                                                        std::uint64_t max,
                                                        std::string_view expected) const {
  if (v.kind() == json::Kind::Unsigned) {
    if (v.as_unsigned() > max) return std::unexpected(err(key, invalid_value_reason(v, expected)));
    return v.as_unsigned();
  }
  if (v.kind() == json::Kind::Negative)
    return std::unexpected(err(key, invalid_value_reason(v, expected)));
  return std::unexpected(err(key, invalid_type_reason(v, expected)));
}

ArgReader::Text ArgReader::text(std::string_view key) const {
  auto v = get(key, false);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_string()) return std::unexpected(err(key, invalid_type_reason(**v, "a string")));
  return (*v)->as_string();
}

ArgReader::OptText ArgReader::opt_text(std::string_view key) const {
  auto v = get(key, true);
  if (!v) return std::unexpected(v.error());
  // Absent and null both become an empty optional; an empty string is still a present value.
  if (*v == nullptr) return std::optional<std::string>{};
  if (!(*v)->is_string()) return std::unexpected(err(key, invalid_type_reason(**v, "a string")));
  return std::optional<std::string>((*v)->as_string());
}

ArgReader::Num<std::uint16_t> ArgReader::u16(std::string_view key) const {
  auto v = get(key, false);
  if (!v) return std::unexpected(v.error());
  auto n = unsigned_value(key, **v, std::numeric_limits<std::uint16_t>::max(), "u16");
  if (!n) return std::unexpected(n.error());
  // The cast loses nothing, because unsigned_value has already refused everything above 65535.
  return static_cast<std::uint16_t>(*n);
}

ArgReader::Num<std::optional<std::uint16_t>> ArgReader::opt_u16(std::string_view key) const {
  auto v = get(key, true);
  if (!v) return std::unexpected(v.error());
  if (*v == nullptr) return std::optional<std::uint16_t>{};
  auto n = unsigned_value(key, **v, std::numeric_limits<std::uint16_t>::max(), "u16");
  if (!n) return std::unexpected(n.error());
  return std::optional<std::uint16_t>(static_cast<std::uint16_t>(*n));
}

ArgReader::Num<std::uint32_t> ArgReader::u32(std::string_view key) const {
  auto v = get(key, false);
  if (!v) return std::unexpected(v.error());
  auto n = unsigned_value(key, **v, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!n) return std::unexpected(n.error());
  return static_cast<std::uint32_t>(*n);
}

ArgReader::Num<std::optional<std::uint32_t>> ArgReader::opt_u32(std::string_view key) const {
  auto v = get(key, true);
  if (!v) return std::unexpected(v.error());
  if (*v == nullptr) return std::optional<std::uint32_t>{};
  auto n = unsigned_value(key, **v, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!n) return std::unexpected(n.error());
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*n));
}

ArgReader::Num<std::uint8_t> ArgReader::u8(std::string_view key) const {
  auto v = get(key, false);
  if (!v) return std::unexpected(v.error());
  auto n = unsigned_value(key, **v, std::numeric_limits<std::uint8_t>::max(), "u8");
  if (!n) return std::unexpected(n.error());
  return static_cast<std::uint8_t>(*n);
}

ArgReader::Num<std::optional<std::uint8_t>> ArgReader::opt_u8(std::string_view key) const {
  auto v = get(key, true);
  if (!v) return std::unexpected(v.error());
  if (*v == nullptr) return std::optional<std::uint8_t>{};
  auto n = unsigned_value(key, **v, std::numeric_limits<std::uint8_t>::max(), "u8");
  if (!n) return std::unexpected(n.error());
  return std::optional<std::uint8_t>(static_cast<std::uint8_t>(*n));
}

// Integers arrive in two kinds, so both must be accepted. An unsigned 9223372036854775807
// converts, and one more is refused before the cast could wrap it to a negative number.
ArgReader::Num<std::int64_t> ArgReader::signed_value(std::string_view key,
                                                     const json::Value& v) const {
  if (v.kind() == json::Kind::Negative) return v.as_negative();
  if (v.kind() == json::Kind::Unsigned) {
    if (v.as_unsigned() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::unexpected(err(key, invalid_value_reason(v, "i64")));
    return static_cast<std::int64_t>(v.as_unsigned());
  }
  return std::unexpected(err(key, invalid_type_reason(v, "i64")));
}

ArgReader::Num<std::int64_t> ArgReader::i64(std::string_view key) const {
  auto v = get(key, false);
  if (!v) return std::unexpected(v.error());
  return signed_value(key, **v);
}

ArgReader::Num<std::optional<std::int64_t>> ArgReader::opt_i64(std::string_view key) const {
  auto v = get(key, true);
  if (!v) return std::unexpected(v.error());
  if (*v == nullptr) return std::optional<std::int64_t>{};
  auto n = signed_value(key, **v);
  if (!n) return std::unexpected(n.error());
  return std::optional<std::int64_t>(*n);
}

// One bad element refuses the whole list, and the error names the list's key, not the position:
// [1, 70000] fails with "invalid value: integer `70000`, expected u16". An empty array yields a
// present, empty vector, unlike an absent key.
ArgReader::Num<std::optional<std::vector<std::uint16_t>>> ArgReader::opt_u16_list(
    std::string_view key) const {
  auto v = get(key, true);
  if (!v) return std::unexpected(v.error());
  if (*v == nullptr) return std::optional<std::vector<std::uint16_t>>{};
  if (!(*v)->is_array()) return std::unexpected(err(key, invalid_type_reason(**v, "a sequence")));
  std::vector<std::uint16_t> out;
  for (const auto& item : (*v)->as_array()) {
    auto n = unsigned_value(key, item, std::numeric_limits<std::uint16_t>::max(), "u16");
    if (!n) return std::unexpected(n.error());
    out.push_back(static_cast<std::uint16_t>(*n));
  }
  return std::optional<std::vector<std::uint16_t>>(std::move(out));
}

ArgReader::Num<std::uint64_t> ArgReader::u64(std::string_view key) const {
  auto v = get(key, false);
  if (!v) return std::unexpected(v.error());
  // The limit is the type's own maximum, so only the kind of the value can cause a refusal here.
  return unsigned_value(key, **v, std::numeric_limits<std::uint64_t>::max(), "u64");
}

ArgReader::Num<std::optional<std::uint64_t>> ArgReader::opt_u64(std::string_view key) const {
  auto v = get(key, true);
  if (!v) return std::unexpected(v.error());
  if (*v == nullptr) return std::optional<std::uint64_t>{};
  auto n = unsigned_value(key, **v, std::numeric_limits<std::uint64_t>::max(), "u64");
  if (!n) return std::unexpected(n.error());
  return std::optional<std::uint64_t>(*n);
}

ArgReader::Num<bool> ArgReader::boolean(std::string_view key) const {
  auto v = get(key, false);
  if (!v) return std::unexpected(v.error());
  // Nothing is coerced: 0, 1 and "true" are type errors.
  if (!(*v)->is_bool()) return std::unexpected(err(key, invalid_type_reason(**v, "a boolean")));
  return (*v)->as_bool();
}

ArgReader::Num<std::optional<bool>> ArgReader::opt_boolean(std::string_view key) const {
  auto v = get(key, true);
  if (!v) return std::unexpected(v.error());
  if (*v == nullptr) return std::optional<bool>{};
  if (!(*v)->is_bool()) return std::unexpected(err(key, invalid_type_reason(**v, "a boolean")));
  return std::optional<bool>((*v)->as_bool());
}

ArgReader::Num<json::Value> ArgReader::value(std::string_view key) const {
  auto v = get(key, false);
  if (!v) return std::unexpected(v.error());
  // Returns a copy, so the result does not depend on the message staying alive.
  return **v;
}

// Does its own lookup because get with optional true would fold an explicit null into absent, and
// this reader has to keep them apart. The byte body check is repeated for that reason.
ArgReader::Num<std::optional<json::Value>> ArgReader::opt_any(std::string_view key) const {
  if (m_.bytes) return std::unexpected(err(key, bytes_payload_reason(m_.name, key)));
  const json::Value* v = m_.args.find(key);
  if (v == nullptr) return std::optional<json::Value>{};
  return std::optional<json::Value>(*v);
}

namespace {

// Brings a record to object form and returns a bare reason, which the callers frame. With fields a
// and b, [1] becomes {"a": 1}, and [1, 2, 3] is refused with "invalid length 3" and "with 2
// elements". Short arrays pass with their trailing members left out, and an object's own keys are
// not checked here.
std::expected<json::Value, std::string> as_record(const json::Value& v, std::string_view name,
                                                  std::span<const std::string_view> fields) {
  std::string expected = fmt::format("struct {}", name);
  if (v.is_object()) return v;
  if (!v.is_array()) return std::unexpected(invalid_type_reason(v, expected));
  // Without field names there is nothing to map by, so the array goes back unchanged and the
  // caller must accept either shape.
  if (fields.empty()) return v;
  const auto& items = v.as_array();
  // This check also keeps the index into fields below within bounds.
  if (items.size() > fields.size())
    return std::unexpected(fmt::format("invalid length {}, expected {} with {} elements",
                                       items.size(), expected, fields.size()));
  json::Value obj = json::Value::object();
  for (std::size_t i = 0; i < items.size(); ++i) obj[fields[i]] = items[i];
  return obj;
}

}  // namespace

ArgReader::Num<json::Value> ArgReader::record(std::string_view key, std::string_view record_name,
                                              std::span<const std::string_view> fields) const {
  auto v = get(key, false);
  if (!v) return std::unexpected(v.error());
  auto r = as_record(**v, record_name, fields);
  if (!r) return std::unexpected(err(key, r.error()));
  return *r;
}

ArgReader::Num<json::Value> ArgReader::opt_record_list(
    std::string_view key, std::string_view record_name,
    std::span<const std::string_view> fields) const {
  auto v = get(key, true);
  if (!v) return std::unexpected(v.error());
  // Absent gives a JSON null and an empty list gives an empty array, so callers must test for null
  // before reading items, as read_field does.
  if (*v == nullptr) return json::Value();
  if (!(*v)->is_array()) return std::unexpected(err(key, invalid_type_reason(**v, "a sequence")));
  json::Value out = json::Value::array();
  for (const auto& item : (*v)->as_array()) {
    auto r = as_record(item, record_name, fields);
    // The first refused record ends the read, and the records converted so far are discarded.
    if (!r) return std::unexpected(err(key, r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace tzor::studio
