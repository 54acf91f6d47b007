/*
 * Leaves an entry with payload, place and stack in the start-up log when the process is about to
 * die. std::terminate leads into on_terminate, which inspects the exception in flight, while panic
 * is called directly; both write through record. They share the state behind g_hook, and until
 * install_panic_hook sets it, record does nothing.
 */
#include "logging/panic_hook.hpp"

#include <execinfo.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include <fmt/format.h>

#include "logging/crash_log.hpp"

namespace tzor::studio {
namespace {

struct HookState {
  std::filesystem::path path;
  std::terminate_handler previous = nullptr;
};

// A replaced state is not freed, so a pointer loaded from here stays valid until the process ends.
std::atomic<HookState*> g_hook{nullptr};

void record(std::string_view payload, std::string_view location) {
  if (HookState* h = g_hook.load()) {
    append_startup_log(h->path, panic_entry_message(payload, location, capture_backtrace()));
  }
}

[[noreturn]] void run_previous() {
  HookState* h = g_hook.load();
  if (h != nullptr && h->previous != nullptr) h->previous();
  // Reached when there is no earlier handler, or when it returns.
  std::abort();
}

[[noreturn]] void on_terminate() {
  std::string payload = "unknown panic payload";
  std::string location = "<unknown>:0:0";
  // Null when std::terminate runs without an exception, for example when a joinable std::thread is
  // destroyed; both placeholder texts then stay.
  if (auto ex = std::current_exception()) {
    try {
      std::rethrow_exception(ex);
    } catch (const Panic& p) {
      payload = p.what();
      location = location_text(p.where());
    } catch (const std::exception& e) {
      payload = e.what();
    } catch (const std::string& s) {
      payload = s;
    } catch (const char* s) {
      payload = s;
    } catch (...) {
    }
  }
  record(payload, location);
  run_previous();
}

}  // namespace

std::string panic_entry_message(std::string_view payload, std::string_view location,
                                std::string_view backtrace) {
  return fmt::format("panic payload=\"{}\" location={} backtrace=\n{}", payload, location,
                     backtrace);
}

std::string location_text(const std::source_location& where) {
  return fmt::format("{}:{}:{}", where.file_name(), where.line(), where.column());
}

std::string capture_backtrace() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  // backtrace_symbols returns one malloc block for the whole array, so a single free releases it;
  // when it answers null, each frame prints as "?".
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, n), &std::free);
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += fmt::format("{:4}: {}\n", i, symbols ? symbols.get()[i] : "?");
  }
  return out;
}

void install_panic_hook(const std::filesystem::path& startup_log) {
  auto* state = new HookState{startup_log, std::get_terminate()};
  if (HookState* old = g_hook.exchange(state)) {
    // A second installation keeps the first previous handler so the chain never loops.
    state->previous = old->previous;
  }
  // Set last, so on_terminate finds its state already published.
  std::set_terminate(on_terminate);
}

void panic(const std::string& payload, std::source_location where) {
  record(payload, location_text(where));
  std::fprintf(stderr, "thread panicked at %s:\n%s\n", location_text(where).c_str(),
               payload.c_str());
  std::fflush(stderr);
  // Aborting directly bypasses on_terminate, so the fault is recorded once.
  std::abort();
}

}  // namespace tzor::studio
