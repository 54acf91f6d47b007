// Builds without a GUI have no window layer to open: the program's shell is none.
#include "platform/window_layer.hpp"

namespace tzor::studio {

std::unique_ptr<Shell> window_layer_shell(const AppContext& context, ShellOptions options) {
  return make_platform_shell(context, std::move(options));
}

std::unique_ptr<Dialogs> window_layer_dialogs() {
  return make_platform_dialogs();
}

}  // namespace tzor::studio
