#pragma once
// Quillmark label import: finds the cfg/lbl pair of a session (loose or in a tar archive),
// parses both and converts each labelled interval to device time in microseconds.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/json/value.hpp"

namespace tzor::api::decode {

struct ManagedPelxonLabel {
  double leftTime = 0.0;
  double rightTime = 0.0;
  std::map<std::string, std::string> attributes;
  bool isTimeLabel = false;
  std::int32_t labelnumber = 0;
  double labeltimewidth = 0.0;
  // Keys in declared order.
  std::string to_json() const;
  // As a tree member (keys sorted).
  json::Value to_value() const;
  friend bool operator==(const ManagedPelxonLabel&, const ManagedPelxonLabel&) = default;
};

using LabelSets = std::map<std::string, std::map<std::int32_t, std::string>>;

struct QuillmarkLabelImport {
  std::vector<ManagedPelxonLabel> labels;
  LabelSets label_sets;
  // {"labels": [...], "label_sets": {"set": {"number": "name"}}}
  json::Value to_value() const;
};

// Never fails: an error is logged as a warning ("managed Quillmark import skipped: ...") and
// gives the empty result.
QuillmarkLabelImport import_quillmark_labels(const std::filesystem::path& session_path,
                                             std::string_view session_name, double time_offset_us,
                                             double min_time_us, double max_time_us);

// The same import with its error chain (outermost first) instead of the warning.
std::expected<QuillmarkLabelImport, std::vector<std::string>> import_quillmark_labels_checked(
    const std::filesystem::path& session_path, std::string_view session_name, double time_offset_us,
    double min_time_us, double max_time_us);

// The warning text of a failed import.
std::string quillmark_skip_warning(const std::vector<std::string>& chain);

std::optional<std::string> first_digit_run(std::string_view text);
std::optional<std::filesystem::path> find_entry_matching(
    const std::vector<std::filesystem::path>& paths, std::string_view digits);

struct TarMember {
  std::string name;  // bytes 0-99 up to NUL, lossy UTF-8, trimmed
  std::span<const std::uint8_t> data;
};
// Members of a tar image by name and size only; stops at an all-zero header or at a header or
// data that does not fit.
std::vector<TarMember> scan_tar_members(std::span<const std::uint8_t> image);

// "%d-%m-%y/%H:%M:%S" as microseconds on a proleptic calendar (two-digit years 00-68 are
// 2000-2068, 69-99 are 1969-1999); the error names what did not match.
std::expected<std::int64_t, std::string> parse_quillmark_timestamp(std::string_view token);

}  // namespace tzor::api::decode
