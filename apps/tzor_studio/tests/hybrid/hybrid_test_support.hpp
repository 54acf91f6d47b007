#pragma once
// The scripted stand-in worker for the worker host's tests.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <tzor/json/read.hpp>

#include "test_support.hpp"

namespace tzor::studio::testing {

// Sets (or unsets) one environment variable for its lifetime; tests only.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value)
      ::setenv(name_.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

inline std::string fake_worker_path() {
  return TZOR_FAKE_WORKER;
}

// A script file in `dir`, installed for the stand-in through TZOR_FAKE_WORKER_SCRIPT; its calls
// are appended to dir/calls.jsonl.
struct FakeWorkerScript {
  std::filesystem::path dir;
  std::filesystem::path calls;
  ScopedEnv env;
  FakeWorkerScript(const std::filesystem::path& d, const std::string& script_json)
      : dir(d),
        calls(d / "calls.jsonl"),
        env("TZOR_FAKE_WORKER_SCRIPT", (d / "script.json").string()) {
    std::ofstream(d / "script.json") << script_json;
  }
  std::vector<json::Value> recorded() const {
    std::vector<json::Value> out;
    for (const auto& line : read_lines(calls)) out.push_back(*json::parse(line));
    return out;
  }
};

}  // namespace tzor::studio::testing
