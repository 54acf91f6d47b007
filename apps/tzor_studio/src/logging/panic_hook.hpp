#pragma once
// The process-wide fault hook: every fatal fault of any thread leaves an entry in the start-up
// log before the usual report goes to standard error.
#include <filesystem>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tzor::studio {

// The fault our own code raises; it carries where it was raised.
class Panic : public std::runtime_error {
 public:
  explicit Panic(const std::string& payload,
                 std::source_location where = std::source_location::current())
      : std::runtime_error(payload), where_(where) {}
  const std::source_location& where() const noexcept { return where_; }

 private:
  std::source_location where_;
};

// "panic payload=\"{payload}\" location={location} backtrace=\n{backtrace}"
std::string panic_entry_message(std::string_view payload, std::string_view location,
                                std::string_view backtrace);
std::string location_text(const std::source_location& where);
// The calling thread's stack, one frame a line.
std::string capture_backtrace();

// Installs the hook around the current terminate handler; it stays for the process's life.
void install_panic_hook(const std::filesystem::path& startup_log);

// Records the fault (when the hook is installed) and ends the process like an uncaught fault.
[[noreturn]] void panic(const std::string& payload,
                        std::source_location where = std::source_location::current());

}  // namespace tzor::studio
