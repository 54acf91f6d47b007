#pragma once
// Reading command arguments by camelCase key, with the system's own error texts: the readers the
// frame reads a command's argument record with (dispatch/command_args.hpp).
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/command.hpp"

namespace tzor::studio {

// "invalid args `{key}` for command `{cmd}`: {reason}"
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason);
// "command {cmd} missing required key {key}"
std::string missing_key_reason(std::string_view command, std::string_view key);
// "command {cmd} expected a value for key {key} but the IPC call used a bytes payload"
std::string bytes_payload_reason(std::string_view command, std::string_view key);
// "invalid type: {found}, expected {expected}"
std::string invalid_type_reason(const json::Value& found, std::string_view expected);
// "invalid value: {found}, expected {expected}"
std::string invalid_value_reason(const json::Value& found, std::string_view expected);
// How a value is named inside those reasons: "integer `7`", "string \"a\"", "null", ...
std::string describe_unexpected(const json::Value& v);

// Each reader answers the full argument error text on failure.
class ArgReader {
 public:
  explicit ArgReader(const CommandMessage& message) : m_(message) {}

  using Text = std::expected<std::string, std::string>;
  using OptText = std::expected<std::optional<std::string>, std::string>;
  template <class T>
  using Num = std::expected<T, std::string>;

  Text text(std::string_view key) const;
  OptText opt_text(std::string_view key) const;
  Num<std::uint16_t> u16(std::string_view key) const;
  Num<std::optional<std::uint16_t>> opt_u16(std::string_view key) const;
  Num<std::uint32_t> u32(std::string_view key) const;
  Num<std::optional<std::uint32_t>> opt_u32(std::string_view key) const;
  Num<std::uint8_t> u8(std::string_view key) const;
  Num<std::optional<std::uint8_t>> opt_u8(std::string_view key) const;
  Num<std::int64_t> i64(std::string_view key) const;
  Num<std::optional<std::int64_t>> opt_i64(std::string_view key) const;
  // A list of u16 values, or nothing when absent or null.
  Num<std::optional<std::vector<std::uint16_t>>> opt_u16_list(std::string_view key) const;
  Num<std::uint64_t> u64(std::string_view key) const;
  Num<std::optional<std::uint64_t>> opt_u64(std::string_view key) const;
  Num<bool> boolean(std::string_view key) const;
  Num<std::optional<bool>> opt_boolean(std::string_view key) const;
  // Any JSON value; null is a value, a missing key is an error.
  Num<json::Value> value(std::string_view key) const;
  // Any JSON value, null kept; nothing when absent.
  Num<std::optional<json::Value>> opt_any(std::string_view key) const;
  // An object, or an array of the record's field values in field order. With `fields` given an
  // array comes back as the object it stands for; without, the owner of the record maps it.
  Num<json::Value> record(std::string_view key, std::string_view record_name,
                          std::span<const std::string_view> fields = {}) const;
  // A JSON array of records, or null when absent.
  Num<json::Value> opt_record_list(std::string_view key, std::string_view record_name,
                                   std::span<const std::string_view> fields = {}) const;

 private:
  // The key's value, or the error; nullptr value means missing (or null when allow_null).
  std::expected<const json::Value*, std::string> get(std::string_view key, bool optional) const;
  Num<std::uint64_t> unsigned_value(std::string_view key, const json::Value& v, std::uint64_t max,
                                    std::string_view expected) const;
  Num<std::int64_t> signed_value(std::string_view key, const json::Value& v) const;
  std::string err(std::string_view key, std::string_view reason) const;

  const CommandMessage& m_;
};

}  // namespace tzor::studio
