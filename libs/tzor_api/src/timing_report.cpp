/*
 * Describes the timing report's JSON form and writes it to a folder. The field tables drive both
 * directions: json::read in deserialize and json::write in the file writer.
 */
#include "tzor/api/timing_report.hpp"

#include <cerrno>
#include <fstream>

#include "tzor/json/write.hpp"

namespace tzor::api {

using json::field;

const json::Doc<RawParityTimingEntry>& RawParityTimingEntry::json_doc() {
  using T = RawParityTimingEntry;
  // Built once, on the first call. The quoted names are the JSON keys, so changing one changes the
  // file format even if the member keeps its name.
  static const json::Doc<T> d("RawParityTimingEntry",
                              {field<&T::stage>("stage"), field<&T::elapsed_ms>("elapsed_ms")});
  return d;
}

const json::Doc<RawParityTimingReport>& RawParityTimingReport::json_doc() {
  using T = RawParityTimingReport;
  static const json::Doc<T> d(
      "RawParityTimingReport",
      {field<&T::session_id>("session_id"), field<&T::sample_count>("sample_count"),
       field<&T::stages>("stages"), field<&T::total_elapsed_ms>("total_elapsed_ms")});
  return d;
}

std::expected<RawParityTimingReport, json::ReadError> RawParityTimingReport::deserialize(
    std::string_view text) {
  return json::read<RawParityTimingReport>(text);
}

std::expected<void, WorkerError> write_raw_parity_timing_json(const std::filesystem::path& folder,
                                                              const RawParityTimingReport& report,
                                                              std::vector<std::string>& artifacts) {
  const auto path = folder / std::string(kTimingReportFileName);
  const std::string text = json::write(report, false);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Buffered text may fail only when flushed, so the flush comes before the check; a failed open
  // also shows up there.
  out.flush();
  if (!out)
    return std::unexpected(WorkerError::os(
        ctx::writing(path), std::error_code(errno ? errno : EIO, std::generic_category())));
  // Added only after a successful write, as a bare file name without the folder.
  artifacts.push_back(std::string(kTimingReportFileName));
  return {};
}

}  // namespace tzor::api
