#include "firmware/firmware_source.hpp"

#include <gtest/gtest.h>

#include <tzor/base/hash.hpp>

#include "firmware_fixture.hpp"

namespace tzor::studio::firmware {
namespace {

using test::GitRepo;
using test::Image;
using test::read_file;
using test::sh;
using test::TempDir;
using test::write_file;

TEST(FirmwareSourceResolution, DefaultsChecksAndTexts) {
  struct Case {
    const char* name;
    FirmwareSourceConfig in;
    std::string error;  // empty: resolves
  };
  const std::vector<Case> cases = {
      {"blank type is git", {"  ", "u", " ", " ", ""}, ""},
      {"GIT is refused",
       {" GIT ", "u", "", "", ""},
       "unsupported firmware source type 'GIT'; expected 'git' or 'bitbucket_downloads'"},
      {"drive path",
       {"git", "u", "", "C:\\fw\\m.json", ""},
       "firmware manifest path must be relative to the firmware repo"},
      {"drive path, download area",
       {"bitbucket_downloads", "", "", "C:/fw", "https://h/m"},
       "firmware manifest path must be relative to the firmware repo"},
      {"unc path",
       {"git", "u", "", "\\\\server\\share", ""},
       "firmware manifest path must be relative to the firmware repo"},
      {"leading slash passes", {"git", "u", "", "/dist/m.json", ""}, ""},
      {"git without url", {"git", "", "", "", "https://h/m"}, "firmware repo URL is required"},
      {"download area without url",
       {"bitbucket_downloads", "", "", "", ""},
       "firmware manifest URL is required for Bitbucket Downloads source"},
      {"download area relative url",
       {"bitbucket_downloads", "", "", "", "dist/manifest.json"},
       "firmware manifest URL is invalid: "},
      {"git with any manifestUrl", {"git", "u", "", "", "dist/manifest.json"}, ""},
      {"option as url",
       {"git", "--upload-pack=x", "", "", ""},
       "firmware repo URL is invalid: --upload-pack=x"},
      {"option as branch",
       {"git", "u", "--upload-pack=touch pwned;git-upload-pack", "", ""},
       "firmware repo branch is invalid: --upload-pack=touch pwned;git-upload-pack"},
  };
  for (const auto& c : cases) {
    auto r = resolve_firmware_source(c.in);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_TRUE(r.error().starts_with(c.error)) << c.name << ": " << r.error();
    }
  }
  auto r = resolve_firmware_source({"", " u ", "", "dist\\core_eda\\fw.json", ""});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->sourceType, "git");
  EXPECT_EQ(r->repoUrl, "u");
  EXPECT_EQ(r->repoBranch, "main");
  EXPECT_EQ(r->manifestPath, "dist/core_eda/fw.json");
  EXPECT_EQ(resolve_firmware_source({"git", "u", "", "", ""})->manifestPath,
            "dist/core_eda/firmware_manifest.json");
}

TEST(FirmwareSourceResolution, BranchNamesByGitsRules) {
  for (const char* ok : {"main", "release/1.2", "feature-x", "a.b", "v1@x"})
    EXPECT_TRUE(is_valid_branch_name(ok)) << ok;
  for (const char* bad :
       {"-x", "a..b", "a@{1}", "a b", "a~1",  "a^",     "a:b",        "a?", "a*", "a[",    "a\\b",
        "/a", "a/",   "a//b",  ".a",  "a/.b", "a.lock", "a/b.lock/c", "a.", "@",  "a\x01", "a\x7f"})
    EXPECT_FALSE(is_valid_branch_name(bad)) << bad;
}

