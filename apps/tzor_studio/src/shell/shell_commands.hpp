#pragma once
// The small commands of the shell itself: runtime configuration, the camera stand-ins, the two
// log-writing commands and the front-end crash report.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dispatch/dispatcher.hpp"
#include "logging/crash_log.hpp"

namespace tzor::studio {

inline constexpr const char* kCameraCaptureUnavailable =
    "Linux native webcam capture is only available on Linux.";

// One camera of profile_camera_list_linux (the stand-in finds none and answers []).
struct CameraDeviceInfo {
  std::string devicePath;
  std::string displayName;
  friend bool operator==(const CameraDeviceInfo&, const CameraDeviceInfo&) = default;
};

// [{"devicePath":…,"displayName":…},…] in list order, compact.
std::string to_json(const std::vector<CameraDeviceInfo>& cameras);

struct ShellCommandDeps {
  // Reads one environment variable at call time; nullopt when unset or not valid text.
  std::function<std::optional<std::string>(const char*)> getenv;
  std::function<CrashLogEnv()> crash_log_env = crash_log_env_from_process;
  WallClockMs clock = system_unix_ms;
  ErrorCategoryWriter log_store;  // the current central log store; writes nothing while none runs
};

ShellCommandDeps default_shell_command_deps();

void register_shell_commands(Dispatcher& dispatcher, ShellCommandDeps deps);

}  // namespace tzor::studio
