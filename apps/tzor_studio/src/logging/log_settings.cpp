/*
 * Loads, repairs and saves the JSON record that names the log folder, and moves the central log
 * store to another folder. Loading and saving find the file through the LogSettingsEnv they are
 * given; only log_settings_env_from_process asks the process itself. Nothing is cached here, so
 * each load reads the file again. A folder change runs through set_log_root: probe, store restart,
 * reload, save, event, and a failed probe, restart or save ends it there with an error text.
 */
#include "logging/log_settings.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <tzor/base/paths.hpp>

#include "logging/central_log_store.hpp"

namespace tzor::studio {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFolderName = "TZORStudioPresenterLogs";
constexpr const char* kAppIdentifier = "studio.tzor.desktop";

std::optional<std::string> read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  // An empty file sets the fail bit on s, not on in, so it still comes back as an empty text
  // rather than as unreadable.
  if (in.bad()) return std::nullopt;
  return s.str();
}

std::expected<void, std::string> write_whole(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(std::error_code(errno, std::generic_category()).message());
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes the buffer, so a full disk may show only now; the state is therefore tested
  // after the close.
  out.close();
  if (!out) return std::unexpected(std::error_code(errno, std::generic_category()).message());
  return {};
}

}  // namespace

const json::Doc<LogSettings>& LogSettings::json_doc() {
  using namespace json;
  using T = LogSettings;
  // Only root is marked as defaulted; load_log_settings fills an empty root from
  // centralLogLocation.
  static const Doc<T> d("LogSettings", {
                                           field<&T::centralLogLocation>("centralLogLocation"),
                                           field<&T::root>("root").defaulted(),
                                           field<&T::version>("version"),
                                           field<&T::autoCreatedDefault>("autoCreatedDefault"),
                                       });
  return d;
}

LogSettingsEnv log_settings_env_from_process() {
  LogSettingsEnv env;
  env.app_data_dir = base::application_data_dir(kAppIdentifier);
  if (const char* h = std::getenv("HOME")) env.home = h;
  return env;
}

fs::path default_log_folder(const LogSettingsEnv& env) {
  // A home of "/" would put the logs directly under the file system root, so it counts as no home
  // at all.
  if (env.home && !env.home->empty() && *env.home != "/") return fs::path(*env.home) / kFolderName;
  if (env.app_data_dir) return *env.app_data_dir / kFolderName;
  return fs::path(".") / kFolderName;
}

std::string log_settings_file_text(const LogSettings& s) {
  return json::write(s, true);
}

LogSettings load_log_settings(const LogSettingsEnv& env) {
  const fs::path file =
      (env.app_data_dir ? *env.app_data_dir : fs::path(".")) / "log_settings.json";
  const std::string fallback = default_log_folder(env).string();
  // With no file, or one that does not parse, these values stay, and the last branch below copies
  // the fallback into the empty root.
  LogSettings s{fallback, "", 1, true};
  if (auto text = read_whole(file)) {
    if (auto r = json::read<LogSettings>(*text)) s = std::move(*r);
  }
  // Either field stands in for the other: ("", "/a") and ("/a", "") both become ("/a", "/a"). Two
  // empty fields take the fallback; two filled ones stay as they are, even when they differ.
  if (s.centralLogLocation.empty() && !s.root.empty()) {
    s.centralLogLocation = s.root;
  } else if (s.centralLogLocation.empty() && s.root.empty()) {
    s.centralLogLocation = s.root = fallback;
  } else if (s.root.empty()) {
    s.root = s.centralLogLocation;
  }
  return s;
}

std::expected<void, std::string> save_log_settings(const LogSettingsEnv& env,
                                                   const LogSettings& s) {
  // Loading falls back to the working directory here, but saving refuses.
  if (!env.app_data_dir)
    return std::unexpected(std::string("app_data_dir: no application data folder is known"));
  std::error_code ec;
  fs::create_directories(*env.app_data_dir, ec);
  if (!ec && !fs::is_directory(*env.app_data_dir))
    ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return std::unexpected("create app_data_dir: " + ec.message());
  const std::string text = log_settings_file_text(s);
  // The temporary file sits beside the target, so the rename stays on one file system and replaces
  // the old record in one step.
  const fs::path tmp = *env.app_data_dir / "log_settings.tmp";
  if (auto r = write_whole(tmp, text); !r) return std::unexpected("write tmp: " + r.error());
  fs::rename(tmp, *env.app_data_dir / "log_settings.json", ec);
  if (ec) return std::unexpected("rename: " + ec.message());
  return {};
}

std::expected<LogSettings, std::string> set_log_root(const LogSettingsEnv& env,
                                                     base::EventSink* events,
                                                     const std::string& path) {
  const fs::path p(path);
  std::error_code ec;
  const auto st = fs::status(p, ec);
  if (ec || !fs::exists(st)) return std::unexpected("path does not exist: " + path);
  if (!fs::is_directory(st)) return std::unexpected("path is not a directory: " + path);
  // Really writing a file also catches a read-only mount, which permission bits would not show.
  const fs::path probe = p / ".write_probe";
  if (auto r = write_whole(probe, "ok"); !r)
    return std::unexpected("cannot write to " + path + ": " + r.error());
  fs::remove(probe, ec);
  // The store restarts before anything is saved, so a folder it refuses never reaches the settings
  // file.
  if (auto r = init_log_store(p); !r) return std::unexpected(r.error());
  // Reloading keeps the stored version; the three fields below are overwritten.
  LogSettings s = load_log_settings(env);
  s.centralLogLocation = path;
  s.root = path;
  s.autoCreatedDefault = false;
  if (auto r = save_log_settings(env, s); !r) return std::unexpected(r.error());
  // Emitted after the save, so a listener that reads the file finds the new folder there.
  if (events) (void)events->emit("log://settings-changed", json::write(s));
  return s;
}

}  // namespace tzor::studio
