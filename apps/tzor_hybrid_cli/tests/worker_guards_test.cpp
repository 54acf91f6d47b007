// The worker run against what a lab's machines and a hostile user put in its way: a second run
// on the same output folder, a killed run, links planted in the session folder, a recording on a
// write-protected medium, device files and FIFOs given as inputs. Each case drives the real
// program as a child process.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tzor/json/read.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = std::chrono::seconds(60);

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// One run of the worker as a child process: its standard output and error in files of the test
// folder, or its standard error into a pipe the test leaves unread.
class WorkerRun {
 public:
  struct Options {
    std::optional<uid_t> user;           // run as this user (the test is root)
    std::optional<int> stderr_fd;        // standard error into this descriptor
    std::optional<std::string> program;  // another copy of the worker
  };
  WorkerRun(const fs::path& dir, std::vector<std::string> args, const std::string& tag,
            Options options = {})
      : out_(dir / (tag + ".out")), err_(dir / (tag + ".err")) {
    std::vector<std::string> argv{options.program.value_or(LEAN_CLI)};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = options.stderr_fd ? *options.stderr_fd
                                        : ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
          ::chdir(dir.c_str()) != 0)
        ::_exit(120);
      if (options.user && (::setgid(*options.user) != 0 || ::setuid(*options.user) != 0))
        ::_exit(121);
      ::unsetenv("TZOR_VERBOSE_PROGRESS");
      std::vector<char*> raw;
      for (auto& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      ::execv(raw[0], raw.data());
      ::_exit(122);
    }
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  }
  ~WorkerRun() {
    if (status_ == kRunning) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    if (pidfd_ >= 0) ::close(pidfd_);
  }
  WorkerRun(const WorkerRun&) = delete;
  WorkerRun& operator=(const WorkerRun&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status, or -1 when the run did not end within the deadline (it is killed then).
  int wait(std::chrono::milliseconds limit = kDeadline) {
    if (status_ != kRunning) return status_;
    pollfd p{pidfd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      return status_ = -1;
    }
    int st = 0;
    ::waitpid(pid_, &st, 0);
    return status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  bool ended() {
    pollfd p{pidfd_, POLLIN, 0};
    return status_ != kRunning || ::poll(&p, 1, 0) == 1;
  }
  std::string out() const { return slurp(out_); }
  std::string err() const { return slurp(err_); }

 private:
  static constexpr int kRunning = -2;
  fs::path out_, err_;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int status_ = kRunning;
};

// The flock holders and waiters of one file, from the kernel's lock table.
struct FlockState {
  std::vector<pid_t> holders, waiters;
};
FlockState flocks_on(const fs::path& file) {
  FlockState s;
  struct ::stat st {};
  if (::stat(file.c_str(), &st) != 0) return s;
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find("FLOCK") == std::string::npos || line.find(inode) == std::string::npos) continue;
    const bool waiting = line.find("->") != std::string::npos;
    const std::size_t at = line.find("WRITE ");
    if (at == std::string::npos) continue;
    const pid_t pid = std::atoi(line.c_str() + at + 6);
    (waiting ? s.waiters : s.holders).push_back(pid);
  }
  return s;
}

// Waits, bounded, until `ready` holds or the run ends; true when `ready` held first.
bool await(WorkerRun& run, const std::function<bool()>& ready) {
  const auto until = Clock::now() + kDeadline;
  while (Clock::now() < until) {
    if (ready()) return true;
    if (run.ended()) return ready();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// Whether `user` may run `program`: asked of the kernel by a child that has become that user, so
// every folder above the program counts as it does for the real run.
bool user_can_run(uid_t user, const fs::path& program) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(2);
    ::_exit(::access(program.c_str(), X_OK) == 0 ? 0 : 1);
  }
  int st = 0;
  return pid > 0 && ::waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

bool contains(const std::vector<pid_t>& pids, pid_t pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// Every file of a bundle with its bytes, but for the two that carry the run's clock.
std::map<std::string, std::string> bundle_files(const fs::path& live) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(live)) {
    const std::string name = e.path().filename().string();
    out[name] = name == "raw_parity_timing.json" || name == "tzor_hybrid_cache_state.json"
                    ? std::string()
                    : slurp(e.path());
  }
  return out;
}

