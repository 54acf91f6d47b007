/*
 * Runs the session export against a real store in a temporary folder and checks the three files it
 * leaves, the reply, the timeline entry and the event. The target folder comes from a replaceable
 * known-folder lookup, with the store's own folder used when nothing resolves. File names carry
 * the session id and the export time, so tests that predict a name pin the clock first. The real
 * lookup is tested separately, against a user-dirs file in a temporary home.
 */
#include "live_ops/export_commands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <tzor/base/clock.hpp>
#include <tzor/ops_store/exports.hpp>
#include <tzor/ops_store/live.hpp>

#include "live_ops/live_commands_support.hpp"

namespace tzor::studio {
namespace {

namespace fs = std::filesystem;
using testing::LiveCommands;
using testing::read_file;
using testing::Reply;
using testing::TempDir;

// In milliseconds; the same digits appear in the expected file names, as in
// session_1_1700000000000.csv.
constexpr std::int64_t kT0 = 1'700'000'000'000;

// HOME and XDG_CONFIG_HOME inside a temporary folder for the life of the value.
struct ScopedHome {
  TempDir dir;
  std::string old_home, old_config;
  // Kept beside the old values so that a variable that was unset is unset again, not left as an
  // empty string.
  bool had_home = false, had_config = false;
  ScopedHome() {
    // The text is copied at once because the setenv calls below may invalidate the pointer getenv
    // returned.
    if (const char* h = std::getenv("HOME")) had_home = true, old_home = h;
    if (const char* c = std::getenv("XDG_CONFIG_HOME")) had_config = true, old_config = c;
    ::setenv("HOME", dir.path.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir.path / "cfg").c_str(), 1);
    fs::create_directories(dir.path / "cfg");
  }
  ~ScopedHome() {
    // Runs before the members are destroyed, so the environment stops pointing at the temporary
    // folder before that folder goes.
    had_home ? ::setenv("HOME", old_home.c_str(), 1) : ::unsetenv("HOME");
    had_config ? ::setenv("XDG_CONFIG_HOME", old_config.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
  }
  // Opening the stream truncates the file, so each call replaces the text of the one before.
  void user_dirs(const std::string& text) {
    std::ofstream(dir.path / "cfg" / "user-dirs.dirs") << text;
  }
};

TEST(KnownFolders, XdgUserDirectories) {
  ScopedHome home;
  const std::string h = home.dir.path.string();
  struct Case {
    const char* name;
    std::string file;
    std::optional<std::string> downloads, documents;
  };
  // $HOME is expanded and a trailing slash dropped, so "/srv/docs/" gives "/srv/docs". An entry
  // equal to the home folder itself counts as disabled, and a relative one such as "docs" is
  // refused; both give no folder.
  const Case cases[] = {
      {"no file", "", std::nullopt, std::nullopt},
      {"home expanded",
       "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
       "XDG_DOCUMENTS_DIR=\"/srv/docs/\"\n",
       h + "/Downloads", "/srv/docs"},
      {"disabled and relative", "XDG_DOWNLOAD_DIR=\"$HOME/\"\nXDG_DOCUMENTS_DIR=\"docs\"\n",
       std::nullopt, std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Writes the file even when the text is empty, so the first case reads a file without entries.
    home.user_dirs(k.file);
    auto d = known_folder(KnownFolder::Downloads);
    auto o = known_folder(KnownFolder::Documents);
    EXPECT_EQ(d ? std::optional<std::string>(d->string()) : std::nullopt, k.downloads);
    EXPECT_EQ(o ? std::optional<std::string>(o->string()) : std::nullopt, k.documents);
  }
}

TEST(SessionExport, ThreeFilesWithExactContents) {
  base::FakeClock clock(kT0);
  base::ScopedClock scoped(clock);
  LiveCommands c;
  const fs::path downloads = c.dir.path / "dl";
  c.known = [&](KnownFolder f) {
    return f == KnownFolder::Downloads ? std::optional<fs::path>(downloads) : std::nullopt;
  };
  {
    // The inner scope lets go of this connection before the commands work on the store.
    auto conn = ops_store::open_store(c.ops.store_path);
    ops_store::PacketRow p;
    p.ts_ms = kT0 - 10;
    p.device_id = 7;
    p.seq = 3;
    p.hr_bpm = 61;
    ASSERT_TRUE(ops_store::insert_packet(*conn, 1, p, 36));
  }
  ASSERT_EQ(c.call("set_device_alias", R"({"deviceId":7,"alias":"Lab A"})"), Reply(true, "null"));
  // An empty path is a value of its own: the metadata shows logo_path as "", while core_icon_path,
  // which is not set here, shows null.
  ASSERT_EQ(c.call("set_logo_path", R"({"logoPath":""})"), Reply(true, "null"));
  // Drops what the two setup commands may have recorded, so the last check sees the export's
  // events alone.
  c.events.clear();
  auto r = c.call("export_current_session");
  ASSERT_TRUE(r.first) << r.second;
  const fs::path dir = downloads / "quenfold_ops_exports";
  const std::string stem = (dir / "session_1_1700000000000").string();
  auto csv = read_file(stem + ".csv");
  auto json_text = read_file(stem + ".json");
  auto meta = read_file(stem + "_meta.json");
  {
    auto conn = ops_store::open_store(c.ops.store_path);
    // The expected text comes from the store's own export functions, so this pins that the files
    // hold their output unchanged, not what the format looks like.
    EXPECT_EQ(csv, *ops_store::export_session_packets_csv(*conn, 1));
    EXPECT_EQ(json_text, *ops_store::export_session_json(*conn, 1));
  }
  EXPECT_NE(csv.find("Lab A"), std::string::npos);
  // Compared byte for byte: keys sorted, two-space indent, device ids as string keys and no
  // newline at the end.
  EXPECT_EQ(meta,
            "{\n"
            "  \"app_version\": \"0.1.0\",\n"
            "  \"config\": {\n"
            "    \"active_age_ms\": 3000,\n"
            "    \"core_icon_path\": null,\n"
            "    \"debug_ignore_quality_gate\": false,\n"
            "    \"idle_age_ms\": 3000,\n"
            "    \"logo_path\": \"\",\n"
            "    \"min_quality\": 60,\n"
            "    \"seq_restart_gap_ms\": 10000,\n"
            "    \"stale_age_ms\": 120000\n"
            "  },\n"
            "  \"device_aliases\": {\n"
            "    \"7\": \"Lab A\"\n"
            "  },\n"
            "  \"exported_at_ms\": 1700000000000,\n"
            "  \"session_id\": 1\n"
            "}");
  // Built with the JSON writer because the reply embeds whole file texts, whose quotes and
  // newlines have to be escaped the same way.
  std::string want;
  json::Writer w(want);
  w.begin_object();
  w.key("csv").string(csv);
  w.key("csv_path").string(stem + ".csv");
  w.key("export_dir").string(dir.string());
  w.key("json").string(json_text);
  w.key("json_path").string(stem + ".json");
  w.key("meta_path").string(stem + "_meta.json");
  w.key("session_id").i64(1);
  w.end_object();
  EXPECT_EQ(r.second, want);
  EXPECT_EQ(c.ops.runtime->read()->timeline.back().message,
            "exported session 1 to " + dir.string());
  EXPECT_EQ(c.event_names(), std::vector<std::string>{"alerts/raised"});
}

TEST(SessionExport, FolderFallbacksAndAnEmptySession) {
  LiveCommands c;
  const fs::path docs = c.dir.path / "docs";
  c.known = [&](KnownFolder f) {
    return f == KnownFolder::Documents ? std::optional<fs::path>(docs) : std::nullopt;
  };
  auto r = c.call("export_current_session");
  ASSERT_TRUE(r.first) << r.second;
  auto v = json::parse(r.second);
  EXPECT_EQ(v->find("export_dir")->as_string(), (docs / "quenfold_ops_exports").string());
  // The first newline is also the last character, so the CSV of a session without packets is its
  // header line alone.
  EXPECT_EQ(v->find("csv")->as_string().find('\n'), v->find("csv")->as_string().size() - 1);
  // The registered callback reads this member on each call, so replacing it takes effect without
  // registering the commands again.
  c.known = [](KnownFolder) { return std::optional<fs::path>(); };
  r = c.call("export_current_session");
  ASSERT_TRUE(r.first) << r.second;
  v = json::parse(r.second);
  EXPECT_EQ(v->find("export_dir")->as_string(), (c.dir.path / "quenfold_ops_exports").string());
  // A bare file name has no parent folder, so the current folder stands in for it.
  EXPECT_EQ(export_base_folder({}, "ops.sqlite"), fs::path("."));
}

TEST(SessionExport, AFailedJsonWriteKeepsTheCsv) {
  base::FakeClock clock(kT0);
  base::ScopedClock scoped(clock);
  LiveCommands c;
  const fs::path dir = c.dir.path / "quenfold_ops_exports";
  fs::create_directories(dir / "session_1_1700000000000.json");  // a folder in the file's place
  // The CSV is written first, then the JSON, whose name is taken by a folder; the system's error
  // text becomes the reply.
  auto r = c.call("export_current_session");
  EXPECT_EQ(r, Reply(false, "Is a directory"));
  EXPECT_TRUE(fs::is_regular_file(dir / "session_1_1700000000000.csv"));
  EXPECT_FALSE(fs::exists(dir / "session_1_1700000000000_meta.json"));
  // The timeline entry and the event belong to a finished export, so a failure part way leaves
  // neither.
  EXPECT_TRUE(c.ops.runtime->read()->timeline.empty());
  EXPECT_TRUE(c.events.events().empty());
}

}  // namespace
}  // namespace tzor::studio
