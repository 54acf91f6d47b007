#include <cstdio>
#include <string>
#include <vector>

#include "app.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto options = tzor::studio::parse_run_options(args);
  if (!options) {
    std::fprintf(stderr, "%s\nusage: tzor-studio-app [--headless]\n", options.error().c_str());
    return 2;
  }
  return tzor::studio::run_studio(
      *options, tzor::studio::AssetStore(tzor::studio::packaged_asset_entries()),
      [](const tzor::studio::AppContext& ctx) {
        return tzor::studio::make_platform_shell(ctx, {});
      },
      tzor::studio::make_platform_dialogs);
}
