/*
 * Holds the allow-list of platform operations that window pages may call, and splits a page's
 * command name into the module and operation to look up. build_permission_table walks the modules,
 * takes the operation names of each and stores grants under a module-and-operation key.
 * parse_platform_command recognises incoming names by the same module list, and
 * PermissionTable::check finds the key, then tests the page origin and the window label. An
 * operation missing from the lists has no key, so check refuses it. The lists are function-local
 * statics, built on first use and constant afterwards.
 */
#include "config/capabilities.hpp"

namespace tzor::studio {

// The text is the module part of a command name and is compared byte for byte in
// parse_platform_command, so changing a string here changes which names pages must send. The views
// point at string literals and stay valid for the whole run.
std::string_view module_name(PlatformModule m) {
  switch (m) {
    case PlatformModule::Path:
      return "path";
    case PlatformModule::Event:
      return "event";
    case PlatformModule::Window:
      return "window";
    case PlatformModule::Webview:
      return "webview";
    case PlatformModule::App:
      return "app";
    case PlatformModule::Image:
      return "image";
    case PlatformModule::Resources:
      return "resources";
    case PlatformModule::Menu:
      return "menu";
    case PlatformModule::Tray:
      return "tray";
  }
  return "";
}

// Returns a reference to a static list, so callers may keep it. Adding a name to a list grants
// that operation to every window label named in build_permission_table; there is no per-window
// choice here.
const std::vector<std::string_view>& default_set(PlatformModule m) {
  static const std::vector<std::string_view> kApp = {
      "name",          "version",           "identifier",     "bundle_type",
      "shell_version", "register_listener", "remove_listener"};
  static const std::vector<std::string_view> kEvent = {"listen", "unlisten", "emit", "emit_to"};
  // "new" also stands in the menu and tray lists. The table key carries the module as well, so the
  // three stay separate entries.
  static const std::vector<std::string_view> kImage = {"new", "from_bytes", "from_path", "rgba",
                                                       "size"};
  static const std::vector<std::string_view> kMenu = {"new",
                                                      "is_checked",
                                                      "append",
                                                      "prepend",
                                                      "insert",
                                                      "remove",
                                                      "remove_at",
                                                      "items",
                                                      "get",
                                                      "popup",
                                                      "create_default",
                                                      "set_as_app_menu",
                                                      "set_as_window_menu",
                                                      "set_as_help_menu",
                                                      "set_as_windows_menu",
                                                      "text",
                                                      "set_text",
                                                      "is_enabled",
                                                      "set_enabled",
                                                      "set_accelerator",
                                                      "set_checked",
                                                      "set_icon"};
  static const std::vector<std::string_view> kPath = {
      "resolve_directory", "resolve",  "normalize", "join",
      "dirname",           "basename", "extname",   "is_absolute"};
  static const std::vector<std::string_view> kResources = {"close"};
  static const std::vector<std::string_view> kTray = {"new",
                                                      "get_by_id",
                                                      "remove_by_id",
                                                      "set_icon",
                                                      "set_menu",
                                                      "set_tooltip",
                                                      "set_title",
                                                      "set_visible",
                                                      "set_temp_dir_path",
                                                      "set_icon_as_template",
                                                      "set_show_menu_on_left_click"};
  static const std::vector<std::string_view> kWebview = {"get_all_webviews", "webview_position",
                                                         "webview_size", "toggle_devtools"};
  // "set_size" is not in this list: "platform:window.set_size" parses, but check finds no key for
  // it and returns false.
  static const std::vector<std::string_view> kWindow = {"get_all_windows",
                                                        "scale_factor",
                                                        "inner_position",
                                                        "outer_position",
                                                        "inner_size",
                                                        "outer_size",
                                                        "is_fullscreen",
                                                        "is_minimized",
                                                        "is_maximized",
                                                        "is_focused",
                                                        "is_decorated",
                                                        "is_resizable",
                                                        "is_maximizable",
                                                        "is_minimizable",
                                                        "is_closable",
                                                        "is_visible",
                                                        "is_enabled",
                                                        "is_always_on_top",
                                                        "title",
                                                        "theme",
                                                        "current_monitor",
                                                        "primary_monitor",
                                                        "available_monitors",
                                                        "monitor_from_point",
                                                        "cursor_position",
                                                        "toggle_maximize"};
  switch (m) {
    case PlatformModule::App:
      return kApp;
    case PlatformModule::Event:
      return kEvent;
    case PlatformModule::Image:
      return kImage;
    case PlatformModule::Menu:
      return kMenu;
    case PlatformModule::Path:
      return kPath;
    case PlatformModule::Resources:
      return kResources;
    case PlatformModule::Tray:
      return kTray;
    case PlatformModule::Webview:
      return kWebview;
    case PlatformModule::Window:
      return kWindow;
  }
  return kResources;
}

// The table is a sorted map, so this order does not affect its contents. Membership does: a module
// left out here would get no grants, and parse_platform_command would not recognise its name.
const std::vector<PlatformModule>& top_level_default_set() {
  static const std::vector<PlatformModule> kOrder = {
      PlatformModule::Path,      PlatformModule::Event, PlatformModule::Window,
      PlatformModule::Webview,   PlatformModule::App,   PlatformModule::Image,
      PlatformModule::Resources, PlatformModule::Menu,  PlatformModule::Tray};
  return kOrder;
}

// The lists hold 7 app, 4 event, 5 image, 22 menu, 8 path, 1 resources, 11 tray, 4 webview and 26
// window names, which makes 88 keys. size() reports those 88, not the 92 grants stored under them.
PermissionTable build_permission_table() {
  // One grant is copied into every entry. own_pages_only keeps its default of true, so no entry of
  // the built table admits a page from elsewhere.
  PermissionGrant grant;
  // A window with any other label is refused every platform operation until its label is added
  // here.
  grant.window_labels = {"main", "presenter", "timer"};
  PermissionTable table;
  for (PlatformModule m : top_level_default_set()) {
    for (std::string_view op : default_set(m)) {
      // The first access creates an empty grant list for the key. The key owns its text, hence the
      // copy from the view.
      auto& grants = table.grants[OperationKey{m, std::string(op)}];
      grants.push_back(grant);
      // The events module's operations are granted twice over, identically.
      if (m == PlatformModule::Event) grants.push_back(grant);
    }
  }
  return table;
}

// Denies by default: true needs a stored key and one single grant that passes both the origin and
// the label test. Labels are compared whole and case-sensitively, so "main" does not cover
// "main2".
bool PermissionTable::check(PlatformModule module, std::string_view operation,
                            std::string_view window_label, bool from_own_page) const {
  auto it = grants.find(OperationKey{module, std::string(operation)});
  if (it == grants.end()) return false;
  for (const auto& g : it->second) {
    // Skips only this grant; a later one without the restriction could still match.
    if (g.own_pages_only && !from_own_page) continue;
    for (const auto& label : g.window_labels)
      if (label == window_label) return true;
  }
  return false;
}

// For "platform:window.set_size" the prefix is cut off, the dot is found at 6, "window" selects
// the module and "set_size" becomes the operation. Both outputs are written only on success. The
// operation itself is not looked up here, so a true result says nothing about permission.
bool parse_platform_command(std::string_view name, PlatformModule& module, std::string& operation) {
  constexpr std::string_view kPrefix = "platform:";
  if (!name.starts_with(kPrefix)) return false;
  name.remove_prefix(kPrefix.size());
  // The first dot separates the two parts; further dots stay in the operation, so
  // "platform:app.a.b" gives "a.b".
  auto bar = name.find('.');
  if (bar == std::string_view::npos) return false;
  auto mod = name.substr(0, bar);
  for (PlatformModule m : top_level_default_set()) {
    if (module_name(m) == mod) {
      module = m;
      operation = std::string(name.substr(bar + 1));
      return true;
    }
  }
  return false;
}

}  // namespace tzor::studio