TEST(FirmwareHints, FirstMatchingRowWins) {
  struct Case {
    const char* raw;
    const char* starts;
  };
  const std::string h = "Could not act for addr. ";
  const std::vector<std::pair<std::string, std::string>> git = {
      {"Permission denied (publickey).", h + "SSH auth failed."},
      {"permission denied (publickey) ... Repository not found", h + "SSH auth failed."},
      {"ERROR: REPOSITORY NOT FOUND", h + "The repository was not found"},
      {"Host key verification failed.", h + "SSH host verification failed."},
      {"ssh: Could not resolve hostname x: Name or service not known",
       h + "The git host could not"},
      {"connect to host x port 22: Connection timed out", h + "Network connection"},
      {"fatal: not a git repository",
       "Could not act. The local firmware repo cache is invalid. "
       "Remove the cache and sync again. Raw error: fatal: not a git repository"},
      {"'ssh' is not recognized as an internal command", "Git could not start SSH"},
      {"something else", "Could not act. something else"},
  };
  for (const auto& [raw, starts] : git)
    EXPECT_TRUE(classify_git_error("act", raw, "addr").starts_with(starts))
        << raw << " -> " << classify_git_error("act", raw, "addr");
  const std::vector<std::pair<std::string, std::string>> http = {
      {"failed downloading u: HTTP 403 Forbidden", h + "The download endpoint rejected access."},
      {"failed downloading https://h/fw-4040.bin: HTTP 500", h + "The manifest or artifact URL"},
      {"Could not resolve host: x", h + "The host could not be resolved."},
      {"Operation timed out after 30000 ms", h + "The network request timed out."},
      {"other", "Could not act. other"},
  };
  for (const auto& [raw, starts] : http)
    EXPECT_TRUE(classify_http_error("act", raw, "addr").starts_with(starts))
        << raw << " -> " << classify_http_error("act", raw, "addr");
}

TEST(FirmwareNames, IdentifiersFileNamesAndOrder) {
  EXPECT_EQ(firmware_artifact_id("1.2.0", "9f8e7d"), "1.2.0_9f8e7d");
  EXPECT_EQ(firmware_artifact_id("a/b", "c"), firmware_artifact_id("a:b", "c"));
  EXPECT_EQ(sanitize_file_component(" \"*/:<>?\\|é"), "__________é");
  auto art = [](std::string path, std::optional<std::string> url) {
    FirmwareManifestArtifact a;
    a.version = "1/0";
    a.bin_path = std::move(path);
    a.bin_url = std::move(url);
    return a;
  };
  EXPECT_EQ(cache_file_name(art("dist/core_eda/core_fw.bin", "https://h/x.bin")), "core_fw.bin");
  EXPECT_EQ(cache_file_name(art("bins\\a.bin", std::nullopt)), "bins_a.bin");
  EXPECT_EQ(cache_file_name(art("dist/", std::nullopt)), "core_eda_1_0.bin");
  EXPECT_EQ(cache_file_name(art("x/..", "https://h/d/fw.bin")), "fw.bin");
  EXPECT_EQ(cache_file_name(art(".", std::nullopt)), "core_eda_1_0.bin");

  std::vector<FirmwareManifestArtifact> v(3);
  v[0].version = "1.1", v[0].published_at = "2024-01-01";
  v[1].version = "0.9", v[1].published_at = "2023-06-01", v[1].recommended = true;
  v[2].version = "1.2", v[2].published_at = "2024-01-01";
  sort_cache_order(v);
  EXPECT_EQ(v[0].version + v[1].version + v[2].version, "0.91.21.1");
}

TEST(FirmwareCredentials, PasswordsAreMaskedEverywhereInAText) {
  EXPECT_EQ(redact_url_credentials(
                "git clone https://user:tok@host/x.git failed: fatal: 'https://a:b@h' x"),
            "git clone https://user:***@host/x.git failed: fatal: 'https://a:***@h' x");
  EXPECT_EQ(redact_url_credentials("ssh://git@host/x and file:///p"),
            "ssh://git@host/x and file:///p");
}

