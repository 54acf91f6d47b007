/*
 * Supplies a null shell and headless dialogs, so callers must handle having no shell.
 */
#include "shell/dialogs.hpp"
#include "shell/shell.hpp"

namespace tzor::studio {

std::unique_ptr<Shell> make_platform_shell(const AppContext&, ShellOptions) {
  return nullptr;
}

std::unique_ptr<Dialogs> make_platform_dialogs() {
  return std::make_unique<HeadlessDialogs>();
}

}  // namespace tzor::studio
