#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "process_collect.hpp"
#include "tzor/base/process.hpp"

extern char** environ;

namespace tzor::base {
namespace {

std::string session_error_text(int e) {
  return std::error_code(e, std::generic_category()).message() + " (os error " + std::to_string(e) +
         ")";
}

struct Fds {
  int fd[2] = {-1, -1};
  ~Fds() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
};

// The child leads its group, so a negative pid reaches everything it started.
void kill_group(pid_t pid) {
  if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
}

}  // namespace

std::expected<ProgramResult, std::string> run_program_in_session(
    const std::vector<std::string>& argv, std::chrono::milliseconds limit,
    const SessionProgramOptions& options) {
  if (argv.empty()) return std::unexpected(std::string("no program given"));
  if (options.cwd) {
    // posix_spawn reports a missing folder as a failed start of the program; say which it is.
    std::error_code ec;
    if (!std::filesystem::is_directory(*options.cwd, ec))
      return std::unexpected(session_error_text(ec ? ec.value() : ENOENT));
  }
  Fds out, err;
  if (::pipe2(out.fd, O_CLOEXEC) != 0 || ::pipe2(err.fd, O_CLOEXEC) != 0)
    return std::unexpected(session_error_text(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // only its standard streams
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(session_error_text(rc));
  ::close(std::exchange(out.fd[1], -1));
  ::close(std::exchange(err.fd[1], -1));

  ProgramResult result;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  process_internal::collect_and_reap(pid, out.fd[0], err.fd[0], deadline, result, kill_group);
  return result;
}

}  // namespace tzor::base
