#pragma once
// What only the GTK shell offers beyond the interface; used by its own smoke driver.
#include <string_view>

#include "shell/shell.hpp"

namespace tzor::studio {

// The GtkWindow of a window (GUI thread only); nullptr when there is none or the shell is not
// the GTK shell.
void* gtk_window_of(Shell& shell, std::string_view label);

}  // namespace tzor::studio
