#pragma once
// The body of the timer start route: {"duration_ms": n}, [n] or [] (no duration).

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "tzor/json/typed.hpp"

namespace tzor::json {

struct TimerStartInput {
  std::optional<std::uint64_t> duration_ms;

  static const Doc<TimerStartInput>& json_doc();
  // One JSON value and nothing after it but white space; no path in messages. The route
  // itself does not decode an empty body (that is the default duration).
  static std::expected<TimerStartInput, ReadError> deserialize(std::string_view body);

  friend bool operator==(const TimerStartInput&, const TimerStartInput&) = default;
};

}  // namespace tzor::json
