/*
 * Runs real programs through each of the helpers and looks at output, exit state, time limits and
 * inherited descriptors. run_program and run_program_in_session collect the output and return once
 * the child has ended or the limit has passed; spawn_piped hands back a pid and two pipes, which
 * the caller reads, closes and waits for; spawn_detached reports only whether the start worked. A
 * failed start is an error, whereas a failing or killed program is still a result.
 */
#include "tzor/base/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace tzor::base {
namespace {

using namespace std::chrono_literals;

TEST(RunProgram, CapturesBothOutputsAndTheExitCode) {
  auto r = run_program({"sh", "-c", "printf 'a b'; printf oops >&2; exit 3"}, 5s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "a b");
  EXPECT_EQ(r->err, "oops");
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->timed_out);
}

TEST(RunProgram, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  // A shell would expand $HOME and split at the semicolon; printf repeats its format for each
  // argument, so the bars show where each one ended.
  auto r = run_program({"printf", "%s|", "$HOME", "a;b", "two words"}, 5s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "$HOME|a;b|two words|");
  EXPECT_EQ(r->exit_code, 0);
}

TEST(RunProgram, MissingProgramFailsToStart) {
  auto r = run_program({"tzor-no-such-program-anywhere"}, 5s);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
}

TEST(RunProgram, KilledAtTheLimit) {
  const auto start = std::chrono::steady_clock::now();
  auto r = run_program({"sleep", "10"}, 200ms);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  // A program killed at the limit has no exit code, so callers must look at timed_out before using
  // it.
  EXPECT_FALSE(r->exit_code);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  // With both outputs closed the reader sees end of file at once, so the limit has to cover the
  // wait for the exit too.
  auto closed = run_program({"sh", "-c", "exec >&- 2>&-; sleep 10"}, 200ms);
  ASSERT_TRUE(closed);
  EXPECT_TRUE(closed->timed_out) << "closing its outputs does not escape the limit";
}

// Reads until end of file or an error and then closes the descriptor, so each one can be drained
// once. Draining one pipe after the other suits children that write only a few bytes.
std::string drain(int fd) {
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

TEST(SpawnPiped, OverridesOneVariableAndReportsSignalsAsNegativeCodes) {
  ::setenv("TZOR_PROCESS_TEST_KIND", "inherited", 1);
  // The shell kills itself after writing, so signal 9 comes back from wait_child as -9, apart from
  // ordinary exit codes, which are not negative.
  auto child = spawn_piped(
      {"/bin/sh", "-c", "printf %s \"$TZOR_PROCESS_TEST_KIND\"; printf e >&2; kill -9 $$"},
      {{"TZOR_PROCESS_TEST_KIND", "lean"}});
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(drain(child->out_fd), "lean");
  EXPECT_EQ(drain(child->err_fd), "e");
  EXPECT_EQ(wait_child(child->pid), -9);
  // The desktop's own environment is left as it was.
  EXPECT_STREQ(std::getenv("TZOR_PROCESS_TEST_KIND"), "inherited");
  ::unsetenv("TZOR_PROCESS_TEST_KIND");

  auto missing = spawn_piped({"/no/such/program"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(SpawnDetached, StartsInTheGivenFolderOrReportsTheSystemText) {
  EXPECT_TRUE(spawn_detached({"true"}, "/"));
  auto r = spawn_detached({"true"}, "/no/such/folder");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tzor::base

namespace tzor::base {
namespace {

TEST(RunProgramInSession, FolderSessionAndGroupKill) {
  const auto dir = std::filesystem::temp_directory_path();
  // The child prints its folder, session id and process id; reading with >> drops the padding ps
  // puts around numbers.
  auto pwd = run_program_in_session({"sh", "-c", "pwd; ps -o sid= -p $$; ps -o pid= -p $$"},
                                    std::chrono::seconds(10), {dir});
  ASSERT_TRUE(pwd) << pwd.error();
  EXPECT_EQ(pwd->exit_code, 0);
  std::istringstream lines(pwd->out);
  std::string folder, sid, pid;
  lines >> folder >> sid >> pid;
  // pwd may show the folder with links resolved, so the expected side is made canonical.
  EXPECT_EQ(std::filesystem::path(folder), std::filesystem::canonical(dir));
  EXPECT_EQ(sid, pid);  // the child leads a session of its own

  // A grandchild holding the pipes open is killed with its group at the limit.
  const auto t0 = std::chrono::steady_clock::now();
  auto slow = run_program_in_session({"sh", "-c", "sleep 30 & sleep 30"},
                                     std::chrono::milliseconds(200), {});
  ASSERT_TRUE(slow);
  EXPECT_TRUE(slow->timed_out);
  // The sleeps last 30 seconds, so ending within 5 shows that nothing waited for them.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));

  auto missing = run_program_in_session({"tzor-no-such-program"}, std::chrono::seconds(1), {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tzor::base

namespace tzor::base {
namespace {

// Programs the studio started held its API's listening socket and its clients' connections:
// they inherited every descriptor opened without close-on-exec.
TEST(ChildDescriptors, EveryHelperPassesOnlyTheStandardStreams) {
  // As a library opens them: no close-on-exec.
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  const int file = ::open("/dev/null", O_RDONLY);
  // Below 3 they would be standard streams, which children are meant to inherit.
  ASSERT_GE(sock, 3);
  ASSERT_GE(file, 3);
  const auto dir =
      std::filesystem::temp_directory_path() / ("tzor_child_fds_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The descriptors of the listing program itself: the standard streams, then (lowest free) the
  // folder it reads. For a detached child, into a file that appears whole.
  const std::string list = "ls /proc/self/fd";
  struct Case {
    const char* helper;
    std::function<std::string()> run;
  } cases[] = {
      {"run_program",
       [&] {
         auto r = run_program({"sh", "-c", list + "; true"}, 10s);
         return r ? r->out : r.error();
       }},
      {"run_program_in_session",
       [&] {
         auto r = run_program_in_session({"sh", "-c", list + "; true"}, 10s, {});
         return r ? r->out : r.error();
       }},
      {"spawn_piped",
       [&] {
         auto child = spawn_piped({"/bin/sh", "-c", list + "; true"});
         if (!child) return child.error();
         ::close(child->err_fd);
         std::string out;
         char buf[256];
         for (ssize_t n; (n = ::read(child->out_fd, buf, sizeof buf)) > 0;)
           out.append(buf, static_cast<std::size_t>(n));
         ::close(child->out_fd);
         (void)wait_child(child->pid);
         return out;
       }},
      {"spawn_detached",
       [&] {
         const auto done = dir / "detached";
         auto r = spawn_detached({"sh", "-c",
                                  list + " > " + done.string() + ".part; mv " + done.string() +
                                      ".part " + done.string()});
         if (!r) return r.error();
         // The detached child gives no pid to wait for, so this polls up to 1000 times 10 ms,
         // about 10 seconds.
         for (int i = 0; i < 1000 && !std::filesystem::exists(done); ++i)
           std::this_thread::sleep_for(10ms);
         std::ifstream in(done);
         return std::string(std::istreambuf_iterator<char>(in), {});
       }},
  };
  // The 3 is the folder ls opened; a leaked socket or file would add a line.
  for (const auto& c : cases) EXPECT_EQ(c.run(), "0\n1\n2\n3\n") << c.helper;
  ::close(sock);
  ::close(file);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tzor::base
