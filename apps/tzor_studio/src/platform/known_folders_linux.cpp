/*
 * Looks up one entry of the user's directory file and returns it as a normalised absolute path.
 * The file is read afresh on each call, so edits take effect without a restart. Failures of any
 * kind come back as nullopt.
 */
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/known_folders.hpp"

namespace tzor::studio {

std::optional<std::filesystem::path> known_folder(KnownFolder folder) {
  const char* home_env = std::getenv("HOME");
  const std::string home = home_env ? home_env : "";
  std::filesystem::path config;
  // A relative XDG_CONFIG_HOME is ignored in favour of the home folder.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x && x[0] == '/')
    config = x;
  else if (!home.empty())
    config = std::filesystem::path(home) / ".config";
  else
    return std::nullopt;
  const std::string key =
      folder == KnownFolder::Downloads ? "XDG_DOWNLOAD_DIR" : "XDG_DOCUMENTS_DIR";
  std::ifstream in(config / "user-dirs.dirs");
  std::optional<std::string> value;
  for (std::string line; std::getline(in, line);) {
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    // Including "=" in the comparison rejects longer names that merely begin with the key.
    if (line.compare(start, key.size() + 1, key + "=") != 0) continue;
    std::string v = line.substr(start + key.size() + 1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.pop_back();
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // With HOME "/home/u", "$HOME/Downloads" becomes "/home/u/Downloads"; 5 is the length of
    // "$HOME".
    if (v.rfind("$HOME", 0) == 0) v = home + v.substr(5);
    value = v;  // the last entry holds, as a shell reading the file would see it
  }
  if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
  // lexically_normal keeps a trailing separator as an empty last part; drop it.
  auto tidy = [](const std::filesystem::path& p) {
    auto n = p.lexically_normal();
    return n.has_filename() || n == n.root_path() ? n : n.parent_path();
  };
  const auto path = tidy(*value);
  // Both sides are tidied, so "$HOME/" also counts as the home folder.
  if (!home.empty() && path == tidy(home)) return std::nullopt;
  return path;
}

}  // namespace tzor::studio
