#pragma once
// The application context: everything the shell needs that is fixed when the program is built.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "assets/asset_store.hpp"
#include "config/capabilities.hpp"

namespace tzor::studio {

struct Size {
  double width = 0, height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct WindowConfig {
  std::string label;
  bool create_at_startup = true;
  std::string url;  // a path within the asset store
  std::string title;
  Size inner_size;
  std::optional<Size> min_inner_size;
  std::optional<Size> max_inner_size;
  std::optional<double> x, y;  // none: the window system places it
  bool center = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, shadow = true, transparent = false;
  bool visible = true, focus = true, focusable = true;
  bool maximized = false, fullscreen = false;
  bool always_on_top = false, always_on_bottom = false;
  bool skip_taskbar = false, visible_on_all_workspaces = false, content_protected = false;
  bool drag_and_drop = true;
  bool incognito = false;
  bool use_https_scheme = false;
  bool javascript_disabled = false;
  bool zoom_hotkeys = false;
  bool browser_extensions = false;
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};
std::optional<SemVer> parse_semver(std::string_view text);

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  std::vector<std::string> external_bin;
  std::optional<std::string> csp;  // none: pages carry no content-security policy
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;  // the internal package name
};

struct WindowIcon {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  PermissionTable permissions;
  WindowIcon default_icon;
  AssetStore assets;
};

AppConfig make_app_config();
// Reads no file or environment variable; the store is moved in.
AppContext generate_context(AssetStore assets);
// The body of the context-building thread.
AppContext run_generate_context(AssetStore assets);

}  // namespace tzor::studio
