#include "live_ops/export_commands.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include <tzor/base/unicode.hpp>
#include <tzor/json/write.hpp>
#include <tzor/ops_store/exports.hpp>
#include <tzor/ops_store/store.hpp>

#include "dispatch/command_records.hpp"

namespace tzor::studio {
namespace {

namespace fs = std::filesystem;

std::string path_text(const fs::path& p) {
  return base::lossy_utf8(p.string());
}

std::expected<void, std::string> write_whole(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(std::string(std::strerror(errno)));
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  if (!out) return std::unexpected(std::string(std::strerror(errno ? errno : EIO)));
  return {};
}

json::Value opt_text_value(const std::optional<std::string>& v) {
  return v ? json::Value(*v) : json::Value(nullptr);
}

}  // namespace

fs::path export_base_folder(const KnownFolderResolver& known, const std::string& store_path) {
  if (known) {
    if (auto d = known(KnownFolder::Downloads)) return *d;
    if (auto d = known(KnownFolder::Documents)) return *d;
  }
  const fs::path parent = fs::path(store_path).parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

std::expected<std::string, std::string> export_current_session(const LiveOpsState& ops,
                                                               const KnownFolderResolver& known,
                                                               const std::string& app_version,
                                                               base::EventSink* events) {
  const std::int64_t session_id = ops.runtime->read()->session.id;
  auto conn = ops_store::open_store(ops.store_path);
  if (!conn) return std::unexpected(conn.error().message);
  // The JSON text and the CSV text from one pass over the packets.
  auto texts = ops_store::export_session_texts(*conn, session_id);
  if (!texts) return std::unexpected(texts.error().message);
  const std::string* json_text = &texts->json;
  const std::string* csv_text = &texts->csv;

  const fs::path dir = export_base_folder(known, ops.store_path) / kExportFolderName;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(ec.message());
  const std::int64_t ts = ops_runtime::now_ms();
  const std::string stem = "session_" + std::to_string(session_id) + "_" + std::to_string(ts);
  const fs::path csv_path = dir / (stem + ".csv");
  const fs::path json_path = dir / (stem + ".json");
  if (auto r = write_whole(csv_path, *csv_text); !r) return std::unexpected(r.error());
  if (auto r = write_whole(json_path, *json_text); !r) return std::unexpected(r.error());
  const fs::path meta_path = dir / (stem + "_meta.json");

  json::Value meta = json::Value::object();
  {
    auto state = ops.runtime->read();
    const auto& c = state->config;
    json::Value config = json::Value::object();
    config["active_age_ms"] = c.active_age_ms;
    config["core_icon_path"] = opt_text_value(c.core_icon_path);
    config["debug_ignore_quality_gate"] = c.debug_ignore_quality_gate;
    config["idle_age_ms"] = c.idle_age_ms;
    config["logo_path"] = opt_text_value(c.logo_path);
    config["min_quality"] = static_cast<unsigned>(c.min_quality);
    config["seq_restart_gap_ms"] = c.seq_restart_gap_ms;
    config["stale_age_ms"] = c.stale_age_ms;
    json::Value aliases = json::Value::object();
    for (const auto& [id, alias] : state->device_aliases) aliases[std::to_string(id)] = alias;
    meta["app_version"] = app_version;
    meta["config"] = std::move(config);
    meta["device_aliases"] = std::move(aliases);
    meta["exported_at_ms"] = ops_runtime::now_ms();
    meta["session_id"] = session_id;
  }
  if (auto r = write_whole(meta_path, json::to_pretty_string(meta)); !r)
    return std::unexpected(r.error());

  const std::string dir_text = path_text(dir);
  {
    auto state = ops.runtime->write();
    ops_runtime::push_timeline_entry(
        *state, "info", "export",
        "exported session " + std::to_string(session_id) + " to " + dir_text);
  }
  if (events != nullptr) (void)events->emit("alerts/raised", "null");

  std::string out;
  // Room for both texts escaped at their longest, so the answer is never moved while it grows
  // (untouched room costs no memory).
  out.reserve(6 * (csv_text->size() + json_text->size()) + 4096);
  json::Writer w(out);
  w.begin_object();
  w.key("csv").string(*csv_text);
  w.key("csv_path").string(path_text(csv_path));
  w.key("export_dir").string(dir_text);
  w.key("json").string(*json_text);
  w.key("json_path").string(path_text(json_path));
  w.key("meta_path").string(path_text(meta_path));
  w.key("session_id").i64(session_id);
  w.end_object();
  return out;
}

void register_export_commands(Dispatcher& d, const LiveCommandEnv& env) {
  d.register_live<cmd::ExportCurrentSession>(env, [env](CommandMessage m, LiveOpsState ops) {
    const KnownFolderResolver known =
        env.known_folder ? KnownFolderResolver(env.known_folder)
                         : KnownFolderResolver([](KnownFolder f) { return known_folder(f); });
    auto r =
        export_current_session(ops, known, env.app_version, env.events ? env.events() : nullptr);
    if (r)
      m.answer->ok_json(std::move(*r));
    else
      m.answer->error(r.error());
  });
}

}  // namespace tzor::studio
