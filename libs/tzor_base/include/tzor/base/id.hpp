#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tzor::base {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower case.
  std::string to_string() const;
  // 32 hex digits, lower case.
  std::string to_simple_string() const;
  unsigned version() const noexcept { return bytes[6] >> 4; }
  bool is_nil() const noexcept;

  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

// A fresh random (version 4, RFC 4122 variant) UUID from the OS random source.
Uuid new_uuid_v4();
std::string uuid_v4();
// Stamps version 4 and the RFC 4122 variant onto the given bytes (deterministic, for tests).
Uuid uuid_v4_from_bytes(std::array<std::uint8_t, 16> random);

// Accepts hyphenated, simple (32 hex), braced "{...}" and "urn:uuid:..." forms, any letter case.
std::optional<Uuid> parse_uuid(std::string_view text) noexcept;

}  // namespace tzor::base