TEST(FirmwareRepoPaths, StayInsideTheWorkingCopy) {
  TempDir t;
  const auto repo = t.path / "repo";
  write_file(repo / "dist/fw.bin", "x");
  write_file(t.path / "outside.bin", "y");
  fs::create_symlink(t.path / "outside.bin", repo / "link.bin");
  auto ok = resolve_repo_relative_path(repo, "dist/../dist/fw.bin");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, fs::canonical(repo / "dist/fw.bin"));
  struct Case {
    const char* rel;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"../outside.bin",
       "repo-relative path escapes the repo root: " + (repo / "../outside.bin").string()},
      {"link.bin", "repo-relative path escapes the repo root: " + (repo / "link.bin").string()},
      {"C:/x", "repo-relative path must not be absolute: C:/x"},
      {"missing.bin", "failed resolving repo path " + (repo / "missing.bin").string() + ": "},
  };
  for (const auto& c : cases) {
    auto r = resolve_repo_relative_path(repo, c.rel);
    ASSERT_FALSE(r) << c.rel;
    EXPECT_TRUE(r.error().starts_with(c.error)) << c.rel << ": " << r.error();
  }
  // A leading "/" joins to itself on Linux and then fails the inside check.
  auto abs = resolve_repo_relative_path(repo, (t.path / "outside.bin").string());
  ASSERT_FALSE(abs);
  EXPECT_TRUE(abs.error().starts_with("repo-relative path escapes the repo root")) << abs.error();
}

TEST(FirmwareTags, RemoteLines) {
  EXPECT_EQ(parse_remote_tag_line("abc\trefs/tags/v1 extra")->name, "v1");
  EXPECT_EQ(parse_remote_tag_line("abc refs/tags/")->name, "");
  EXPECT_FALSE(parse_remote_tag_line("abc refs/heads/main"));
  EXPECT_FALSE(parse_remote_tag_line("abc"));
  EXPECT_FALSE(parse_remote_tag_line("abc refs/tags"));
}

// A folder of fake programs put first on PATH for one scope.
struct FakePath {
  TempDir dir;
  std::string old = std::getenv("PATH") ? std::getenv("PATH") : "";
  explicit FakePath(bool keep_system = true) {
    ::setenv("PATH", (dir.path.string() + (keep_system ? ":" + old : "")).c_str(), 1);
  }
  ~FakePath() { ::setenv("PATH", old.c_str(), 1); }
  void script(const std::string& name, const std::string& body) {
    write_file(dir.path / name, "#!/bin/sh\n" + body + "\n");
    fs::permissions(dir.path / name, fs::perms::owner_all);
  }
};

TEST(FirmwareGitRunner, ExitCodesOutputsLimitAndMissingProgram) {
  TempDir app;
  auto deps = test::deps_for(app.path);
  {
    FakePath p;
    p.script(
        "git",
        "while [ \"$1\" = -c ]; do shift 2; done\n"
        "case \"$1\" in out) echo ' only out '; exit 128;; err) echo out; echo ' e ' >&2; exit 1;;"
        " none) exit 3;; sleep) sleep 30 & sleep 30;; esac; echo \"$PWD\"");
    EXPECT_EQ(run_git(deps, std::nullopt, {"out"}).error(), "git out failed: only out");
    EXPECT_EQ(run_git(deps, std::nullopt, {"err"}).error(), "git err failed: e");
    EXPECT_EQ(run_git(deps, std::nullopt, {"none", "a b"}).error(), "git none a b failed: ");
    EXPECT_EQ(*run_git(deps, app.path, {"pwd"}), app.path.string());
    deps.git_limit = std::chrono::milliseconds(300);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(run_git(deps, std::nullopt, {"sleep"}).error(), "git sleep timed out after 0.3 s");
    // The whole group went: the background sleeper no longer holds the pipes open.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  }
  FakePath empty(false);
  EXPECT_EQ(run_git(deps, std::nullopt, {"ls-remote", "--tags", "--refs"}, {"X"}).error(),
            "failed running git ls-remote --tags --refs X: No such file or directory (os error 2)");
}

// A source URL once reached git as its first free argument ("--upload-pack=..." ran a program)
// with every transport allowed ("ext::sh -c ..." ran one too).
TEST(FirmwareGitRunner, OnlyTheSourcesTransportsAndNoOptionFromASetting) {
  TempDir app;
  auto deps = test::deps_for(app.path);
  FakePath p;
  p.script("git", "for a in \"$@\"; do printf '[%s]' \"$a\"; done");
  EXPECT_EQ(*run_git(deps, std::nullopt, {"ls-remote", "--tags", "--refs"},
                     {"--upload-pack=touch /tmp/x"}),
            "[-c][protocol.allow=never][-c][protocol.https.allow=always][-c]"
            "[protocol.ssh.allow=always][-c][protocol.file.allow=always][ls-remote][--tags]"
            "[--refs][--][--upload-pack=touch /tmp/x]");
  EXPECT_EQ(*run_git(deps, std::nullopt, {"rev-parse", "HEAD"}),
            "[-c][protocol.allow=never][-c][protocol.https.allow=always][-c]"
            "[protocol.ssh.allow=always][-c][protocol.file.allow=always][rev-parse][HEAD]");
}

TEST(FirmwareGitRunner, TheRealGitRefusesATransportNoSourceUses) {
  TempDir app;
  auto deps = test::deps_for(app.path);
  auto r = run_git(deps, std::nullopt, {"ls-remote"},
                   {"ext::sh -c touch% " + (app.path / "ran").string()});
  if (!r && r.error().find("No such file") != std::string::npos)
    GTEST_SKIP() << "no git here: " << r.error();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("transport 'ext' not allowed"), std::string::npos) << r.error();
  EXPECT_FALSE(fs::exists(app.path / "ran"));
}

