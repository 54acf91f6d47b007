// fake_hybrid_worker: reads the script named by TZOR_FAKE_WORKER_SCRIPT and plays it.
//
// {
//   "record": "/path/calls.jsonl",   appends {"argv":[..],"cwd":"..","kind":..} as one line
//   "steps": [                        played in order
//     {"stdout": "text"}, {"stderr": "text"},           bytes as given
//     {"stdout_hex": "ff"}, {"stderr_hex": "41ff0a"},    raw bytes, valid or not
//     {"stdout_file": "/path"},                          a file's bytes to stdout
//     {"stderr_repeat": "line\n", "count": 1000},        the same bytes many times
//     {"touch": "/path"},                                create a file (a gate for the test)
//     {"wait_for": "/path", "timeout_ms": 10000}         wait (bounded) until the file exists
//   ],
//   "exit": 0,                       the exit code (default 0)
//   "signal": 9                      raise this signal instead of exiting
// }
// With "by_argument": {"word": {script}, ...} the first argv element equal to a key picks the
// script played instead (so one script serves several subcommands).
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <tzor/json/read.hpp>
#include <tzor/json/write.hpp>

namespace {

using tzor::json::Value;

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) std::_Exit(120);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string text(const Value& v, std::string_view key) {
  const Value* f = v.find(key);
  return f != nullptr && f->is_string() ? f->as_string() : std::string();
}

std::uint64_t number(const Value& v, std::string_view key, std::uint64_t fallback) {
  const Value* f = v.find(key);
  return f != nullptr && f->kind() == tzor::json::Kind::Unsigned ? f->as_unsigned() : fallback;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  const char* script_path = std::getenv("TZOR_FAKE_WORKER_SCRIPT");
  if (script_path == nullptr) {
    std::fputs("fake_hybrid_worker: TZOR_FAKE_WORKER_SCRIPT is not set\n", stderr);
    return 97;
  }
  auto parsed = tzor::json::parse(read_file(script_path));
  if (!parsed || !parsed->is_object()) {
    std::fputs("fake_hybrid_worker: the script is not a JSON object\n", stderr);
    return 98;
  }
  Value script = std::move(*parsed);
  if (const Value* by = script.find("by_argument"); by != nullptr && by->is_object()) {
    for (int i = 1; i < argc; ++i) {
      if (const Value* s = by->find(argv[i])) {
        Value picked = *s;  // copied first: it lives inside `script`
        script = std::move(picked);
        break;
      }
    }
  }

  if (const std::string record = text(script, "record"); !record.empty()) {
    Value call = Value::object();
    Value args = Value::array();
    for (int i = 0; i < argc; ++i) args.push_back(Value(std::string(argv[i])));
    call["argv"] = std::move(args);
    std::error_code ec;
    call["cwd"] = Value(std::filesystem::current_path(ec).string());
    const char* kind = std::getenv("TZOR_WORKER_KIND");
    call["kind"] = kind != nullptr ? Value(std::string(kind)) : Value();
    std::ofstream out(record, std::ios::app | std::ios::binary);
    out << tzor::json::to_string(call) << '\n';
  }

  if (const Value* steps = script.find("steps"); steps != nullptr && steps->is_array()) {
    for (const Value& step : steps->as_array()) {
      if (step.find("stdout") != nullptr) write_all(1, text(step, "stdout"));
      if (step.find("stderr") != nullptr) write_all(2, text(step, "stderr"));
      if (step.find("stdout_hex") != nullptr) write_all(1, from_hex(text(step, "stdout_hex")));
      if (step.find("stderr_hex") != nullptr) write_all(2, from_hex(text(step, "stderr_hex")));
      if (step.find("stdout_file") != nullptr) write_all(1, read_file(text(step, "stdout_file")));
      if (step.find("stderr_repeat") != nullptr) {
        const std::string bytes = text(step, "stderr_repeat");
        for (std::uint64_t i = 0, n = number(step, "count", 1); i < n; ++i) write_all(2, bytes);
      }
      if (step.find("touch") != nullptr) std::ofstream(text(step, "touch")).put('\n');
      if (step.find("wait_for") != nullptr) {
        const auto limit = std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(number(step, "timeout_ms", 10000));
        while (!std::filesystem::exists(text(step, "wait_for")) &&
               std::chrono::steady_clock::now() < limit)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }
  if (const auto sig = number(script, "signal", 0); sig != 0) {
    ::signal(static_cast<int>(sig), SIG_DFL);
    ::raise(static_cast<int>(sig));
  }
  return static_cast<int>(number(script, "exit", 0));
}
