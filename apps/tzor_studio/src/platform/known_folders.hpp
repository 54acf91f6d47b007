#pragma once
// The user's Downloads and Documents folders. On Linux they are the xdg user directories
// XDG_DOWNLOAD_DIR and XDG_DOCUMENTS_DIR of $XDG_CONFIG_HOME/user-dirs.dirs (default
// ~/.config), with $HOME expanded. An entry that is missing, not absolute, or the home folder
// itself (the xdg way to disable one) is not resolved.
#include <filesystem>
#include <functional>
#include <optional>

namespace tzor::studio {

enum class KnownFolder { Downloads, Documents };

std::optional<std::filesystem::path> known_folder(KnownFolder folder);

using KnownFolderResolver = std::function<std::optional<std::filesystem::path>(KnownFolder)>;

}  // namespace tzor::studio
