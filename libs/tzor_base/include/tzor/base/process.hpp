#pragma once
// Runs a program without a shell and captures what it writes, within a time limit.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tzor::base {

struct ProgramResult {
  std::optional<int> exit_code;  // none when a signal ended it
  bool timed_out = false;        // killed at the limit
  std::string out;
  std::string err;
};

// argv[0] is looked up on PATH. Fails (with the system's text) only when the program cannot be
// started; a program that runs past `limit` is killed and reported with timed_out.
std::expected<ProgramResult, std::string> run_program(const std::vector<std::string>& argv,
                                                      std::chrono::milliseconds limit);

}  // namespace tzor::base

// ---- runs in a session of their own ---------------------------------------------------------
#include <filesystem>

namespace tzor::base {

struct SessionProgramOptions {
  std::optional<std::filesystem::path> cwd;  // none: the caller's current folder
};

// Like run_program, for programs that start programs of their own (git starts ssh): the child
// leads a new session (setsid), so nothing it starts can prompt on a terminal, its stdin is
// /dev/null and the environment is inherited. At the limit the child's whole process group is
// killed. A start failure reads "<system message> (os error N)".
std::expected<ProgramResult, std::string> run_program_in_session(
    const std::vector<std::string>& argv, std::chrono::milliseconds limit,
    const SessionProgramOptions& options);

}  // namespace tzor::base
