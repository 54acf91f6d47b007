#pragma once
// The operator's choice of log folder in log_settings.json, and the folder change that restarts
// the central log store on it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <tzor/base/event_sink.hpp>
#include <tzor/json/typed.hpp>

namespace tzor::studio {

struct LogSettings {
  std::string centralLogLocation;
  std::string root;
  std::uint32_t version = 1;
  bool autoCreatedDefault = true;
  static const json::Doc<LogSettings>& json_doc();
  friend bool operator==(const LogSettings&, const LogSettings&) = default;
};

// What the settings need of the application: its data folder and the user's home.
struct LogSettingsEnv {
  std::optional<std::filesystem::path> app_data_dir;
  std::optional<std::string> home;  // HOME, when set
};

// HOME and the application data folder of the process.
LogSettingsEnv log_settings_env_from_process();

// $HOME/TZORStudioPresenterLogs; HOME unset, empty or "/" -> the application data folder;
// neither known -> ".".
std::filesystem::path default_log_folder(const LogSettingsEnv& env);

// The file form: record order, two-space indent, no final line feed.
std::string log_settings_file_text(const LogSettings& s);

// Never fails and never writes: an unreadable or malformed file gives the defaults.
LogSettings load_log_settings(const LogSettingsEnv& env);
// log_settings.tmp, then a rename over log_settings.json.
std::expected<void, std::string> save_log_settings(const LogSettingsEnv& env, const LogSettings& s);
// Probes the folder, restarts the log store on it, saves and emits "log://settings-changed".
std::expected<LogSettings, std::string> set_log_root(const LogSettingsEnv& env,
                                                     base::EventSink* events,
                                                     const std::string& path);

}  // namespace tzor::studio
