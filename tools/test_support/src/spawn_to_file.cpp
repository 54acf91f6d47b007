/*
 * Builds the child's environment and argument arrays, redirects its output with spawn file actions
 * and starts it with posix_spawn. The arrays only borrow their text, from env_text and argv, which
 * both outlive the call.
 */
#include "tzor/test_support/spawn_to_file.hpp"

#include <fcntl.h>
#include <spawn.h>

#include <algorithm>
#include <string_view>

extern char** environ;

namespace tzor::test_support {

pid_t spawn_to_file(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                    const std::filesystem::path& output) {
  // An added setting takes the place of the inherited one: with both, the child reads the
  // first, the inherited one.
  const auto added = [&extra_env](std::string_view entry) {
    // The = stays in the name, so adding A=1 replaces A=0 but leaves AB=0 alone.
    const auto name = entry.substr(0, entry.find('=') + 1);
    return std::ranges::any_of(extra_env,
                               [&](const std::string& e) { return e.starts_with(name); });
  };
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    if (!added(*e)) env_text.emplace_back(*e);
  env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp, args;
  // Pointers are taken only once env_text is complete, since growing it could move the strings.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Must follow the open: both descriptors then share one file offset, so output and errors do not
  // overwrite each other.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  if (::posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

}  // namespace tzor::test_support
