#pragma once
// The windowed program's GTK/WebKitGTK layer, opened from a module beside the program only when
// a window is wanted: a headless start then never loads the GUI libraries, which otherwise cost
// more than the whole rest of the start.
#include <memory>

#include "shell/dialogs.hpp"
#include "shell/shell.hpp"

namespace tzor::studio {

// The module's shell, or nullptr after a line on stderr saying why the module would not load.
std::unique_ptr<Shell> window_layer_shell(const AppContext& context, ShellOptions options);
// The module's dialogs; the headless ones when the module would not load.
std::unique_ptr<Dialogs> window_layer_dialogs();

}  // namespace tzor::studio

// What the module exports; plain C names so the program finds them by name.
extern "C" {
tzor::studio::Shell* tzor_window_layer_shell(const tzor::studio::AppContext* context,
                                             const tzor::studio::ShellOptions* options);
tzor::studio::Dialogs* tzor_window_layer_dialogs();
}
