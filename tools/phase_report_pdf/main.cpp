// Runs the participant phase report export from the command line:
//   phase_report_pdf --store PATH --session TEXT --device TEXT --out FILE [--now-ms N]
// Success writes the PDF to FILE (exit 0); a job failure prints its text as the only line on
// standard output (exit 1); a usage error exits 2. Log lines go to standard error.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "tzor/base/clock.hpp"
#include "tzor/base/log.hpp"
#include "tzor/ops_runtime/phase_report.hpp"

namespace {

constexpr std::string_view kUsage =
    "usage: phase_report_pdf --store PATH --session TEXT --device TEXT --out FILE [--now-ms N]";

int usage(std::string_view why) {
  std::cerr << "phase_report_pdf: " << why << "\n" << kUsage << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> store, session, device, out, now_ms;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::optional<std::string> value;
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      value = std::string(arg.substr(eq + 1));
      arg = arg.substr(0, eq);
    }
    std::optional<std::string>* slot = nullptr;
    if (arg == "--store")
      slot = &store;
    else if (arg == "--session")
      slot = &session;
    else if (arg == "--device")
      slot = &device;
    else if (arg == "--out")
      slot = &out;
    else if (arg == "--now-ms")
      slot = &now_ms;
    else
      return usage("unknown argument " + std::string(arg));
    if (!value) {
      // The next argument is the value whatever it looks like: ids may start with '-'.
      if (i + 1 >= argc) return usage("missing value for " + std::string(arg));
      value = argv[++i];
    }
    if (*slot) return usage(std::string(arg) + " given twice");
    *slot = std::move(value);
  }
  if (!store) return usage("--store is required");
  if (!session) return usage("--session is required");
  if (!device) return usage("--device is required");
  if (!out) return usage("--out is required");

  std::optional<tzor::base::FakeClock> fixed;
  if (now_ms) {
    std::int64_t ms = 0;
    const char* end = now_ms->data() + now_ms->size();
    const auto r = std::from_chars(now_ms->data(), end, ms);
    if (r.ec != std::errc{} || r.ptr != end || now_ms->empty())
      return usage("--now-ms wants an integer, got " + *now_ms);
    fixed.emplace(ms);
  }
  std::optional<tzor::base::ScopedClock> clock_scope;
  if (fixed) clock_scope.emplace(*fixed);

  tzor::base::log::InitOptions log_options = tzor::base::log::options_from_env();
  log_options.output = tzor::base::log::Output::Stderr;
  log_options.color = log_options.color && ::isatty(2) == 1;
  tzor::base::log::init(log_options);

  auto bytes =
      tzor::ops_runtime::phase_report::export_participant_pdf_blocking(*store, *session, *device);
  if (!bytes) {
    std::cout << bytes.error() << "\n";
    return 1;
  }
  std::ofstream file(*out, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes->data()),
             static_cast<std::streamsize>(bytes->size()));
  file.close();
  if (!file) {
    std::cerr << "phase_report_pdf: cannot write " << *out << "\n";
    return 1;
  }
  return 0;
}
