// open_path_in_explorer: shows a path in the desktop's file manager (xdg-open on Linux), without
// waiting for it.
#include <expected>
#include <filesystem>

#include <tzor/base/process.hpp>

#include "dispatch/args.hpp"
#include "study/study_commands.hpp"

namespace tzor::studio {

std::expected<std::string, std::string> opener_uri_for_path(std::string_view path) {
  // xdg-open takes any URL and any scheme's handler: only a local path that exists, written as
  // a file:// URI, reaches it, so no argument can become an option, a web address or a program.
  std::error_code ec;
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos ||
      !std::filesystem::exists(std::filesystem::path(path), ec))
    return std::unexpected("not an existing absolute path: " + std::string(path));
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : path) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

void register_path_commands(Dispatcher& d, const StudyCommandDeps& deps) {
  d.register_async<cmd::OpenPath>([deps](CommandMessage m, cmd::OpenPath a) {
    // The opener is found on PATH and reaped by a waiter of its own; whether it then finds the
    // path is its own business.
    auto uri = opener_uri_for_path(a.path);
    if (!uri) return m.answer->error(uri.error());
    const std::vector<std::string> argv = {"xdg-open", *uri};
    auto started = deps.start_detached ? deps.start_detached(argv) : base::spawn_detached(argv);
    if (!started) return m.answer->error(started.error());
    m.answer->ok_json("null");
  });
}

}  // namespace tzor::studio