std::string bin(char c, std::size_t n) {
  return std::string(n, c);
}

struct GitLibrary {
  GitRepo repo;
  TempDir app;
  FirmwareDeps deps = test::deps_for(app.path);
  FirmwareLibraryPaths paths = *firmware_library_paths(app.path);
  Result<FirmwareLibraryStatus> sync(const std::string& url, const std::string& branch = "") {
    return firmware_sync_core_repo(deps, test::git_source(url, branch));
  }
  FirmwareLibraryIndex index() { return *load_firmware_index(paths.index_path); }
};

TEST(FirmwareGitSync, CloneFetchAndRecloneFromALocalBareRepository) {
  GitLibrary lib;
  lib.repo.publish({{"1.1", "abc", "dist/core_eda/a.bin", false, "2024-01-01", bin('a', 5000)},
                    {"1.2", "def", "dist/core_eda/b.bin", true, "2023-01-01", bin('b', 7000)}});
  auto s = lib.sync(lib.repo.url());
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->libraryState, "ready");
  EXPECT_EQ(s->recommendedArtifactId, "1.2_def");
  EXPECT_EQ(read_file(lib.paths.library_dir / "1.2_def/b.bin"), bin('b', 7000));
  auto idx = lib.index();
  EXPECT_EQ(idx.sync_history.at(0).commit, lib.repo.head());
  EXPECT_EQ(idx.artifacts.at(0).relative_bin_path, "library/1.2_def/b.bin");
  EXPECT_EQ(idx.artifacts.at(1).relative_dir, "library/1.1_abc");

  // A second push takes the fetch path.
  lib.repo.publish({{"1.3", "fff", "dist/core_eda/c.bin", true, "2025-01-01", bin('c', 10)}});
  const auto marker = lib.paths.repo_dir / ".git" / "keep-me";
  write_file(marker, "");
  s = lib.sync(lib.repo.url());
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_EQ(lib.index().sync_history.at(0).commit, lib.repo.head());
  EXPECT_EQ(s->artifactCount, 1u);

  // A changed address (a plain path now) deletes the working copy and clones again.
  s = lib.sync(lib.repo.origin.string());
  ASSERT_TRUE(s) << s.error();
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(lib.index().sync_history.size(), 3u);
}

