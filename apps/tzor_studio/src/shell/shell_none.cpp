#include "shell/shell.hpp"

namespace tzor::studio {

std::unique_ptr<Shell> make_platform_shell(const AppContext&, ShellOptions) {
  return nullptr;
}

}  // namespace tzor::studio
