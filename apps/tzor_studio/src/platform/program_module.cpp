/*
 * Turns a file name and a symbol name into a raw address, which the caller must cast to the
 * symbol's real type, and gives failures back as text.
 */
#include "platform/program_module.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace tzor::studio {

std::expected<void*, std::string> open_program_module(const char* file, const char* entry) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const auto path = (ec ? std::filesystem::path(".") : exe.parent_path()) / file;
  // RTLD_NOW makes a function the module cannot resolve fail here, not at its first call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return std::unexpected(why ? std::string(why) : path.string());
  }
  void* found = dlsym(handle, entry);
  if (found == nullptr) return std::unexpected(path.string() + ": the module lacks " + entry);
  return found;
}

}  // namespace tzor::studio
