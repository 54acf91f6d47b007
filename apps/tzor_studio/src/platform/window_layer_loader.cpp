/*
 * Opens the window layer module on the first request and hands out its shell and dialogs. Both
 * public functions go through layer(), which keeps either two entry points or a failure text.
 * Without the module, the shell is null and the dialogs are the headless ones.
 */
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/window_layer.hpp"

#ifndef TZOR_WINDOW_LAYER_FILE
#error "TZOR_WINDOW_LAYER_FILE names the window layer module's file"
#endif

namespace tzor::studio {
namespace {

// The pointer types come from the header's declarations, so a changed signature there changes the
// calls here too.
struct Layer {
  decltype(&tzor_window_layer_shell) shell = nullptr;
  decltype(&tzor_window_layer_dialogs) dialogs = nullptr;
  std::string failure;
};

// Opened once and never closed: the shell's code must outlive every object it made.
const Layer& layer() {
  // Initialised once even if several threads ask at the same time; a failed load is kept and not
  // tried again.
  static const Layer loaded = [] {
    Layer l;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto path =
        (ec ? std::filesystem::path(".") : exe.parent_path()) / TZOR_WINDOW_LAYER_FILE;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      l.failure = why ? why : path.string();
      return l;
    }
    l.shell = reinterpret_cast<decltype(l.shell)>(dlsym(handle, "tzor_window_layer_shell"));
    l.dialogs = reinterpret_cast<decltype(l.dialogs)>(dlsym(handle, "tzor_window_layer_dialogs"));
    if (l.shell == nullptr || l.dialogs == nullptr) {
      l.failure = path.string() + ": the module lacks its entry points";
      // Both are cleared when either is missing, so no caller gets half a module.
      l.shell = nullptr;
      l.dialogs = nullptr;
    }
    return l;
  }();
  return loaded;
}

}  // namespace

std::unique_ptr<Shell> window_layer_shell(const AppContext& context, ShellOptions options) {
  const Layer& l = layer();
  if (l.shell == nullptr) {
    std::fprintf(stderr, "the window layer could not be loaded: %s\n", l.failure.c_str());
    return nullptr;
  }
  // The options are a local copy passed by address, good only during the call. The module released
  // the shell from its own unique_ptr, and this one takes it over.
  return std::unique_ptr<Shell>(l.shell(&context, &options));
}

std::unique_ptr<Dialogs> window_layer_dialogs() {
  const Layer& l = layer();
  if (l.dialogs == nullptr) return std::make_unique<HeadlessDialogs>();
  return std::unique_ptr<Dialogs>(l.dialogs());
}

}  // namespace tzor::studio
