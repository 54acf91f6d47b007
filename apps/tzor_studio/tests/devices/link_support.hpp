#pragma once
// Shared by the device tests: a pty pair, a wait for a condition, a dispatcher call.
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <tzor/json/read.hpp>
#include <tzor/json/write.hpp>
#include <tzor/ops_runtime/activity_logger.hpp>

#include "dispatch/dispatcher.hpp"
#include "recording_activity.hpp"
#include "test_support.hpp"

namespace tzor::studio::testing {

// The test drives the master; the code under test opens the slave by its path.
struct Pty {
  int master = -1;
  int slave = -1;
  std::string path;
  Pty() {
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) == 0) path = name;
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  }
  ~Pty() {
    close_master();
    if (slave >= 0) ::close(slave);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  void close_master() {
    if (master >= 0) ::close(master);
    master = -1;
  }
  void write(const std::string& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  // What the port wrote, waiting up to `ms` for the first byte.
  std::string read_available(int ms = 2000) const {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    const int flags = ::fcntl(master, F_GETFL);
    ::fcntl(master, F_SETFL, flags | O_NONBLOCK);
    while (std::chrono::steady_clock::now() < deadline) {
      char buf[4096];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) {
        out.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (!out.empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::fcntl(master, F_SETFL, flags);
    return out;
  }
};

inline bool wait_for(const std::function<bool()>& done, int ms = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// Installs a recording activity logger for the scope.
struct ActivityScope {
  std::shared_ptr<RecordingActivityLogger> log = std::make_shared<RecordingActivityLogger>();
  ActivityScope() {
    ops_runtime::install_activity_logger_factory([l = log] { return l; });
  }
  ~ActivityScope() { ops_runtime::install_activity_logger_factory({}); }
};

struct Answered {
  bool ok = false;
  std::string payload = "no answer";
};

// Runs one command and waits for its answer (pooled and async bodies answer later).
inline Answered call(Dispatcher& d, const std::string& name, const std::string& args = "{}",
                     int wait_ms = 20000) {
  auto out = std::make_shared<Answered>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  CommandMessage m;
  m.name = name;
  auto parsed = json::parse(args);
  m.args = parsed ? *parsed : json::Value::object();
  m.answer = std::make_unique<Answer>([out, done](bool ok, std::string p) {
    out->ok = ok;
    out->payload = std::move(p);
    done->store(true);
  });
  if (!d.invoke_handler(m)) return {false, "not handled"};
  wait_for([&] { return done->load(); }, wait_ms);
  return *out;
}

}  // namespace tzor::studio::testing