TEST(FirmwareGitSync, ManifestChecksAreRecordedAndKeepTheCache) {
  GitLibrary lib;
  const Image good{"1.0", "abc", "dist/core_eda/a.bin", true, "2024", bin('a', 10)};
  lib.repo.publish({good});
  ASSERT_TRUE(lib.sync(lib.repo.url()));
  const std::string sha = base::sha256_hex(good.bytes);
  auto art = [&](std::string fields) {
    return R"({"target":"core_eda","channel":"production","published_at":"p",)" + fields + "}";
  };
  const std::string ok_rest = R"("bin_path":"dist/core_eda/a.bin","sha256":")" + sha + "\"";
  struct Case {
    const char* name;
    std::string manifest;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"schema 2", R"({"schema_version":2,"artifacts":[]})",
       "unsupported firmware manifest schema_version=2 (expected 1)"},
      {"none approved",
       R"({"schema_version":1,"artifacts":[{"target":"x","channel":"production","version":"1",)"
       R"("commit":"c","recommended":true,"published_at":"p","sha256":"s"}]})",
       "no approved core_eda production artifacts were found in the firmware manifest"},
      {"two recommended",
       R"({"schema_version":1,"artifacts":[)" +
           art(R"("version":"1","commit":"a","recommended":true,)" + ok_rest) + "," +
           art(R"("version":"2","commit":"b","recommended":true,)" + ok_rest) + "]}",
       "firmware manifest must contain exactly one recommended core_eda production artifact; "
       "found 2"},
      {"blank version",
       R"({"schema_version":1,"artifacts":[)" +
           art(R"("version":" ","commit":"a","recommended":true,)" + ok_rest) + "]}",
       "firmware manifest contains an artifact with an empty version"},
      {"blank commit",
       R"({"schema_version":1,"artifacts":[)" +
           art(R"("version":"1","commit":"","recommended":true,)" + ok_rest) + "]}",
       "firmware manifest artifact 1 is missing commit"},
      {"no image",
       R"({"schema_version":1,"artifacts":[)" +
           art(R"("version":"1","commit":"a","recommended":true,"bin_url":" ","sha256":")" + sha +
               "\"") +
           "]}",
       "firmware manifest artifact 1 is missing bin_path or bin_url"},
      {"short sha",
       R"({"schema_version":1,"artifacts":[)" +
           art(R"("version":"1","commit":"a","recommended":true,"bin_path":"x","sha256":"ab")") +
           "]}",
       "firmware manifest artifact 1 has an invalid sha256"},
      {"duplicate id",
       R"({"schema_version":1,"artifacts":[)" +
           art(R"("version":"a/b","commit":"c","recommended":true,)" + ok_rest) + "," +
           art(R"("version":"a:b","commit":"c","recommended":false,)" + ok_rest) + "]}",
       "duplicate firmware artifact id in manifest: a_b_c"},
      {"checksum",
       R"({"schema_version":1,"artifacts":[)" +
           art(R"("version":"1","commit":"a","recommended":true,"bin_path":"dist/core_eda/a.bin","sha256":")" +
               std::string(64, 'F') + "\"") +
           "]}",
       "checksum mismatch for 1 a: expected " + std::string(64, 'f') + ", got " + sha},
      {"escaping image",
       R"({"schema_version":1,"artifacts":[)" +
           art(R"("version":"1","commit":"a","recommended":true,"bin_path":"../../x","sha256":")" +
               sha + "\"") +
           "]}",
       "failed resolving repo path "},
  };
  for (const auto& c : cases) {
    lib.repo.publish({good}, c.manifest);
    auto r = lib.sync(lib.repo.url());
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().starts_with(c.error)) << c.name << ": " << r.error();
    auto idx = lib.index();
    EXPECT_EQ(idx.last_sync_status, "error");
    EXPECT_EQ(idx.sync_history.at(0).detail, r.error());
    EXPECT_FALSE(idx.sync_history.at(0).commit);
    EXPECT_EQ(idx.artifacts.size(), 1u) << c.name;
  }
  auto status = firmware_get_core_status(lib.deps);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->libraryState, "offline_cached");
  EXPECT_EQ(lib.index().sync_history.size(), 11u);
}

TEST(FirmwareGitSync, InjectionAndCredentialsNeverReachGitOrTheFiles) {
  GitLibrary lib;
  TempDir t;
  const auto pwned = t.path / "pwned";
  auto r = lib.sync(lib.repo.url(), "--upload-pack=touch " + pwned.string() + ";git-upload-pack");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("firmware repo branch is invalid: ")) << r.error();
  r = lib.sync("--upload-pack=touch " + pwned.string());
  ASSERT_FALSE(r);
  EXPECT_FALSE(fs::exists(pwned));
  EXPECT_FALSE(fs::exists(lib.paths.index_path));  // refused before the sync work

  r = lib.sync("https://user:s3cret-token@127.0.0.1:9/x.git");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().find("s3cret-token"), std::string::npos) << r.error();
  EXPECT_EQ(read_file(lib.paths.index_path).find("s3cret-token"), std::string::npos);
  auto v = firmware_validate_core_repo_source(
      lib.deps, test::git_source("https://user:s3cret-token@127.0.0.1:9/x.git"));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->repoUrl, "https://user:***@127.0.0.1:9/x.git");
}

