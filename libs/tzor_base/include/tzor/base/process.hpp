#pragma once
// Runs a program without a shell and captures what it writes, within a time limit.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <utility>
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

namespace tzor::base {

// A child started with its standard output and standard error on pipes the caller reads while
// it runs; standard input is the null device. The descriptors are close-on-exec in this
// process, so another run's child never holds them open. Every helper here passes a child only
// its standard streams: no other descriptor of this process (a socket, a store file) is open in
// it.
struct PipedChild {
  int pid = -1;
  int out_fd = -1;  // owned by the caller once started
  int err_fd = -1;
};

// Starts argv[0] as a path (no PATH search, no shell). The child's environment is this
// process's environment with each `overrides` entry ("NAME", "value") replacing any inherited
// variable of that name; the process's own environment is left as it is. The error is
// "{system message} (os error N)".
std::expected<PipedChild, std::string> spawn_piped(
    const std::vector<std::string>& argv,
    const std::vector<std::pair<std::string, std::string>>& overrides = {});

// Waits for a child of spawn_piped: its exit code, or -S when signal S ended it.
std::expected<int, std::string> wait_child(int pid);

// Starts a program that outlives the call: argv[0] looked up on PATH when it holds no "/",
// `working_dir` set in the child (empty: inherited), streams inherited. The child is reaped by a
// detached waiter, so no zombie remains and no id is kept.
std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv,
                                                const std::string& working_dir = {});

// "{system message} (os error N)"
std::string os_error_text(int error_number);

// Marks a descriptor close-on-exec, for one a library opened without the flag (Asio's sockets).
// The spawn helpers above pass a child only its standard streams whatever the flags; this keeps
// the descriptor from any program started otherwise.
void set_close_on_exec(int fd);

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