class WorkerGuards : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tzor_worker_guards_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    rec_ = dir_ / "rec" / "core-min.kvd";
    fs::create_directories(rec_.parent_path());
    fs::copy_file(fs::path(KVDSYNTH_SCENARIOS) / "core-min" / "core-min.kvd", rec_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_ / "rec", fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  std::vector<std::string> preprocess(const fs::path& out, std::vector<std::string> extra = {}) {
    std::vector<std::string> a{"hybrid-preprocess", "--session", rec_.string(), "--out",
                               out.string(),        "--mode",    "open_ready"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  fs::path session(const fs::path& out) const { return out / "core-min"; }
  fs::path lock_of(const fs::path& out) const { return session(out) / "hybrid_worker.lock"; }

  fs::path dir_, rec_;
};

// Two runs on one output folder shared one staging folder and raced: some published no bundle,
// some a bundle missing files. Now the second run waits for the folder.
TEST_F(WorkerGuards, ARunWaitsWhileAnotherHoldsTheSessionFolder) {
  const fs::path out = dir_ / "out";
  fs::create_directories(session(out));
  // Close-on-exec: a lock descriptor the run inherited would hold the lock it waits for.
  const int held = ::open(lock_of(out).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  WorkerRun waiting(dir_, preprocess(out), "waiting");
  const bool waited =
      await(waiting, [&] { return contains(flocks_on(lock_of(out)).waiters, waiting.pid()); });
  EXPECT_TRUE(waited) << "the run went ahead while the folder was held: " << waiting.err();
  EXPECT_FALSE(fs::exists(session(out) / "pelxon_open.staging"));
  EXPECT_FALSE(fs::exists(session(out) / "hybrid_manifest.json"));
  ::close(held);
  EXPECT_EQ(waiting.wait(), 0) << waiting.err();
  EXPECT_TRUE(fs::exists(session(out) / "pelxon_open" / "ECG.bin"));
}

TEST_F(WorkerGuards, TwoRunsOnOneOutputFolderBothPublishTheWholeBundle) {
  WorkerRun single(dir_, preprocess(dir_ / "single"), "single");
  ASSERT_EQ(single.wait(), 0) << single.err();
  const auto want = bundle_files(session(dir_ / "single") / "pelxon_open");

  const fs::path out = dir_ / "out";
  WorkerRun a(dir_, preprocess(out, {"--force"}), "a");
  WorkerRun b(dir_, preprocess(out, {"--force"}), "b");
  EXPECT_EQ(a.wait(), 0) << a.err();
  EXPECT_EQ(b.wait(), 0) << b.err();
  EXPECT_EQ(bundle_files(session(out) / "pelxon_open"), want);
  EXPECT_FALSE(fs::exists(session(out) / "pelxon_open.staging"));
  // The lock file is no artifact.
  const auto manifest = tzor::json::parse(slurp(session(out) / "hybrid_manifest.json"));
  ASSERT_TRUE(manifest);
  EXPECT_EQ(slurp(session(out) / "hybrid_manifest.json").find("hybrid_worker.lock"),
            std::string::npos);
  EXPECT_FALSE(want.contains("hybrid_worker.lock"));
}

// The kernel lets go of the lock with the process: a run killed while it holds the folder leaves
// the next one free to start at once.
TEST_F(WorkerGuards, AKilledRunLeavesTheFolderFree) {
  const fs::path out = dir_ / "out";
  // Standard error into a full pipe nobody reads: the run stops at its first progress line, which
  // it writes once it holds the folder.
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_NONBLOCK), 0);
  const int size = ::fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096);
  ASSERT_GT(size, 0);
  const std::string filler(static_cast<std::size_t>(size), '.');
  ASSERT_EQ(::write(pipe_fds[1], filler.data(), filler.size()), size);
  ::fcntl(pipe_fds[1], F_SETFL, 0);
  std::vector<std::string> args = preprocess(out);
  args.push_back("--verbose-progress");
  WorkerRun killed(dir_, args, "killed",
                   {.user = std::nullopt, .stderr_fd = pipe_fds[1], .program = std::nullopt});
  ::close(pipe_fds[1]);
  ASSERT_TRUE(await(killed, [&] {
    return contains(flocks_on(lock_of(out)).holders, killed.pid());
  })) << "the run never held its folder";
  ASSERT_EQ(::kill(killed.pid(), SIGKILL), 0);
  EXPECT_EQ(killed.wait(), 128 + SIGKILL);
  ::close(pipe_fds[0]);

  const int probe = ::open(lock_of(out).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  EXPECT_EQ(::flock(probe, LOCK_EX | LOCK_NB), 0) << "the folder is still held";
  ::close(probe);
  WorkerRun next(dir_, preprocess(out), "next");
  EXPECT_EQ(next.wait(), 0) << next.err();
}

// summary.json was written in place and followed a link planted there out of the output folder.
TEST_F(WorkerGuards, NothingIsWrittenThroughALink) {
  struct Case {
    const char* name;
    const char* planted;  // the link's place in the session folder, or "" for the folder itself
  };
  const Case cases[] = {
      {"summary", "summary.json"},          {"summary's temporary", "summary.json.tmp"},
      {"manifest", "hybrid_manifest.json"}, {"audit log", "audit.log"},
      {"lock file", "hybrid_worker.lock"},  {"session folder", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir_ / c.name;
    const fs::path target = dir_ / (std::string(c.name) + " target");
    fs::create_directories(session(out).parent_path());
    const std::string planted_text = "not the worker's";
    fs::path link;
    if (*c.planted) {
      put(target, planted_text);
      fs::create_directories(session(out));
      link = session(out) / c.planted;
      fs::create_symlink(target, link);
    } else {
      fs::create_directories(target);
      link = session(out);
      fs::create_directory_symlink(target, link);
    }
    WorkerRun r(dir_, preprocess(out), c.name);
    EXPECT_EQ(r.wait(), 1);
    EXPECT_EQ(r.err(),
              "Error: writing " + link.string() + ": refusing to follow a symbolic link\n");
    if (*c.planted)
      EXPECT_EQ(slurp(target), planted_text);
    else
      EXPECT_TRUE(fs::is_empty(target));
    EXPECT_TRUE(fs::is_symlink(link));
  }
  // The output folder itself may be a link: labs mount data disks that way.
  const fs::path disk = dir_ / "disk";
  fs::create_directories(disk);
  fs::create_directory_symlink(disk, dir_ / "linked-out");
  WorkerRun r(dir_, preprocess(dir_ / "linked-out"), "linked-out");
  EXPECT_EQ(r.wait(), 0) << r.err();
  EXPECT_TRUE(fs::exists(disk / "core-min" / "pelxon_open" / "ECG.bin"));
}

// A recording on a write-protected card could not be processed: its archive had nowhere to go.
TEST_F(WorkerGuards, ARecordingInAFolderThatRefusesFilesIsProcessed) {
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  WorkerRun::Options as;
  if (::geteuid() == 0) {
    // Root writes anywhere: the run goes as a user the folder refuses.
    as.user = 65534;
    fs::permissions(dir_, fs::perms::all, fs::perm_options::add);
    fs::permissions(out, fs::perms::all, fs::perm_options::add);
    // A build inside root's home folder (0700 on Debian) is out of that user's reach; the worker
    // links its own libraries statically, so a copy in the test folder runs the same program.
    if (!user_can_run(*as.user, LEAN_CLI)) {
      const fs::path copy = dir_ / "bin" / fs::path(LEAN_CLI).filename();
      fs::create_directories(copy.parent_path());
      fs::permissions(copy.parent_path(), fs::perms::all, fs::perm_options::add);
      fs::copy_file(LEAN_CLI, copy);
      fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
      as.program = copy.string();
      ASSERT_TRUE(user_can_run(*as.user, copy)) << "user " << *as.user << " cannot run " << copy;
    }
  }
  fs::permissions(rec_.parent_path(),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  WorkerRun r(dir_, preprocess(out), "read-only", as);
  ASSERT_EQ(r.wait(), 0) << r.err();
  const auto result = tzor::json::parse(r.out());
  ASSERT_TRUE(result) << r.out();
  const fs::path archive = session(out) / "core-min.tzodatai";
  EXPECT_EQ(result->find("artifacts")->find("session.tzodatai")->as_string(), archive.string());
  EXPECT_GT(fs::file_size(archive), 0u);
  EXPECT_FALSE(fs::exists(rec_.parent_path() / "core-min.tzodatai"));
  const std::string audit = slurp(session(out) / "audit.log");
  const std::string warning =
      " WARN tzor_api: archive written under the output folder: " + rec_.parent_path().string() +
      " is not writable\n";
  EXPECT_NE(audit.find(warning), std::string::npos) << audit;
  EXPECT_EQ(audit.find(warning), audit.rfind(warning)) << audit;
}

// /dev/zero or a FIFO given as the recording or the sidecar used to spin or block for ever.
TEST_F(WorkerGuards, InputsThatAreNoFilesFailAtOnce) {
  const fs::path fifo = dir_ / "pipe.kvd";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const fs::path folder = dir_ / "folder.kvd";
  fs::create_directories(folder);
  struct Case {
    const char* name;
    std::string session, sidecar;  // sidecar "" for none
    std::string refused;
  };
  const std::string rec = rec_.string();
  const Case cases[] = {
      {"zero device as recording", "/dev/zero", "", "/dev/zero"},
      {"FIFO as recording", fifo.string(), "", fifo.string()},
      {"folder as recording", folder.string(), "", folder.string()},
      {"zero device as sidecar", rec, "/dev/zero", "/dev/zero"},
      {"FIFO as sidecar", rec, fifo.string(), fifo.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"hybrid-preprocess", "--session", c.session, "--out",
                                  (dir_ / "out").string()};
    if (!c.sidecar.empty()) {
      args.push_back("--sidecar");
      args.push_back(c.sidecar);
    }
    WorkerRun r(dir_, args, c.name);
    EXPECT_EQ(r.wait(std::chrono::seconds(20)), 1) << "the run did not end at once";
    EXPECT_EQ(r.err(), "Error: reading " + c.refused + ": not a regular file\n");
  }
}

}  // namespace