TEST(FirmwareGitSync, BrokenIndexBlocksAndMissingRepoIsHintRowOne) {
  GitLibrary lib;
  auto r = lib.sync("file://" + (lib.repo.dir.path / "missing.git").string());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Could not clone firmware repo for file://")) << r.error();
  EXPECT_NE(r.error().find("SSH auth failed"), std::string::npos) << r.error();
  write_file(lib.paths.index_path, "{");
  r = lib.sync(lib.repo.url());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("failed parsing firmware index")) << r.error();
  EXPECT_EQ(read_file(lib.paths.index_path), "{");
}

TEST(FirmwareTagsAndValidation, GitRemotesThroughAFakeSsh) {
  GitRepo repo;
  repo.publish({{"1", "a", "dist/core_eda/a.bin", true, "p", "x"}});
  ASSERT_EQ(0, sh("cd '" + repo.work.string() +
                  "' && git tag v2.9 && git tag -a v2.10 -m m && "
                  "git push -q '" +
                  repo.origin.string() + "' --tags"));
  TempDir app;
  auto deps = test::deps_for(app.path);
  auto tags = firmware_list_core_repo_tags(deps, test::git_source(repo.url()));
  ASSERT_TRUE(tags) << tags.error();
  ASSERT_EQ(tags->size(), 2u);
  EXPECT_EQ((*tags)[0].name, "v2.9");
  EXPECT_EQ((*tags)[1].name, "v2.10");
  EXPECT_FALSE(fs::exists(app.path / "firmware"));  // neither command touches the library

  auto warn = firmware_validate_core_repo_source(deps, test::git_source(repo.url()));
  ASSERT_TRUE(warn);
  EXPECT_EQ(warn->status, "warning");
  EXPECT_EQ(warn->authMode, "non_ssh");

  // ssh without sshd: the script drops ssh's options and host and runs the command locally.
  TempDir scripts;
  auto script = [&](const std::string& name, const std::string& body) {
    write_file(scripts.path / name, "#!/bin/sh\n" + body + "\n");
    fs::permissions(scripts.path / name, fs::perms::owner_all);
    return (scripts.path / name).string();
  };
  const std::string local = script("ssh-local",
                                   "while [ $# -gt 1 ]; do case \"$1\" in -o|-p) shift 2;; -*) "
                                   "shift;; *) shift; break;; esac; done\n"
                                   "exec sh -c \"$*\"");
  const std::string ssh_url = "git@localhost:" + repo.origin.string();
  {
    test::ScopedEnv env("GIT_SSH_COMMAND", local);
    auto v = firmware_validate_core_repo_source(deps, test::git_source("  " + ssh_url));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->status, "ready") << v->detail;
    EXPECT_EQ(v->defaultBranch, "main");
    EXPECT_TRUE(v->isSshRemote);
  }
  // git follows every failed ssh with "Could not read from remote repository", which is the
  // first row of the hint table: whatever ssh printed, the hint is the SSH-auth one.
  struct Case {
    const char* text;
    const char* hint;
  };
  const std::vector<Case> cases = {
      {"Permission denied (publickey).", "SSH auth failed."},
      {"Host key verification failed.", "SSH auth failed."},
      {"ssh: Could not resolve hostname x: Name or service not known", "SSH auth failed."},
      {"connect to host x port 22: Connection timed out", "SSH auth failed."},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string s = script("ssh-fail" + std::to_string(n++),
                                 std::string("echo '") + c.text + "' >&2; exit 255");
    test::ScopedEnv env("GIT_SSH_COMMAND", s);
    auto v = firmware_validate_core_repo_source(deps, test::git_source("ssh://git@x/r.git"));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->status, "error");
    EXPECT_TRUE(v->detail.starts_with("Could not validate SSH access for ssh://git@x/r.git."))
        << v->detail;
    EXPECT_NE(v->detail.find(c.hint), std::string::npos) << v->detail;
  }
}

}  // namespace
}  // namespace tzor::studio::firmware
