#pragma once
// dialog_pick_file and dialog_pick_folder: the chosen path, or null for a cancel or a dialog
// that could not be shown.
#include <tzor/json/typed.hpp>

#include "dispatch/dispatcher.hpp"
#include "shell/dialogs.hpp"

namespace tzor::studio {

struct DialogFilterInput {
  std::string name;
  std::vector<std::string> extensions;
  static const json::Doc<DialogFilterInput>& json_doc();
};

// The request of dialog_pick_file: filters in their order, "All Files" when there are none.
DialogRequest file_dialog_request(std::optional<std::string> title,
                                  std::optional<std::string> directory,
                                  const std::vector<DialogFilterInput>& filters);

void register_dialog_commands(Dispatcher& dispatcher, Dialogs& dialogs);

}  // namespace tzor::studio
