/*
 * Registers the shell's small commands and supplies their process-level dependencies. The
 * environment, clock and log store reach the handlers through ShellCommandDeps, copied into the
 * closures, so a caller can swap them; default_shell_command_deps binds the environment and the
 * log store to the running process. Commands with nothing to report answer JSON null.
 */
#include "shell/shell_commands.hpp"

#include <cstdlib>

#include <tzor/json/write.hpp>

#include "dispatch/command_records.hpp"
#include "logging/central_log_store.hpp"
#include "logging/studio_log.hpp"
#include "tzor/base/unicode.hpp"

namespace tzor::studio {
namespace {

constexpr std::string_view kTarget = "tzor_studio";

// An empty string counts as blank. Only these six ASCII characters are skipped, so a non-breaking
// space counts as text.
bool is_blank(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  return true;
}

}  // namespace

// One camera with path /dev/video0 and name Cam gives
// [{"devicePath":"/dev/video0","displayName":"Cam"}]; an empty list gives [].
std::string to_json(const std::vector<CameraDeviceInfo>& cameras) {
  std::string out = "[";
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    if (i) out += ',';
    out += R"({"devicePath":)";
    json::append_escaped(out, cameras[i].devicePath);
    out += R"(,"displayName":)";
    json::append_escaped(out, cameras[i].displayName);
    out += '}';
  }
  out += ']';
  return out;
}

ShellCommandDeps default_shell_command_deps() {
  ShellCommandDeps d;
  d.getenv = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    // A value that is not valid UTF-8 is treated as unset, which keeps it out of the JSON answer.
    if (v == nullptr || !base::is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
  };
  d.log_store = [](std::string_view category, const json::Value& event) {
    // Looked up on each call rather than captured, so a store started later is still found. With
    // no store or an unknown category the event is dropped, and a failed write is ignored.
    auto store = log_store();
    auto c = parse_log_category(category);
    if (store && c) (void)write_log_line(*store, *c, event);
  };
  return d;
}

void register_shell_commands(Dispatcher& dispatcher, ShellCommandDeps deps) {
  auto getenv = deps.getenv;
  dispatcher.register_sync<cmd::AppGetRuntimeConfig>([getenv](const NoArgs&) {
    json::Value out = json::Value::object();
    auto mode = getenv ? getenv("TZOR_LAUNCHER_MODE") : std::nullopt;
    // The key is present even when the variable is unset; its value is then null.
    out["launcherMode"] = mode ? json::Value(*mode) : json::Value();
    return std::expected<json::Value, std::string>(std::move(out));
  });
  dispatcher.register_sync<cmd::StudioShellMounted>(
      [](const NoArgs&) { return std::expected<json::Value, std::string>(json::Value()); });
  dispatcher.register_sync<cmd::ProfileCameraListLinux>(
      [](const NoArgs&) { return std::expected<json::Value, std::string>(json::Value::array()); });
  dispatcher.register_sync<cmd::ProfileCameraCaptureLinux>(
      [](const cmd::ProfileCameraCaptureLinux&) {
        return std::expected<json::Value, std::string>(std::unexpected(kCameraCaptureUnavailable));
      });
  dispatcher.register_sync<cmd::PresenterLogStage>([](const cmd::PresenterLogStage& a) {
    const auto& stage = a.stage;
    const auto& detail = a.detail;
    if (detail && !is_blank(*detail))
      log_info(kTarget, "presenter_stage stage=" + stage + " detail=" + *detail);
    else
      log_info(kTarget, "presenter_stage stage=" + stage);
    return std::expected<json::Value, std::string>(json::Value());
  });
  dispatcher.register_sync<cmd::StudioBootstrapComplete>([](const cmd::StudioBootstrapComplete& a) {
    if (a.phase == "degraded") {
      log_warn(kTarget, "Studio bootstrap completed in degraded mode: " +
                            a.detail.value_or("no detail provided"));
    }
    return std::expected<json::Value, std::string>(json::Value());
  });
  dispatcher.register_sync<cmd::AppLogFrontendCrash>([deps](const cmd::AppLogFrontendCrash& a) {
    FrontendCrashReport r{a.kind, a.message, a.source, a.stack, a.window_label, a.href};
    // An empty crash_log_env function falls back to a default CrashLogEnv, whereas clock and
    // log_store are passed on as they are.
    app_log_frontend_crash(r, deps.crash_log_env ? deps.crash_log_env() : CrashLogEnv{}, deps.clock,
                           deps.log_store);
    return std::expected<json::Value, std::string>(json::Value());
  });
}

}  // namespace tzor::studio
