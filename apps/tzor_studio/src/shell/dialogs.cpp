/*
 * Builds the plain data of a dialog request, the file-type entries and the starting folder,
 * without touching any toolkit.
 */
#include "shell/dialogs.hpp"

namespace tzor::studio {

DialogFileFilter dialog_file_filter(std::string name, const std::vector<std::string>& extensions) {
  DialogFileFilter f;
  f.name = std::move(name);
  for (const auto& e : extensions) {
    f.patterns.push_back("*." + e);
    // The match is exact: "exe" adds these types, while "EXE" yields only the pattern "*.EXE".
    if (e == "exe" && f.mime_types.empty())
      f.mime_types = {"application/x-executable", "application/x-pie-executable",
                      "application/x-sharedlib", "application/x-shellscript"};
  }
  return f;
}

DialogFileFilter all_files_filter() {
  return DialogFileFilter{"All Files", {"*"}, {}};
}

std::optional<std::string> dialog_directory(const std::optional<std::string>& directory) {
  if (!directory || directory->empty()) return std::nullopt;
  std::string d = *directory;
  // The escaped literal is four characters long, so `\\?\C:\data` becomes `C:\data`.
  if (d.starts_with("\\\\?\\")) d.erase(0, 4);
  return d;
}

}  // namespace tzor::studio
