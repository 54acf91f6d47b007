#pragma once
// The page bridge as the shell sees it: the script injected at document start, the origins
// allowed to speak, and how one page message becomes a command or a platform operation.
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "config/capabilities.hpp"
#include "dispatch/command.hpp"

namespace tzor::studio {

inline constexpr std::string_view kPackagedScheme = "tzor";
inline constexpr std::string_view kPackagedOrigin = "tzor://localhost";
inline constexpr std::string_view kBridgeHandlerName = "tzor";

// The document-start script defining window.__tzorBridge for a window.
std::string bridge_script(std::string_view window_label);

// The origin ("scheme://host[:port]") of a page address, lower-cased; empty when none.
std::string origin_of(std::string_view uri);
// Only the packaged pages may speak to the back end (and, in a development build, the
// development server's pages).
bool bridge_origin_allowed(std::string_view page_uri, bool dev_build, std::string_view dev_url);
// Whether the view may navigate to this address itself; other addresses go to the browser.
bool navigation_stays_in_view(std::string_view uri, bool dev_build, std::string_view dev_url);
// Whether a navigation is a page's own download: a "blob:" address made by the page's own origin
// (a Blob link's click). Every other blob: and data: address stays refused.
bool download_for_uri(std::string_view uri, bool dev_build, std::string_view dev_url);
// Where a download named `suggested` is saved in `folder`: path separators and control characters
// replaced, and " (2)", " (3)", ... before the extension while the name is taken.
std::filesystem::path download_destination(const std::filesystem::path& folder,
                                           std::string_view suggested);
// The folder downloads go to: the desktop's download folder, else "Downloads" in the home folder
// (never the home folder itself).
std::filesystem::path download_folder(const char* desktop_download_dir, const char* home_dir);
// The "download/saved" event's payload {name, path} and "download/failed"'s {name, error}, so the
// page can say where its file went.
std::string download_saved_payload(const std::filesystem::path& saved);
std::string download_failed_payload(std::string_view name, std::string_view error);

std::string bridge_refused_origin_text(std::string_view origin);
std::string platform_refused_text(std::string_view command, std::string_view label);

// Which events each view follows; shared between the GUI thread and emitters.
class Subscriptions {
 public:
  void add(std::string_view label, std::string_view event);
  void remove(std::string_view label, std::string_view event);
  void drop_window(std::string_view label);
  bool wants(std::string_view label, std::string_view event) const;

 private:
  mutable std::mutex m_;
  std::map<std::string, std::set<std::string>, std::less<>> by_label_;
};

// "window.__tzorBridge.__dispatch(<name as JSON>, <payload JSON>);"
std::string dispatch_script(std::string_view event, std::string_view payload_json);

struct BridgeContext {
  std::string_view page_uri;
  std::string_view window_label;
  bool dev_build = false;
  std::string_view dev_url;
  const PermissionTable* permissions = nullptr;
  Subscriptions* subscriptions = nullptr;
  const std::function<bool(CommandMessage&)>* invoke = nullptr;
};

// Handles one message posted by a page; `answer` is answered exactly once.
void handle_bridge_message(const BridgeContext& ctx, std::string_view message_json,
                           std::unique_ptr<Answer> answer);

std::expected<std::string, std::string> base64_decode(std::string_view text);

}  // namespace tzor::studio
