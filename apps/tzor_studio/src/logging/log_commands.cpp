/*
 * Connects the dispatcher's log commands to the log settings, the central log store and the
 * participant files. Handlers that need the store fetch the current one on each call, so they
 * follow a change of folder without being registered again. Handlers registered as text return
 * finished JSON, the others a Value for the dispatcher to write; failures travel back as error
 * text. Changing the folder, by path or by picker, goes through one shared function.
 */
#include "logging/log_commands.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <tzor/base/paths.hpp>
#include <tzor/base/unicode.hpp>
#include <tzor/json/write.hpp>

#include "dispatch/command_records.hpp"
#include "logging/central_log_store.hpp"
#include "logging/participant_files.hpp"

namespace tzor::studio {
namespace {

namespace fs = std::filesystem;
using json::Value;
using Result = std::expected<Value, std::string>;
using TextResult = std::expected<std::string, std::string>;

Value counters(const CategoryCounters& c) {
  Value o = Value::object();
  for (const auto& [k, v] : c) o[k] = v;
  return o;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> log_tail(std::string_view kind,
                                                              std::uint64_t n) {
  // The name is checked before the store, so an unknown kind gets the same error whether or not
  // logging has started.
  auto category = parse_log_category(kind);
  if (!category) return std::unexpected("unknown kind: " + std::string(kind));
  auto store = log_store();
  if (!store) return std::unexpected(std::string("central log store not initialised"));
  // Built from the parsed category rather than the caller's text, so kind cannot add path parts.
  // What is read is the file, so lines still in the store's buffers are not seen.
  const fs::path file = store->root() / (std::string(to_text(*category)) + ".jsonl");
  std::error_code ec;
  (void)fs::status(file, ec);
  // A file that is missing or cannot be examined counts as having no lines. The throwing form of
  // exists runs only after status has succeeded.
  if (ec || !fs::exists(file)) return std::vector<std::string>{};
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  // Copying an empty file sets the fail bit on s, not on in, so it yields no lines instead of a
  // read error.
  if (in) s << in.rdbuf();
  if (!in || in.bad())
    return std::unexpected("read " + file.string() + ": " +
                           std::error_code(errno, std::generic_category()).message());
  const std::string text = base::lossy_utf8(s.str());
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    const bool last = end == std::string::npos;
    if (last) end = text.size();
    std::string line = text.substr(start, end - start);
    // Only a line ended by a line feed loses its carriage return: "a\r\nb\r" gives "a" and "b\r".
    // A final line feed adds no empty line, because the loop stops at the end of the text.
    if (!last && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  // Keeps the newest n in file order: with 5 lines and n = 2 the first 3 go, and n = 0 leaves
  // none. The size test comes first, so a huge n never reaches the signed cast.
  if (lines.size() > n) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(n));
  return lines;
}

void register_log_commands(Dispatcher& dispatcher, LogCommandDeps deps) {
  // The lambdas below hold copies of these functions, so they do not depend on deps after
  // registration. The environment is read when a command runs, not here.
  auto env = deps.env ? deps.env : log_settings_env_from_process;
  auto events = deps.events ? deps.events : [] { return static_cast<base::EventSink*>(nullptr); };
  auto set_root = [env, events](const std::string& path) -> TextResult {
    auto r = set_log_root(env(), events(), path);
    if (!r) return std::unexpected(std::move(r.error()));
    return json::write(*r);
  };

  dispatcher.register_sync_text<cmd::LogSettingsGet>(
      [env](const NoArgs&) -> TextResult { return json::write(load_log_settings(env())); });
  auto set_path = [set_root](const cmd::LogSettingsPath& a) { return set_root(a.path); };
  dispatcher.register_sync_text<cmd::LogSettingsSetRoot>(set_path);
  dispatcher.register_sync_text<cmd::LogSettingsSetCentralLocation>(set_path);
  dispatcher.register_sync_text<cmd::LogSettingsPick>(
      [set_root, pick = deps.pick_folder](const NoArgs&) -> TextResult {
        std::optional<std::string> chosen;
        // Without a picker, chosen stays empty and the command fails just as it does when no
        // folder is chosen; the settings are not touched.
        if (pick) chosen = pick("Choose log output folder");
        if (!chosen) return std::unexpected(std::string("no folder selected"));
        return set_root(*chosen);
      });
  dispatcher.register_sync<cmd::LogSettingsTail>([](const cmd::LogSettingsTail& a) -> Result {
    auto lines = log_tail(a.kind, a.n);
    if (!lines) return std::unexpected(std::move(lines.error()));
    Value out = Value::array();
    for (auto& l : *lines) out.push_back(std::move(l));
    return out;
  });
  dispatcher.register_sync<cmd::LogSettingsBytes>([](const NoArgs&) -> Result {
    auto s = log_store();
    return s ? counters(category_bytes(*s)) : Value::object();
  });
  dispatcher.register_sync<cmd::LogSettingsCounts>([](const NoArgs&) -> Result {
    auto s = log_store();
    return s ? counters(category_line_counts(*s)) : Value::object();
  });
  // Sent as text because last_write_error_json writes its members in a fixed order, which a Value
  // with sorted keys would lose.
  dispatcher.register_sync_text<cmd::LogSettingsLastWriteError>([](const NoArgs&) -> TextResult {
    auto s = log_store();
    auto e = s ? last_write_error(*s) : std::nullopt;
    return e ? last_write_error_json(*e) : std::string("null");
  });
  dispatcher.register_sync<cmd::LogRecordEvent>([](const cmd::LogRecordEvent& a) -> Result {
    const std::string& kind = a.kind;
    auto category = parse_log_category(kind);
    if (!category) return std::unexpected("unknown kind: " + kind);
    auto s = log_store();
    // Before the first store exists the event is dropped and the command still succeeds, so
    // callers may record events at any time. log_tail, by contrast, reports an error in that
    // state.
    if (!s) return Value();
    if (auto r = write_log_line(*s, *category, a.event); !r)
      return std::unexpected("write failed: " + r.error());
    return Value();
  });
  dispatcher.register_sync<cmd::LogWriteParticipantFile>(
      [](const cmd::LogWriteParticipantFile& a) -> Result {
        auto r = write_participant_file(a.device_id, a.kind, a.body);
        if (!r) return std::unexpected(std::move(r.error()));
        return Value(*r);
      });
}

}  // namespace tzor::studio
