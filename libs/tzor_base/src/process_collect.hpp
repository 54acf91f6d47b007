#pragma once
// The one read-and-reap loop of the program runners: a child's standard output and error read
// into the result until both close or the time is up, then the child reaped.
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "tzor/base/process.hpp"

namespace tzor::base::process_internal {

// A descriptor that turns readable when the child ends, or -1 where the kernel has none (the
// reap loop then polls waitpid in short sleeps).
inline int open_exit_notice(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// `kill` ends the child (or its group) at the deadline; the exit code is set only for a normal
// exit within the limit.
inline void collect_and_reap(pid_t pid, int out_fd, int err_fd,
                             std::chrono::steady_clock::time_point deadline, ProgramResult& result,
                             void (*kill)(pid_t)) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  while (open_fds > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(pid);
      break;
    }
    const int n = ::poll(fds, 2, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[8192];
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  // A program may close its outputs and go on running: the limit holds for it as well. Most
  // have ended or are about to; waiting on the exit itself answers the moment they do.
  int status = 0;
  const int exit_fd = result.timed_out ? -1 : open_exit_notice(pid);
  for (;;) {
    const pid_t w = ::waitpid(pid, &status, result.timed_out ? 0 : WNOHANG);
    if (w == pid || (w < 0 && errno != EINTR)) break;
    if (w != 0) continue;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(pid);
    } else if (exit_fd >= 0) {
      pollfd exit_poll{exit_fd, POLLIN, 0};
      ::poll(&exit_poll, 1, static_cast<int>(left.count()) + 1);
    } else {
      ::usleep(2000);
    }
  }
  if (exit_fd >= 0) ::close(exit_fd);
  if (!result.timed_out && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
}

}  // namespace tzor::base::process_internal
