// The export job behind the desktop's PDF download: identifiers, store, report, bytes.
#include <utility>

#include "phase_report/text.hpp"
#include "tzor/base/log.hpp"
#include "tzor/ops_runtime/phase_report.hpp"
#include "tzor/ops_store/store.hpp"

namespace tzor::ops_runtime::phase_report {

namespace {

// The command's lines keep the desktop's target although the job lives here.
constexpr std::string_view kCommandTarget = "tzor-studio-app::live_ops::commands";

// Runs an export from identifier strings to PDF bytes: check both identifiers, open the store,
// parse the numbers, compute the report, render it. The first failing step ends the job, and its
// text is what the caller receives. Failures held as PhaseReportError pass through
// log_phase_report_error, which logs and shortens them; store opening and number parsing return
// their text directly.
bool identifier_byte(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// An optional '+' or '-', then one or more ASCII digits and nothing else, within i64.
std::optional<std::int64_t> parse_i64(std::string_view s) noexcept {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  constexpr std::uint64_t kMaxMagnitude = 9'223'372'036'854'775'808ULL;
  // Negative numbers may reach a magnitude one larger than positive ones, as i64 is asymmetric.
  const std::uint64_t limit = negative ? kMaxMagnitude : kMaxMagnitude - 1;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests v * 10 + d <= limit before multiplying, so v cannot wrap. For a positive number with v
    // = 922337203685477580, d = 7 passes and d = 8 is refused.
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  // The magnitude of INT64_MIN does not fit in a positive i64, so it is returned directly instead
  // of being negated.
  if (negative) return v == kMaxMagnitude ? INT64_MIN : -static_cast<std::int64_t>(v);
  return static_cast<std::int64_t>(v);
}

}  // namespace

std::expected<std::string, PhaseReportError> validate_pdf_filename(std::string_view text) {
  // The length is counted in bytes, and empty text is refused.
  bool ok = !text.empty() && text.size() <= 64;
  for (std::size_t i = 0; ok && i < text.size(); ++i) ok = identifier_byte(text[i]);
  if (!ok) return std::unexpected(PhaseReportError::invalid_filename(std::string(text)));
  return std::string(text);
}

std::string log_phase_report_error(PhaseReportError error) {
  const std::string display = error.display_text();
  // The cut counts code points, unlike the byte cut in log_phase_report_failure, and the caller
  // gets the same shortened text that is logged.
  std::string first_64(cut_code_points(display, 64));
  base::log::error(kCommandTarget, "",
                   {{"event", "phase_report.error"},
                    {"kind", "tzor_ops_runtime::phase_report::PhaseReportError"},
                    {"first_64", first_64}});
  return first_64;
}

std::expected<std::vector<std::uint8_t>, std::string> export_participant_pdf_blocking(
    const std::string& store_path, std::string_view session_id, std::string_view device_id) {
  try {
    // Both identifiers are checked before the store is opened, so a malformed one costs no
    // database access.
    if (auto v = validate_pdf_filename(session_id); !v)
      return std::unexpected(log_phase_report_error(std::move(v.error())));
    if (auto v = validate_pdf_filename(device_id); !v)
      return std::unexpected(log_phase_report_error(std::move(v.error())));
    auto conn = ops_store::open_store(store_path);
    if (!conn) return std::unexpected(std::move(conn.error().message));
    // The filename check admits letters, so "abc" gets this far and fails here, while "+5" has
    // already been refused for its sign.
    const auto session = parse_i64(session_id);
    if (!session)
      return std::unexpected("session_id " + std::string(session_id) + " is not an i64");
    const auto device = parse_i64(device_id);
    if (!device) return std::unexpected("device_id " + std::string(device_id) + " is not an i64");
    auto report = compute_phase_report(*conn, *session, *device);
    if (!report) return std::unexpected(log_phase_report_error(std::move(report.error())));
    base::log::info(kCommandTarget, "",
                    {{"event", "phase_report.compute"},
                     {"session_id", session_id},
                     {"device_id", device_id},
                     {"rows", static_cast<std::uint64_t>(report->stages.size())}});
    auto bytes = render_phase_report_pdf(*report);
    if (!bytes) return std::unexpected(log_phase_report_error(std::move(bytes.error())));
    // The error types of the two results differ, so the bytes are moved out and wrapped again.
    return std::move(*bytes);
  } catch (const std::exception& e) {
    // Only allocation can throw here; the caller gets a text rather than an exception.
    return std::unexpected(std::string("phase report export failed: ") + e.what());
  }
}

}  // namespace tzor::ops_runtime::phase_report
