#include <cstdio>
#include <string>
#include <vector>

#include "app.hpp"
#include "platform/window_layer.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto options = tzor::studio::parse_run_options(args);
  if (!options) {
    std::fprintf(stderr, "%s\nusage: tzor-studio-app [--headless]\n", options.error().c_str());
    return 2;
  }
  // The window layer is opened only here, when the program shows a window.
  return tzor::studio::run_studio(
      *options, tzor::studio::AssetStore(tzor::studio::packaged_asset_entries()),
      [](const tzor::studio::AppContext& ctx) { return tzor::studio::window_layer_shell(ctx, {}); },
      tzor::studio::window_layer_dialogs);
}
