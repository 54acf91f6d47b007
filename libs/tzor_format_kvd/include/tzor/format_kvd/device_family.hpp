#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tzor::format_kvd {

// Wrist first, core second: the order matters where families are compared or listed.
enum class DeviceFamily : std::uint8_t { wrist, core };

// "wrist" / "core", the JSON words.
constexpr std::string_view device_family_name(DeviceFamily f) {
  return f == DeviceFamily::wrist ? "wrist" : "core";
}

std::optional<DeviceFamily> parse_device_family(std::string_view word);

}  // namespace tzor::format_kvd
