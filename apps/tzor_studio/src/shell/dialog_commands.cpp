#include "shell/dialog_commands.hpp"

#include <tzor/json/write.hpp>

#include "dispatch/args.hpp"
#include "logging/studio_log.hpp"

namespace tzor::studio {
namespace {

using Text = std::expected<std::string, std::string>;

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
  dispatcher.register_sync_text("dialog_pick_file", [d](const SyncArgs& a) -> Text {
    std::vector<DialogFilterInput> filters;
    if (const json::Value* list = a.find("filters")) {
      for (const auto& item : list->as_array()) {
        auto f = json::read_value<DialogFilterInput>(item);
        if (!f)
          return std::unexpected(
              invalid_args_text("filters", "dialog_pick_file", f.error().text()));
        filters.push_back(std::move(*f));
      }
    }
    return answer(
        d->pick(file_dialog_request(a.opt_text("title"), a.opt_text("directory"), filters)));
  });
  dispatcher.register_sync_text("dialog_pick_folder", [d](const SyncArgs& a) -> Text {
    DialogRequest r;
    r.folder = true;
    r.title = a.opt_text("title");
    r.directory = dialog_directory(a.opt_text("directory"));
    return answer(d->pick(r));
  });
}

}  // namespace tzor::studio
