#pragma once
// Which platform operations of the web-view shell each window may call. The program's own
// commands are not in here: they are dispatched by name without a permission check.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tzor::studio {

// The nine modules, in the order the top-level default set lists them.
enum class PlatformModule { Path, Event, Window, Webview, App, Image, Resources, Menu, Tray };

std::string_view module_name(PlatformModule m);
// Operation names of the module's default set.
const std::vector<std::string_view>& default_set(PlatformModule m);
// paths, events, windows, web views, application, images, resources, menus, tray icon.
const std::vector<PlatformModule>& top_level_default_set();

struct PermissionGrant {
  bool own_pages_only = true;               // no grant names an outside origin
  std::vector<std::string> window_labels;   // matched against the whole label
  std::vector<std::string> webview_labels;  // none
  friend bool operator==(const PermissionGrant&, const PermissionGrant&) = default;
};

struct OperationKey {
  PlatformModule module;
  std::string operation;
  friend auto operator<=>(const OperationKey&, const OperationKey&) = default;
};

struct PermissionTable {
  std::map<OperationKey, std::vector<PermissionGrant>> grants;

  // Granted when the table holds the operation and a grant matches the window label for one
  // of the program's own pages.
  bool check(PlatformModule module, std::string_view operation, std::string_view window_label,
             bool from_own_page) const;
  std::size_t size() const { return grants.size(); }
};

PermissionTable build_permission_table();

// "platform:window.set_size" as the page bridge sends a platform operation; false when the
// name is not of that form or names no module.
bool parse_platform_command(std::string_view name, PlatformModule& module, std::string& operation);

}  // namespace tzor::studio
