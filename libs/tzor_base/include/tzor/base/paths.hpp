#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tzor::base {

// The per-user application data folder of `identifier`: $LOCALAPPDATA when set, else
// $XDG_DATA_HOME when it is an absolute path (relative values are ignored, as the XDG rules
// say), else $HOME/.local/share; joined with the identifier. nullopt when none is known.
std::optional<std::filesystem::path> application_data_dir(std::string_view identifier);

}  // namespace tzor::base
