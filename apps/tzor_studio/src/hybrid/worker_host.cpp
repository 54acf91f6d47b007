/*
 * Runs the worker program as a child process and turns its output into a result and live progress.
 * run_worker creates the store folder, picks the binary, spawns it with pipes and starts helper
 * threads: one collects stdout, one reads stderr line by line, and, if an event name is given, one
 * sends heartbeats. Once the child has been waited for and the helpers joined, helper failures,
 * the exit code, the UTF-8 check and the caller's reader decide the outcome in that order. Events
 * go through publish_progress, which records them before emitting.
 */
#include "hybrid/worker_host.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <tzor/base/process.hpp>
#include <tzor/base/unicode.hpp>

#include "hybrid/progress_store.hpp"
#include "hybrid/worker_documents.hpp"

namespace tzor::studio::hybrid {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kStem = "tzor_hybrid_workbench_cli";

// Links are followed, and a file system error counts as no file.
bool is_regular_file(const std::string& p) {
  std::error_code ec;
  return !p.empty() && fs::is_regular_file(fs::path(p), ec);
}

// A value that is not UTF-8 is treated like an unset variable.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !base::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

json::Value host_detail() {
  return json::Value::object({{"mode", "heartbeat"}, {"source", "host"}});
}

// An event made by the host itself rather than read from the worker. It is never terminal, so
// recording it does not finish the run; n fills both elapsed fields.
WorkerProgressEvent host_event(const std::optional<std::string>& run_id, std::string raw,
                               std::string status, std::uint64_t n) {
  WorkerProgressEvent e;
  e.run_id = run_id;
  e.raw_line = std::move(raw);
  e.stage = "worker_execute";
  e.status = std::move(status);
  e.elapsed_ms = n;
  e.total_elapsed_ms = n;
  e.detail = host_detail();
  return e;
}

// The steady clock does not jump when the system time is set, so the difference cannot be
// negative.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto d = std::chrono::steady_clock::now() - start;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Owns a descriptor and closes it at the end of the scope. Copies are forbidden because two owners
// would close the same number twice; -1 means there is nothing to close.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// What the run and its helper threads share.
struct RunShared {
  // This pointer, the run id, the event name and the start time are set before a helper thread
  // starts and only read from then on, so they need no lock.
  const WorkerHostEnv* env = nullptr;
  std::optional<std::string> run_id;
  std::optional<std::string> event_name;
  std::chrono::steady_clock::time_point start;
  // Guards err_text, which the stderr reader appends to.
  std::mutex err_lock;
  std::string err_text;
  // Guards stop, which the heartbeat waits on through stop_cv.
  std::mutex stop_lock;
  std::condition_variable stop_cv;
  bool stop = false;
};

// Filled in by one helper thread and read by run_worker after joining it, so it needs no lock.
struct ThreadOutcome {
  bool panicked = false;
  std::optional<std::string> error;
};

// An exception that left a thread's function would end the whole process, so it is turned into a
// flag that run_worker checks after the join.
template <class F>
void guarded(ThreadOutcome& outcome, F&& body) {
  try {
    body();
  } catch (...) {
    outcome.panicked = true;
  }
}

void collect_stdout(int fd, std::string& out, ThreadOutcome& outcome) {
  guarded(outcome, [&] {
    // Fixed blocks joined once at the end: a string grown by doubling would hold its old and
    // new buffers at once, three times the document at its last step.
    constexpr std::size_t kBlock = std::size_t{1} << 20;
    std::vector<std::string> blocks;
    std::size_t total = 0;
    for (;;) {
      if (blocks.empty() || blocks.back().size() == kBlock) {
        blocks.emplace_back();
        // Growing to the full size and back to 0 reserves the block's memory once; the resizes
        // around each read then stay within that capacity.
        blocks.back().resize(kBlock);
        blocks.back().resize(0);
      }
      std::string& block = blocks.back();
      const std::size_t used = block.size();
      block.resize(kBlock);
      const ssize_t got = ::read(fd, block.data() + used, kBlock - used);
      // Cuts the block to what was really read. A failed or interrupted read adds nothing, and the
      // next turn goes on at the same place.
      block.resize(used + (got > 0 ? static_cast<std::size_t>(got) : 0));
      if (got > 0) {
        total += static_cast<std::size_t>(got);
      } else if (got == 0) {
        break;
      } else if (errno != EINTR) {
        outcome.error = "failed reading worker stdout: " + base::os_error_text(errno);
        return;
      }
    }
    out.reserve(total);
    for (auto& b : blocks) {
      out.append(b);
      // Swapping with an empty string gives the block's memory back at once, so it is released
      // while the result fills up.
      std::string().swap(b);
    }
  });
}

// Splits the stream into lines, keeps their text for a failure message and publishes each as a
// progress event if an event name is set. Text that is not UTF-8 makes the run fail later, but the
// stream is still read to its end.
void read_stderr(int fd, RunShared& shared, ThreadOutcome& outcome) {
  guarded(outcome, [&] {
    char buf[8192];
    // Holds the start of a line whose end has not arrived. Checking whole lines means that a
    // character split between two reads is not taken for bad UTF-8.
    std::string pending;
    bool draining = false;  // after a line that is not UTF-8: read on, keep nothing
    auto take_line = [&](std::string_view line) {
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!base::is_valid_utf8(line)) {
        outcome.error = "failed reading worker stderr: stream did not contain valid UTF-8";
        draining = true;
        return;
      }
      {
        // Released before the event is published, so the lock is not held during the emit.
        std::lock_guard lock(shared.err_lock);
        shared.err_text.append(line);
        shared.err_text.push_back('\n');
      }
      // Without an event name the line goes into err_text alone and is not recorded as progress.
      if (shared.event_name) {
        auto e = parse_progress_line(line, elapsed_ms(shared.start));
        e.run_id = shared.run_id;
        publish_progress(*shared.env, shared.run_id, shared.event_name, e);
      }
    };
    for (;;) {
      const ssize_t got = ::read(fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        // An earlier UTF-8 error is kept, since it came first.
        if (!outcome.error)
          outcome.error = "failed reading worker stderr: " + base::os_error_text(errno);
        return;
      }
      if (got == 0) break;
      // Reading must go on: a full pipe would block the worker, and run_worker would wait for it
      // without end.
      if (draining) continue;
      pending.append(buf, static_cast<std::size_t>(got));
      std::size_t from = 0;
      for (;;) {
        const auto nl = pending.find('\n', from);
        if (nl == std::string::npos) break;
        // The view points into pending, which must not change before the erase below this loop.
        take_line(std::string_view(pending).substr(from, nl - from));
        from = nl + 1;
        if (draining) break;
      }
      // Drops the lines already handled in one step: of "ab\ncd" the "cd" stays for the next read.
      pending.erase(0, from);
      if (draining) pending.clear();
    }
    // A last line without a line end still counts.
    if (!draining && !pending.empty()) take_line(pending);
  });
}

