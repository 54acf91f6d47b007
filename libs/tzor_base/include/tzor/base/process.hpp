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
