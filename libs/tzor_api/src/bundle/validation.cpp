/*
 * Derives the list of files that a bundle must hold and checks a staging folder against it.
 * Validation runs from cheap to specific: presence of files, shape of the main JSON documents,
 * sample counts of tick files, agreement of channels with their tick files, and last the order and
 * form of the start and end stamps. Later steps rely on earlier ones, for example on arrays being
 * non-empty before their first element is taken. Apart from missing files, which are gathered into
 * one message, the first failure ends the run.
 */
#include "tzor/api/bundle/validation.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>

#include "tzor/api/bundle/utilities.hpp"
#include "tzor/base/unicode.hpp"

namespace tzor::api::bundle {

namespace fs = std::filesystem;

namespace {

bool contains(std::span<const std::string> names, std::string_view n) {
  return std::find(names.begin(), names.end(), n) != names.end();
}

// Gives broken bundle rules a common prefix. Errors from reading or parsing a file are passed on
// with their own text.
WorkerError failed(std::string_view what) {
  return WorkerError::plain("pelxon bundle validation failed; " + std::string(what));
}

// A folder standing where a file belongs measures 0 bytes.
std::expected<std::uint64_t, WorkerError> byte_size(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0)
    return std::unexpected(
        WorkerError::os(ctx::reading(p), std::error_code(errno, std::generic_category())));
  if (S_ISDIR(st.st_mode)) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

// A sample takes 4 bytes, so 4000 bytes give 1000, while 0 and 4002 are refused. A directory
// measures 0 and is therefore refused here too.
std::expected<std::uint64_t, WorkerError> sample_count(const fs::path& p) {
  auto size = byte_size(p);
  if (!size) return size;
  if (*size == 0 || *size % 4 != 0)
    return std::unexpected(
        failed(path_display_string(p) + " has invalid byte length " + std::to_string(*size)));
  return *size / 4;
}

bool is_i64(const json::Value* v) {
  if (!v) return false;
  if (v->kind() == json::Kind::Negative) return true;
  return v->kind() == json::Kind::Unsigned &&
         v->as_unsigned() <= static_cast<std::uint64_t>(INT64_MAX);
}

}  // namespace

// The result depends on its arguments alone and touches no disk. One channel "ECG" and one tick
// file "T1" give 8 JSON names and 2 .bin names; with managed set and no options, FILTECG.bin and
// the 12 fixed names at the end bring that to 23.
std::vector<std::string> expected_bundle_artifacts(std::span<const std::string> channels,
                                                   std::span<const std::string> ticks, bool managed,
                                                   const ExpectedArtifactsOptions& options) {
  std::vector<std::string> out{"header.json",    "channels.json", "events.json",   "starts.json",
                               "summaries.json", "statics.json",  "settings.json", "others.json"};
  for (const auto& t : ticks) out.push_back(t + ".bin");
  for (const auto& c : channels) out.push_back(c + ".bin");
  if (managed) {
    auto has = [&](std::string_view n) { return contains(channels, n); };
    auto add = [&](std::initializer_list<const char*> names) {
      for (const char* n : names) out.emplace_back(n);
    };
    if (has("ECG")) add({"FILTECG.bin"});
    if (has("V2ecg")) add({"FILTV2ecg.bin", "beats2.json"});
    if (has("V3ecg")) add({"FILTV3ecg.bin", "beats3.json"});
    if (has("DZ")) add({"DZRESP.bin", "FILTDZ.bin", "TicksARed.bin"});
    if (has("DZDT")) add({"FILTDZDT.bin"});
    if (has("SCL")) add({"FILTSCL.dbin"});
    if (has("P_sc")) add({"FILTP_sc.dbin"});
    // The option alone is not enough: without the P_sc channel the altitude file is not expected.
    if (has("P_sc") && options.altitude) add({"Altitude.dbin"});
    if (has("T_sc")) add({"FILTT_sc.dbin"});
    // One complete triple of axes is needed. Two axes of one triple plus one of the other do not
    // count.
    if ((has("MXR") && has("MYR") && has("MZR")) || (has("XMT") && has("YMT") && has("ZMT"))) {
      add({"AVX.dbin", "AVY.dbin", "AVZ.dbin", "MADs.json", "MADxyz.json", "FILTAccelVectorMag.bin",
           "MotilityIntensity.dbin"});
      if (options.stepset) add({"StepSet.json"});
    }
    add({"artefacts.json", "sclartefacts.json", "SCLSet.json", "EventSCLSet.json", "labels.json",
         "labelconfig.json", "outputdata.txt", "icgParts.json", "icgRawParts.json", "ecgParts.json",
         "ecgRawParts.json", "respiration_detector_trace.json"});
    if (options.primary_beats) add({"beats.json"});
  }
  // std::unique drops neighbouring duplicates, so the sort must come first. Repeats arise when a
  // name is passed twice or is both a tick and a channel. The sorted order is also the order in
  // the missing-files message.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Month and day must be integers that fit in int64_t; their ranges are not tested. The year may be
// absent, but a negative integer is invalid, which means before 1900 where the year is counted as
// in tstamp_date_object.
bool tstamp_is_invalid(const json::Value& date) {
  if (!is_i64(date.find("mon")) || !is_i64(date.find("mday"))) return true;
  const json::Value* year = date.find("year");
  return year && year->is_integer() && year->kind() == json::Kind::Negative;
}

std::expected<BundleValidationCounts, WorkerError> validate_bundle(
    const fs::path& staging, std::span<const std::string> channel_names,
    std::span<const std::string> tick_names, bool managed, const BundleValidationOptions& options) {
  std::string missing;
  for (const std::string& name :
       expected_bundle_artifacts(channel_names, tick_names, managed, options.expected)) {
    // The exemption covers presence alone. A file that is read further down, such as header.json,
    // still fails there if it is absent.
    if (contains(options.presence_exempt, name)) continue;
    struct stat st {};
    // stat follows links, so a link whose target is gone counts as missing.
    if (::stat((staging / name).c_str(), &st) == 0) continue;
    if (!missing.empty()) missing += ", ";
    missing += name;
  }
  if (!missing.empty()) return std::unexpected(failed("missing artifacts: " + missing));

  auto header = bundle::read_json_value(staging / "header.json");
  if (!header) return std::unexpected(std::move(header.error()));
  if (!header->is_object()) return std::unexpected(failed("header.json must be an object"));
  auto channels = bundle::read_json_value(staging / "channels.json");
  if (!channels) return std::unexpected(std::move(channels.error()));
  if (!channels->is_array()) return std::unexpected(failed("channels.json must be an array"));
  if (channels->as_array().empty())
    return std::unexpected(failed("channels.json contains no channels"));
  auto starts = bundle::read_json_value(staging / "starts.json");
  if (!starts) return std::unexpected(std::move(starts.error()));
  if (!starts->is_array()) return std::unexpected(failed("starts.json must be an array"));
  auto summaries = bundle::read_json_value(staging / "summaries.json");
  if (!summaries) return std::unexpected(std::move(summaries.error()));
  if (!summaries->is_array()) return std::unexpected(failed("summaries.json must be an array"));
  // The front() calls near the end depend on this check.
  if (starts->as_array().empty() || summaries->as_array().empty())
    return std::unexpected(failed("starts/summaries may not be empty"));

  std::vector<std::string> ticks(tick_names.begin(), tick_names.end());
  std::sort(ticks.begin(), ticks.end());
  // Repeated tick names are measured once and counted once in the returned total.
  ticks.erase(std::unique(ticks.begin(), ticks.end()), ticks.end());
  std::map<std::string, std::uint64_t, std::less<>> tick_counts;
  for (const std::string& t : ticks) {
    auto n = sample_count(staging / (t + ".bin"));
    if (!n) return std::unexpected(std::move(n.error()));
    tick_counts[t] = *n;
  }

  std::uint32_t counted = 0;
  bool primary = false;
  // The loop follows channels.json, not channel_names, which served just to build the expected
  // file list.
  for (const json::Value& entry : channels->as_array()) {
    if (!entry.is_object())
      return std::unexpected(failed("channels.json contains a non-object entry"));
    const json::Value* id = entry.find("szID");
    // Trimming serves the blank test alone. The name keeps its surrounding spaces when the file
    // path is built from it.
    if (!id || !id->is_string() || base::trim(id->as_string()).empty())
      return std::unexpected(failed("channel missing szID"));
    const std::string& name = id->as_string();
    const json::Value* tick = entry.find("tickFile");
    if (!tick || !tick->is_string() || base::trim(tick->as_string()).empty())
      return std::unexpected(failed("channel " + name + " missing tickFile"));
    // tickFile has to equal one of the caller's tick names exactly, without the ".bin" that is
    // added for the file on disk.
    const auto it = tick_counts.find(tick->as_string());
    if (it == tick_counts.end())
      return std::unexpected(
          failed("channel " + name + " references missing tick file " + tick->as_string()));
    const fs::path file = staging / (name + ".bin");
    auto n = sample_count(file);
    if (!n) return std::unexpected(std::move(n.error()));
    // Samples and ticks pair one to one, so a channel of 4000 bytes needs a tick file of 4000
    // bytes, 1000 values in both.
    if (*n != it->second)
      return std::unexpected(failed(path_display_string(file) + " sample count " +
                                    std::to_string(*n) + " does not match " + it->first +
                                    " count " + std::to_string(it->second)));
    ++counted;
    // One of these three names is enough, and it must be listed in channels.json.
    primary = primary || name == "ECG" || name == "Z0" || name == "SCL";
  }
  if (!primary) return std::unexpected(failed("no primary PELXON signal family was materialized"));

  // A header without nChannels, or with a value that is not an unsigned integer, skips this
  // comparison.
  if (const json::Value* n = header->find("nChannels");
      n && n->kind() == json::Kind::Unsigned && n->as_unsigned() != channels->as_array().size())
    return std::unexpected(failed("header channel count " + std::to_string(n->as_unsigned()) +
                                  " does not match channels.json " +
                                  std::to_string(channels->as_array().size())));

  const json::Value& start = starts->as_array().front();
  const json::Value& end = summaries->as_array().front();
  const auto start_tick = bundle::json_clock_tick_ms(start);
  if (!start_tick) return std::unexpected(failed("starts.json missing dwClockTick_ms"));
  const auto end_tick = bundle::json_clock_tick_ms(end);
  if (!end_tick) return std::unexpected(failed("summaries.json missing dwClockTick_ms"));
  // Equal ticks pass, so a session of zero length is accepted.
  if (*end_tick < *start_tick)
    return std::unexpected(failed("end tick " + std::to_string(*end_tick) +
                                  " precedes start tick " + std::to_string(*start_tick)));
  const json::Value* start_date = start.find("tStamp");
  if (!start_date || !start_date->is_object())
    return std::unexpected(failed("starts.json missing tStamp"));
  const json::Value* end_date = end.find("tStamp");
  if (!end_date || !end_date->is_object())
    return std::unexpected(failed("summaries.json missing tStamp"));
  if (tstamp_is_invalid(*start_date) || tstamp_is_invalid(*end_date))
    return std::unexpected(failed("start/end timestamps are invalid"));
  return BundleValidationCounts{counted, static_cast<std::uint32_t>(ticks.size())};
}

}  // namespace tzor::api::bundle
