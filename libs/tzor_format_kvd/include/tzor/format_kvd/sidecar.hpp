#pragma once
// The session sidecar: a small JSON document beside a recording. Every field is optional;
// keys outside the record are kept in `extra`.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "tzor/format_kvd/framing.hpp"
#include "tzor/json/value.hpp"

namespace tzor::format_kvd {

struct SidecarStats {
  std::optional<std::uint64_t> queued;
  std::optional<std::uint64_t> written;
  std::optional<std::uint64_t> dropped;
  std::optional<std::uint64_t> write_errors;
  friend bool operator==(const SidecarStats&, const SidecarStats&) = default;
};

struct SessionSidecar {
  std::optional<std::string> format;
  std::optional<std::uint32_t> sidecar_schema_version;
  std::optional<std::uint32_t> format_version;
  std::optional<std::uint32_t> version;
  std::optional<bool> final_flag;  // read from "final" when that key is present
  std::optional<double> nominal_sps;
  std::optional<std::int64_t> start_timestamp_us;
  std::optional<std::int64_t> end_timestamp_us;
  std::optional<bool> wall_clock_valid;
  std::optional<SidecarStats> stats;
  json::Object extra;
  friend bool operator==(const SessionSidecar&, const SessionSidecar&) = default;
};

std::expected<SessionSidecar, std::string> parse_sidecar_bytes(std::span<const std::uint8_t> bytes);
std::expected<SessionSidecar, KvdFormatError> read_sidecar(const std::filesystem::path& path);

}  // namespace tzor::format_kvd
