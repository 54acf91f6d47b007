/*
 * Checks the order in which environment variables are tried for the data folder: LOCALAPPDATA,
 * then XDG_DATA_HOME, then .local/share below HOME. An empty variable counts as unset, and with
 * none usable the result is nullopt.
 */
#include "tzor/base/paths.hpp"

#include <gtest/gtest.h>

#include "scoped_env.hpp"

namespace tzor::base {
namespace {

using test::ScopedEnv;

TEST(ApplicationDataDir, FirstUsableFolderOfTheEnvironment) {
  struct Case {
    const char* local_app_data;
    const char* xdg_data_home;
    const char* home;
    std::optional<std::filesystem::path> want;
  };
  const Case cases[] = {
      {"/w/local", "/x/data", "/home/u", "/w/local/app.id"},
      {"", "/x/data", "/home/u", "/x/data/app.id"},
      {nullptr, "/x/data", "/home/u", "/x/data/app.id"},
      // A relative XDG_DATA_HOME is ignored.
      {nullptr, "rel/data", "/home/u", "/home/u/.local/share/app.id"},
      {nullptr, "", "/home/u", "/home/u/.local/share/app.id"},
      {nullptr, nullptr, "/home/u", "/home/u/.local/share/app.id"},
      {nullptr, nullptr, "", std::nullopt},
      {nullptr, nullptr, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    // Naming the guards keeps all three variables in place until the row ends, and covering all
    // three each time keeps the real environment out of the result.
    ScopedEnv a("LOCALAPPDATA", c.local_app_data);
    ScopedEnv b("XDG_DATA_HOME", c.xdg_data_home);
    ScopedEnv h("HOME", c.home);
    EXPECT_EQ(application_data_dir("app.id"), c.want)
        << (c.local_app_data ? c.local_app_data : "-") << " "
        << (c.xdg_data_home ? c.xdg_data_home : "-") << " " << (c.home ? c.home : "-");
  }
}

}  // namespace
}  // namespace tzor::base
