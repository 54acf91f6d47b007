#include "firmware/firmware_http.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <tzor/base/hash.hpp>
#include <tzor/base/log.hpp>

#include "firmware_fixture.hpp"

namespace tzor::studio::firmware {
namespace {

using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

TEST(FirmwareDownloadRule, HttpsOrLoopbackOrTheSetting) {
  struct Case {
    const char* url;
    bool allow;
    DownloadUrlRule rule;
  };
  using enum DownloadUrlRule;
  const std::vector<Case> cases = {
      {"https://downloads.example.test/m.json", false, Https},
      {"http://127.0.0.1:8080/m.json", false, PlainHttp},
      {"http://127.3.4.5/m.json", false, PlainHttp},
      {"http://[::1]:80/m.json", false, PlainHttp},
      {"http://localhost/m.json", false, Refused},
      {"http://10.0.0.1/m.json", false, Refused},
      {"http://downloads.example.test/m.json", false, Refused},
      {"http://downloads.example.test/m.json", true, PlainHttp},
      {"ftp://127.0.0.1/m.json", true, Refused},
      {"file:///etc/passwd", true, Refused},
  };
  for (const auto& c : cases) EXPECT_EQ(download_url_rule(c.url, c.allow), c.rule) << c.url;
}

TEST(FirmwareUrls, NormalisedAndResolved) {
  EXPECT_EQ(*parse_absolute_url("http://h"), "http://h/");
  EXPECT_FALSE(parse_absolute_url("dist/manifest.json"));
  EXPECT_EQ(*resolve_url_reference("https://h/downloads/manifest.json", "fw.bin"),
            "https://h/downloads/fw.bin");
  EXPECT_EQ(*resolve_url_reference("https://h/downloads/manifest.json", "../fw.bin"),
            "https://h/fw.bin");
}

// The loopback server of tools-like test script, killed by its own pid at scope end.
struct Server {
  pid_t pid = -1;
  std::string port;
  Server(const fs::path& dir, const std::vector<std::string>& tls = {}) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      std::vector<std::string> args{"python3", TZOR_FIRMWARE_TEST_DIR "/fw_http_server.py",
                                    dir.string()};
      args.insert(args.end(), tls.begin(), tls.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp("python3", argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') port += c;
    ::close(fds[0]);
  }
  ~Server() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  std::string url(const std::string& scheme, const std::string& path) const {
    return scheme + "://127.0.0.1:" + port + path;
  }
};

TEST(FirmwareDownload, LoopbackHttpFaults) {
  TempDir dir;
  write_file(dir.path / "m.json", "{}");
  Server srv(dir.path);
  ASSERT_FALSE(srv.port.empty());
  {
    base::log::CaptureSink log(base::log::Level::Warn);
    EXPECT_EQ(*curl_firmware_http_get(srv.url("http", "/m.json")), "{}");
    EXPECT_EQ(log.count(base::log::Level::Warn,
                        "firmware download over plain http: " + srv.url("http", "/m.json")),
              1u);
  }
  EXPECT_EQ(*curl_firmware_http_get(srv.url("http", "/hops/10")), "end");
  struct Case {
    std::string path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"/status/404",
       "failed downloading " + srv.url("http", "/status/404") + ": HTTP 404 Not Found"},
      {"/status/401",
       "failed downloading " + srv.url("http", "/status/401") + ": HTTP 401 Unauthorized"},
      {"/hops/11", "failed downloading " + srv.url("http", "/hops/11") + ": too many redirects"},
      {"/short", "failed reading HTTP response " + srv.url("http", "/short") + ": "},
      {"/big",
       "failed reading HTTP response " + srv.url("http", "/big") + ": body exceeds 67108864 bytes"},
      {"/to/http%3A%2F%2Fdownloads.example.test%2Ffw.bin",
       "firmware download URL must use https: http://downloads.example.test/fw.bin"},
  };
  for (const auto& c : cases) {
    auto r = curl_firmware_http_get(srv.url("http", c.path));
    ASSERT_FALSE(r) << c.path;
    EXPECT_TRUE(r.error().starts_with(c.error)) << c.path << ": " << r.error();
  }
}

TEST(FirmwareDownload, HttpsWithALabCaAndNoDowngrade) {
  TempDir dir;
  const auto cert = dir.path / "cert.pem", key = dir.path / "key.pem";
  ASSERT_EQ(0, test::sh("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                        "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
                        key.string() + "' -out '" + cert.string() + "'"));
  write_file(dir.path / "m.json", "{}");
  Server srv(dir.path, {cert.string(), key.string()});
  ASSERT_FALSE(srv.port.empty());
  ScopedEnv ca("TZOR_FIRMWARE_CA_FILE", cert.string());
  EXPECT_EQ(*curl_firmware_http_get(srv.url("https", "/m.json")), "{}");
  auto down =
      curl_firmware_http_get(srv.url("https", "/to/http%3A%2F%2Fdownloads.example.test%2Fm.json"));
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error(),
            "firmware download URL must use https: http://downloads.example.test/m.json");
}

TEST(FirmwareDownloadSync, FailedAttemptKeepsSchemaAndCutsHistoryTo24) {
  TempDir app;
  const auto root = app.path / "firmware/core_eda";
  std::string history;
  for (int i = 0; i < 30; ++i)
    history += std::string(i ? "," : "") + R"({"atUnixS":)" + std::to_string(i) +
               R"(,"status":"success","detail":"d"})";
  write_file(root / "index.json", R"({"schema_version":7,"last_sync_status":"success",)"
                                  R"("sync_history":[)" +
                                      history + R"(],"artifacts":[]})");
  auto deps = test::deps_for(app.path);
  ASSERT_EQ(load_firmware_index(root / "index.json")->sync_history.size(), 30u);
  // Refused before any request leaves the machine.
  auto r =
      firmware_sync_core_repo(deps, test::download_source("http://downloads.example.test/m.json"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "firmware download URL must use https: http://downloads.example.test/m.json");
  auto idx = *load_firmware_index(root / "index.json");
  EXPECT_EQ(idx.schema_version, 7u);
  ASSERT_EQ(idx.sync_history.size(), 24u);
  EXPECT_EQ(idx.sync_history[0].detail, r.error());
  EXPECT_EQ(idx.sync_history[1].atUnixS, 0u);
  EXPECT_EQ(idx.sync_history[23].atUnixS, 22u);
  {
    ScopedEnv allow("TZOR_FIRMWARE_ALLOW_HTTP", "1");
    EXPECT_EQ(
        download_url_rule("http://downloads.example.test/m.json", firmware_allow_http_setting()),
        DownloadUrlRule::PlainHttp);
  }
  EXPECT_FALSE(firmware_allow_http_setting());
}

TEST(FirmwareDownloadSync, ImagesFromBinUrlOrResolvedBinPath) {
  TempDir dir, app;
  const std::string a(3000, 'a'), b(4000, 'b');
  write_file(dir.path / "downloads/a.bin", a);
  write_file(dir.path / "b.bin", b);
  Server srv(dir.path);
  ASSERT_FALSE(srv.port.empty());
  const std::string manifest =
      R"({"schema_version":1,"artifacts":[)"
      R"({"target":"core_eda","channel":"production","version":"1","commit":"c1","recommended":true,)"
      R"("published_at":"p","tag":"v1","bin_path":"a.bin","sha256":")" +
      base::sha256_hex(a) +
      R"("},)"
      R"({"target":"core_eda","channel":"production","version":"2","commit":"c2","recommended":false,)"
      R"("published_at":"p","bin_path":"x/..","bin_url":")" +
      srv.url("http", "/b.bin") + R"(","sha256":")" + base::sha256_hex(b) + R"("}]})";
  write_file(dir.path / "downloads/manifest.json", manifest);
  auto deps = test::deps_for(app.path);
  const auto source = test::download_source(srv.url("http", "/downloads/manifest.json"));
  auto s = firmware_sync_core_repo(deps, source);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->libraryState, "ready");
  const auto lib = app.path / "firmware/core_eda/library";
  EXPECT_EQ(read_file(lib / "1_c1/a.bin"), a);
  EXPECT_EQ(read_file(lib / "2_c2/b.bin"), b);  // "x/.." counts as blank
  EXPECT_EQ(s->syncHistory.at(0).commit, "c1");

  auto tags = firmware_list_core_repo_tags(deps, source);
  ASSERT_TRUE(tags);
  ASSERT_EQ(tags->size(), 2u);
  EXPECT_EQ((*tags)[0].name, "v1");
  EXPECT_EQ((*tags)[1].name, "2");
  auto v = firmware_validate_core_repo_source(deps, source);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->status, "ready");

  const auto missing = test::download_source(srv.url("http", "/downloads/none.json"));
  auto bad = firmware_sync_core_repo(deps, missing);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "failed downloading " + srv.url("http", "/downloads/none.json") +
                             ": HTTP 404 Not Found");
  auto nv = firmware_validate_core_repo_source(deps, missing);
  ASSERT_TRUE(nv);
  EXPECT_EQ(nv->status, "error");
  EXPECT_NE(nv->detail.find("The manifest or artifact URL was not found."), std::string::npos);
  auto nt = firmware_list_core_repo_tags(deps, missing);
  ASSERT_FALSE(nt);
  EXPECT_TRUE(nt.error().starts_with("Could not list available firmware tags for ")) << nt.error();
  EXPECT_EQ(firmware_get_core_status(deps)->libraryState, "offline_cached");
}

}  // namespace
}  // namespace tzor::studio::firmware
