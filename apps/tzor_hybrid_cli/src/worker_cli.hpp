#pragma once
// The worker's command line and main routine, shared by both worker programs; they differ only
// in their command name and about text.

#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tzor/api/pipeline/state.hpp"
#include "tzor/api/worker_error.hpp"
#include "tzor/format_kvd/device_family.hpp"
#include "tzor/format_kvd/hybrid_inputs.hpp"
#include "tzor/format_kvd/processing_mode.hpp"

namespace tzor::hybrid_cli {

struct ProgramTexts {
  std::string_view command_name;  // "tzor-hybrid-cli"
  std::string_view about;
};

inline constexpr ProgramTexts kWorkbenchTexts{
    "tzor-hybrid-workbench-cli",
    "Lean TZOR hybrid worker CLI for Zerodu Vizavudoz preprocess/export"};
inline constexpr ProgramTexts kCliTexts{"tzor-hybrid-cli", "Lean TZOR hybrid worker CLI"};

// The family word: ASCII lower-cased, never trimmed; the error shows the text as given.
std::expected<std::optional<format_kvd::DeviceFamily>, api::WorkerError> parse_device_family(
    const std::optional<std::string>& word);
// Trimmed of Unicode white space, ASCII lower-cased, "-" accepted for "_".
std::expected<format_kvd::HybridProcessingMode, api::WorkerError> parse_processing_mode(
    std::string_view word);

// What a successful parse chose, with the words still unparsed (family before mode).
struct PreprocessCommand {
  format_kvd::HybridPreprocessInput input;
  std::optional<std::string> family;
  std::string mode = "legacy_parity";
  bool verbose_progress = false;
};
struct BatchCommand {
  format_kvd::HybridBatchRunInput input;
  std::optional<std::string> family;
  std::string mode = "research_bundle";
  bool verbose_progress = false;
};
struct ManifestCommand {
  format_kvd::HybridSessionManifestInput input;
};

struct ParsedCommand {
  std::string store_root = "./.tzor_store";
  std::variant<PreprocessCommand, BatchCommand, ManifestCommand> command;
};

// The parser's own ending: help or a usage error, with the text and where it goes.
struct ParseExit {
  int status = 0;  // 0 for help, 2 for a usage error
  bool to_stdout = false;
  std::string text;
};

std::variant<ParsedCommand, ParseExit> parse_command_line(const ProgramTexts& texts, int argc,
                                                          const char* const* argv);

// Sets the open-bundle stages of the run; the one place where the bundle writers join.
void install_open_bundle_stages(api::pipeline::PipelineState& state);

// The whole program. Returns the exit status; a failed write to standard output or a failed
// setenv ends the process with status 101.
int worker_main(const ProgramTexts& texts, int argc, const char* const* argv);

}  // namespace tzor::hybrid_cli
