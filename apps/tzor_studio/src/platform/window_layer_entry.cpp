// The module's two entry points over the GTK shell and dialogs. The module carries only the
// window layer: everything else it calls is the program's own, found in the program at load
// time, so there is one copy of each piece of state (the log, the assets, the bridge).
#include "platform/window_layer.hpp"

extern "C" {

tzor::studio::Shell* tzor_window_layer_shell(const tzor::studio::AppContext* context,
                                             const tzor::studio::ShellOptions* options) {
  return tzor::studio::make_platform_shell(*context, *options).release();
}

tzor::studio::Dialogs* tzor_window_layer_dialogs() {
  return tzor::studio::make_platform_dialogs().release();
}
}
