// open_path_in_explorer: shows a path in the desktop's file manager (xdg-open on Linux), without
// waiting for it.
#include <tzor/base/process.hpp>

#include "dispatch/args.hpp"
#include "study/study_commands.hpp"

namespace tzor::studio {

std::string path_argument_for_opener(std::string_view path) {
  if (!path.empty() && path.front() == '-') return "./" + std::string(path);
  return std::string(path);
}

void register_path_commands(Dispatcher& d, const StudyCommandDeps& deps) {
  d.register_async("open_path_in_explorer", [deps](CommandMessage m) {
    auto path = ArgReader(m).text("path");
    if (!path) return m.answer->error(path.error());
    // The opener is found on PATH and reaped by a waiter of its own; whether it then finds the
    // path is its own business.
    const std::vector<std::string> argv = {"xdg-open", path_argument_for_opener(*path)};
    auto started = deps.start_detached ? deps.start_detached(argv) : base::spawn_detached(argv);
    if (!started) return m.answer->error(started.error());
    m.answer->ok_json("null");
  });
}

}  // namespace tzor::studio
