#pragma once
// One-pass reader of JSON request bodies into flat field tables, with the refusal texts that
// callers see ("device_id: invalid value: integer `70000`, expected u16 at line 1 column 19").
// Free JSON members are built as tzor::json::Value trees; nothing else of the body is kept.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tzor/json/value.hpp"

namespace tzor::ops_runtime::api {

enum class DecodeErrc {
  syntax,  // not well-formed JSON (answered 400)
  data,    // well-formed but not fitting the document (answered 422)
};

struct DecodeError {
  DecodeErrc code;
  std::string message;  // path prefix, reader message and " at line L column C"
};

enum class FieldKind { text, boolean, i64, u64, f64, json_value, client_identity };

struct FieldSpec {
  std::string_view key;
  bool required = false;
  FieldKind kind = FieldKind::text;
};

struct ClientIdentityInput {
  std::optional<std::string> client_id;
  std::optional<std::string> client_name;
  std::optional<std::string> client_role;
  std::optional<std::string> client_platform;
};

using FieldValue = std::variant<std::monostate, std::string, bool, std::int64_t, std::uint64_t,
                                double, json::Value, ClientIdentityInput>;

struct DocumentSpec {
  std::string_view name;  // "ExternalMarkerInput"
  std::span<const FieldSpec> fields;
  // Fewest elements accepted in the array form; members past it may be left off at the end.
  std::size_t min_array_elements;
};

struct ReadOptions {
  // The first value is all that is read; true refuses anything but white space after it.
  bool refuse_trailing = false;
  std::size_t max_depth = 128;
  bool paths = true;  // prefix messages with the path of the failing value
};

// Reads one document from the body bytes; on success one FieldValue per field, in field order.
std::optional<std::vector<FieldValue>> read_document(std::string_view body,
                                                     const DocumentSpec& spec, DecodeError& error,
                                                     ReadOptions options = {});

}  // namespace tzor::ops_runtime::api
