/*
 * Gives each kind of decoded record a plain value type and joins them in one variant, so a single
 * list can hold mixed records in the order they were appended. Sources, names and labels are owned
 * strings, so they don't depend on the payload bytes staying alive.
 */
#pragma once
// Decoded records made by the payload decoders from framed records.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tzor/adapter_core/quality.hpp"
#include "tzor/adapter_core/value_map.hpp"
#include "tzor/format_kvd/device_family.hpp"
#include "tzor/json/value.hpp"

namespace tzor::adapter_core {

using format_kvd::DeviceFamily;

struct Sample {
  // Empty means no time is set, which is different from a time of 0; the tick is there either way.
  std::optional<std::int64_t> time_us;
  std::string source;
  std::string family;
  std::optional<std::uint32_t> seq;
  std::optional<std::uint32_t> header_word;
  std::uint64_t tick = 0;
  ValueMap values;
  bool crc_error = false;
  DeviceFamily device_family = DeviceFamily::core;
  friend bool operator==(const Sample&, const Sample&) = default;
};

struct Marker {
  std::optional<std::int64_t> time_us;
  std::string source;
  std::string name;
  std::string label;
  std::uint32_t tick = 0;
  DeviceFamily device_family = DeviceFamily::core;
  friend bool operator==(const Marker&, const Marker&) = default;
};

struct Metadata {
  std::string source;
  std::string name;
  json::Value value;
  DeviceFamily device_family = DeviceFamily::core;
  friend bool operator==(const Metadata&, const Metadata&) = default;
};

struct ClockAnchor {
  std::string source;
  std::uint64_t tick = 0;
  std::int64_t time_us = 0;
  DeviceFamily device_family = DeviceFamily::core;
  friend bool operator==(const ClockAnchor&, const ClockAnchor&) = default;
};

using DecodedEvent = std::variant<Sample, Marker, Metadata, ClockAnchor, QcEvent>;

// The lists aren't paired by index: a payload of the wrong size can add a warning and no record.
struct DecodeBatch {
  std::vector<DecodedEvent> records;
  std::vector<std::string> warnings;
};

}  // namespace tzor::adapter_core