void heartbeat(RunShared& shared, ThreadOutcome& outcome) {
  guarded(outcome, [&] {
    std::unique_lock lock(shared.stop_lock);
    for (;;) {
      // Returns true as soon as stop is set, even if that happened before the wait began, and
      // false after a full period, when a beat is due.
      if (shared.stop_cv.wait_for(lock, shared.env->heartbeat_period, [&] { return shared.stop; }))
        return;
      // Not held while publishing, so a slow emit does not keep set_stop waiting for the lock.
      lock.unlock();
      const auto n = elapsed_ms(shared.start);
      publish_progress(
          *shared.env, shared.run_id, shared.event_name,
          host_event(shared.run_id,
                     "[tzor-progress] stage=worker_execute status=progress elapsed_ms=" +
                         std::to_string(n),
                     "progress", n));
      lock.lock();
    }
  });
}

// Rust's words for the first invalid sequence, so the desktop reports what the worker would.
struct Utf8Fault {
  // Index of the first byte of the bad sequence, which is also the number of good bytes before it.
  std::size_t valid_up_to;
  std::optional<std::size_t> error_len;  // none: the input ended inside a sequence
};

// "a" followed by byte FF gives index 1 and length 1. E2 82 at the end of the input gives no
// length, since a third byte could still complete it, while E2 82 41 gives index 0 and length 2.
std::optional<Utf8Fault> find_utf8_fault(std::string_view s) {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  auto cont = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  while (i < n) {
    const unsigned char c = b[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    // Stays 0 for bytes that cannot start a sequence: stray continuation bytes, C0 and C1, which
    // would only encode overlong forms, and F5 upwards, beyond U+10FFFF.
    std::size_t width = 0;
    if (c >= 0xC2 && c <= 0xDF)
      width = 2;
    else if (c >= 0xE0 && c <= 0xEF)
      width = 3;
    else if (c >= 0xF0 && c <= 0xF4)
      width = 4;
    if (width == 0) return Utf8Fault{i, 1};
    if (i + 1 >= n) return Utf8Fault{i, std::nullopt};
    const unsigned char c1 = b[i + 1];
    // Some first bytes narrow the range of the second: E0 and F0 rule out overlong forms, ED rules
    // out surrogates, and F4 rules out values above U+10FFFF.
    bool second_ok = false;
    if (width == 2)
      second_ok = cont(c1);
    else if (width == 3)
      second_ok = (c == 0xE0 && c1 >= 0xA0 && c1 <= 0xBF) || (c >= 0xE1 && c <= 0xEC && cont(c1)) ||
                  (c == 0xED && c1 >= 0x80 && c1 <= 0x9F) || (c >= 0xEE && cont(c1));
    else
      second_ok = (c == 0xF0 && c1 >= 0x90 && c1 <= 0xBF) || (c >= 0xF1 && c <= 0xF3 && cont(c1)) ||
                  (c == 0xF4 && c1 >= 0x80 && c1 <= 0x8F);
    if (!second_ok) return Utf8Fault{i, 1};
    for (std::size_t k = 2; k < width; ++k) {
      if (i + k >= n) return Utf8Fault{i, std::nullopt};
      if (!cont(b[i + k])) return Utf8Fault{i, k};
    }
    i += width;
  }
  return std::nullopt;
}

}  // namespace

