/*
 * Lets a page ask for a file or a folder: each handler turns its typed arguments into a
 * DialogRequest, has the shared Dialogs object run it, and reduces the outcome to JSON text
 * through answer(). The handlers hold a bare pointer to that Dialogs object, so it must outlive
 * every command the dispatcher can still run.
 */
#include "shell/dialog_commands.hpp"

#include <tzor/json/write.hpp>

#include "dispatch/command_records.hpp"
#include "logging/studio_log.hpp"

namespace tzor::studio {
namespace {

using Text = std::expected<std::string, std::string>;

// The outcome has two layers, failure and then cancel, so `**outcome` is reached only once both
// are ruled out. A chosen path becomes a quoted, escaped JSON string.
std::string answer(const DialogOutcome& outcome) {
  if (!outcome) {
    // The page gets null as for a cancel; the reason stays in the log.
    log_warn("tzor_studio::dialogs", "file dialog failed: " + outcome.error());
    return "null";
  }
  if (!*outcome) return "null";
  return json::to_string(json::Value(**outcome));
}

}  // namespace

const json::Doc<DialogFilterInput>& DialogFilterInput::json_doc() {
  using T = DialogFilterInput;
  static const json::Doc<T> d("DialogFilterInput", {
                                                       json::field<&T::name>("name"),
                                                       json::field<&T::extensions>("extensions"),
                                                   });
  return d;
}

DialogRequest file_dialog_request(std::optional<std::string> title,
                                  std::optional<std::string> directory,
                                  const std::vector<DialogFilterInput>& filters) {
  DialogRequest r;
  r.title = std::move(title);
  r.directory = dialog_directory(directory);
  // There is no default extension in an open dialog: only the entries are kept.
  for (const auto& f : filters) r.filters.push_back(dialog_file_filter(f.name, f.extensions));
  if (r.filters.empty()) r.filters.push_back(all_files_filter());
  return r;
}

void register_dialog_commands(Dispatcher& dispatcher, Dialogs& dialogs) {
  Dialogs* d = &dialogs;
  dispatcher.register_sync_text<cmd::DialogPickFile>([d](const cmd::DialogPickFile& a) -> Text {
    return answer(d->pick(file_dialog_request(a.title, a.directory, a.filters.items())));
  });
  // Fills the request by hand because file_dialog_request would add an "All Files" entry; a folder
  // request keeps its filter list empty.
  dispatcher.register_sync_text<cmd::DialogPickFolder>([d](const cmd::DialogPickFolder& a) -> Text {
    DialogRequest r;
    r.folder = true;
    r.title = a.title;
    r.directory = dialog_directory(a.directory);
    return answer(d->pick(r));
  });
}

}  // namespace tzor::studio