// An empty result means the bytes are valid. Byte FF after one good byte gives "invalid utf-8
// sequence of 1 bytes from index 1".
std::optional<std::string> utf8_error_text(std::string_view bytes) {
  const auto f = find_utf8_fault(bytes);
  if (!f) return std::nullopt;
  if (f->error_len)
    return "invalid utf-8 sequence of " + std::to_string(*f->error_len) + " bytes from index " +
           std::to_string(f->valid_up_to);
  return "incomplete utf-8 byte sequence from index " + std::to_string(f->valid_up_to);
}

std::string_view worker_kind_text(WorkerKind kind) {
  return kind == WorkerKind::Lean ? "lean" : "either";
}

// The order matters: within a folder the first name that exists is taken, so the names with a
// platform suffix go before the plain one.
std::vector<std::string> worker_binary_candidates() {
  const std::string stem(kStem);
  return {stem + "-aarch64-unknown-linux-gnu", stem + "-x86_64-unknown-linux-gnu",
          stem + "-x86_64-unknown-linux-musl", stem};
}

// Reads the Linux link to the running program. On failure the path is empty, and
// resolve_worker_command then leaves out the places that depend on it.
fs::path own_executable_dir() {
  std::error_code ec;
  const auto exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

// Tries the explicit program, then the environment variable, then a list of known places. They
// differ on a bad value: an explicit program that is not a file is an error, while a bad variable
// is passed over and the search goes on.
std::expected<WorkerCommand, std::string> resolve_worker_command(
    const std::optional<std::string>& explicit_program, const std::string& store_root,
    WorkerKind kind, const fs::path& executable_dir) {
  std::optional<std::string> chosen;
  if (explicit_program) {
    if (!is_regular_file(*explicit_program))
      return std::unexpected("configured worker binary is invalid: " + *explicit_program);
    chosen = *explicit_program;
  }
  if (!chosen) {
    if (auto bin = env_text("TZOR_HYBRID_WORKER_BIN"); bin && is_regular_file(*bin)) chosen = bin;
  }
  if (!chosen) {
    std::vector<std::string> paths;
    const auto names = worker_binary_candidates();
    // Beside the desktop's own executable (where the build links them), then in the build
    // tree's worker folder next to the desktop's; never the working folder: a file of that name
    // lying in whatever folder the desktop was started from must not run.
    if (!executable_dir.empty()) {
      for (const auto& n : names) paths.push_back((executable_dir / n).native());
      for (const auto& n : names)
        paths.push_back((executable_dir.parent_path() / "tzor_hybrid_cli" / n).native());
    }
    // Adds places after those by the executable, so a worker found there is preferred over one in
    // the development folder.
    if (auto dev = env_text("TZOR_STUDIO_DEV_DIR")) {
      for (const auto& n : names) {
        paths.push_back(*dev + "/binaries/" + n);
        paths.push_back(*dev + "/" + n);
      }
    }
    // Tests just for a regular file, not for permission to execute it.
    for (const auto& p : paths) {
      if (is_regular_file(p)) {
        chosen = p;
        break;
      }
    }
  }
  if (!chosen)
    return std::unexpected(
        std::string("could not resolve hybrid worker binary; set TZOR_HYBRID_WORKER_BIN or build "
                    "apps/tzor_hybrid_workbench_cli"));
  WorkerCommand cmd;
  cmd.program = *chosen;
  cmd.kind = std::string(worker_kind_text(kind));
  // The program comes first as argv[0]; run_worker appends the run's own arguments after the store
  // root.
  cmd.argv = {*chosen, "--store-root", store_root};
  return cmd;
}

// Recording comes first, so a listener that asks for the snapshot on receiving the event finds the
// event in it. The result of emit is dropped on purpose: a failed delivery does not stop the run.
void publish_progress(const WorkerHostEnv& env, const std::optional<std::string>& run_id,
                      const std::optional<std::string>& event_name,
                      const WorkerProgressEvent& event) {
  record_worker_progress(env.progress, run_id, event);
  if (event_name && env.events != nullptr) (void)env.events->emit(*event_name, write_json(event));
}

std::expected<void, std::string> run_worker(const WorkerHostEnv& env, const WorkerRun& run,
                                            const WorkerResultReader& reader) {
  // Every failure that ends a run with a run id also ends its record, so a window polling the
  // id never sees it running for ever.
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    // The record gets a copy, because the next line moves the text into the returned error.
    finish_worker_progress(env.progress, run.run_id, false, text);
    return std::unexpected(std::move(text));
  };

  {
    std::error_code ec;
    // A folder that already exists is not an error here.
    fs::create_directories(fs::path(run.store_root), ec);
    if (ec)
      return fail("failed to create worker store root " + run.store_root + ": " +
                  base::os_error_text(ec.value()));
  }
  const fs::path exe_dir = env.executable_dir.empty() ? own_executable_dir() : env.executable_dir;
  auto cmd = resolve_worker_command(run.explicit_program, run.store_root, run.kind, exe_dir);
  if (!cmd) return fail(cmd.error());
  std::vector<std::string> argv = cmd->argv;
  argv.insert(argv.end(), run.args.begin(), run.args.end());
  auto child = base::spawn_piped(argv, {{"TZOR_WORKER_KIND", cmd->kind}});
  if (!child) return fail("failed to run worker " + cmd->program + ": " + child.error());

  // The helpers hold references to this object and to the locals below, so each return after they
  // start must join them first.
  RunShared shared;
  shared.env = &env;
  shared.run_id = run.run_id;
  shared.event_name = run.event_name;
  shared.start = std::chrono::steady_clock::now();
  Fd out_fd(child->out_fd), err_fd(child->err_fd);

  std::string out_text;
  ThreadOutcome out_outcome, beat_outcome, err_outcome;
  std::thread collector, beat, err_reader;
  auto set_stop = [&] {
    {
      std::lock_guard lock(shared.stop_lock);
      // Set under the lock so that the heartbeat cannot miss the wake-up between testing the flag
      // and going to sleep.
      shared.stop = true;
    }
    shared.stop_cv.notify_all();
  };
  try {
    // Starts before the wait for the child: a worker whose output nobody reads would block on a
    // full pipe and never exit.
    collector = std::thread([&] { collect_stdout(out_fd.fd, out_text, out_outcome); });
    // The start goes out before the stderr reader can forward the worker's first line.
    if (run.event_name) {
      publish_progress(env, shared.run_id, shared.event_name,
                       host_event(shared.run_id,
                                  "[tzor-progress] stage=worker_execute status=start", "start", 0));
      beat = std::thread([&] { heartbeat(shared, beat_outcome); });
    }
    err_reader = std::thread([&] { read_stderr(err_fd.fd, shared, err_outcome); });
  } catch (const std::exception& e) {
    // The run cannot go on without its helpers: release the pipes nobody drains, reap the
    // child, and let the threads that did start end.
    if (!err_reader.joinable()) {
      ::close(err_fd.fd);
      // Keeps the destructor of Fd from closing the number again, when it may already belong to
      // another file.
      err_fd.fd = -1;
    }
    if (!collector.joinable()) {
      ::close(out_fd.fd);
      out_fd.fd = -1;
    }
    (void)base::wait_child(child->pid);
    // Must come before the joins, or a heartbeat that did start would never end.
    set_stop();
    for (auto* t : {&collector, &beat, &err_reader})
      if (t->joinable()) t->join();
    return fail(std::string("failed to start worker helper thread: ") + e.what());
  }

  auto waited = base::wait_child(child->pid);
  // Called whether or not the wait succeeded, since both paths join the heartbeat.
  set_stop();
  if (!waited) {
    // The helpers share this frame, so they are joined; they end with their pipes.
    collector.join();
    if (beat.joinable()) beat.join();
    err_reader.join();
    return fail("failed waiting for worker " + cmd->program + ": " + waited.error());
  }
  // All helpers end before the finish event goes out, so no heartbeat or worker line can follow
  // it, and their outcomes can be read without a lock.
  collector.join();
  if (beat.joinable()) beat.join();
  err_reader.join();
  // A failed helper outranks the exit code. These returns end the run's record but emit neither a
  // finish nor a terminal event.
  if (out_outcome.panicked) return fail("worker stdout thread panicked");
  if (out_outcome.error) return fail(*out_outcome.error);
  if (beat_outcome.panicked) return fail("worker heartbeat thread panicked");
  if (err_outcome.panicked) return fail("worker stderr thread panicked");
  if (err_outcome.error) return fail(*err_outcome.error);
  std::string err_text;
  {
    std::lock_guard lock(shared.err_lock);
    err_text = shared.err_text;
  }
  const int code = *waited;
  const auto n = elapsed_ms(shared.start);
  if (run.event_name) {
    publish_progress(env, run.run_id, run.event_name,
                     host_event(run.run_id,
                                "[tzor-progress] stage=worker_execute status=finish elapsed_ms=" +
                                    std::to_string(n),
                                "finish", n));
    // Recording this event marks the run finished, but the finish call further down has the last
    // word: exit code 0 with unreadable output ends with success set to false.
    WorkerProgressEvent terminal;
    terminal.run_id = run.run_id;
    terminal.raw_line =
        code == 0 ? "[tzor-progress] status=complete" : "[tzor-progress] status=failed";
    terminal.status = code == 0 ? "complete" : "failed";
    terminal.total_elapsed_ms = n;
    terminal.is_terminal = true;
    publish_progress(env, run.run_id, run.event_name, terminal);
  }
  if (code != 0) {
    // Prefers what the worker wrote to stderr and falls back to its trimmed stdout, so the message
    // has some text if the worker wrote any.
    std::string detail =
        !err_text.empty() ? err_text : std::string(base::trim(base::lossy_utf8(out_text)));
    // The record keeps the worker's own text, while the returned error adds the program and the
    // exit code.
    finish_worker_progress(env.progress, run.run_id, false, detail);
    return std::unexpected("worker command failed via " + cmd->program +
                           " (status=" + std::to_string(code) + "): " + detail);
  }
  if (auto bad = utf8_error_text(out_text)) {
    // Not a success, whatever the exit code said: the document cannot be read.
    return fail("worker output was not valid UTF-8: " + *bad);
  }
  // The reader sees the text only after exit code 0 and a passed UTF-8 check; its refusal still
  // fails the run.
  if (auto r = reader(out_text); !r) {
    return fail("failed parsing worker JSON output from " + cmd->program + ": " + r.error() +
                ". stdout=" + std::string(base::trim(out_text)));
  }
  // Needed even after a terminal event, because without an event name none was recorded and the
  // run would stay unfinished.
  finish_worker_progress(env.progress, run.run_id, true, std::nullopt);
  return {};
}

}  // namespace tzor::studio::hybrid
