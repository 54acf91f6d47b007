#include "firmware/firmware_source.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include <tzor/base/hash.hpp>
#include <tzor/base/log.hpp>
#include <tzor/base/paths.hpp>
#include <tzor/base/text.hpp>
#include <tzor/base/unicode.hpp>

#include "firmware/firmware_http.hpp"
#include "platform/http_client.hpp"

namespace tzor::studio::firmware {
namespace {

std::string trimmed(std::string_view s) {
  return std::string(base::trim(s));
}

std::string join_blank(const std::vector<std::string>& args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) out += ' ';
    out += args[i];
  }
  return out;
}

std::string seconds_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3g", static_cast<double>(ms) / 1000.0);
  return buf;
}

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

std::string backslashes_to_slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec)) && !ec;
}

std::string last_segment(std::string_view s) {
  const auto pos = s.rfind('/');
  return std::string(pos == std::string_view::npos ? s : s.substr(pos + 1));
}

template <class T>
Result<T> masked(Result<T> r) {
  if (!r) return std::unexpected(redact_url_credentials(r.error()));
  return r;
}

Result<FirmwareLibraryPaths> ready_paths(const FirmwareDeps& deps) {
  auto paths = firmware_library_paths(deps.app_data_dir ? deps.app_data_dir() : std::nullopt);
  if (!paths) return paths;
  if (auto r = ensure_firmware_library(*paths); !r) return std::unexpected(r.error());
  return paths;
}

}  // namespace

// Pure helpers.

bool is_windows_absolute(std::string_view p) {
  auto sep = [](char c) { return c == '/' || c == '\\'; };
  if (p.size() >= 3 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) &&
      p[1] == ':' && sep(p[2]))
    return true;
  return p.size() >= 2 && ((p[0] == '/' && p[1] == '/') || (p[0] == '\\' && p[1] == '\\'));
}

bool is_valid_branch_name(std::string_view name) {
  if (name.empty() || name == "@" || name.front() == '-') return false;
  if (name.front() == '/' || name.back() == '/' || name.back() == '.') return false;
  if (contains(name, "..") || contains(name, "@{") || contains(name, "//")) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f || c == ' ') return false;
    if (std::string_view("~^:?*[\\").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  }
  std::size_t start = 0;
  while (start <= name.size()) {
    const auto end = std::min(name.find('/', start), name.size());
    const auto part = name.substr(start, end - start);
    if (part.starts_with('.') || part.ends_with(".lock")) return false;
    start = end + 1;
  }
  return true;
}

Result<FirmwareSourceConfig> resolve_firmware_source(const FirmwareSourceConfig& source) {
  FirmwareSourceConfig r;
  r.sourceType = trimmed(source.sourceType);
  if (r.sourceType.empty()) r.sourceType = "git";
  r.repoUrl = trimmed(source.repoUrl);
  r.repoBranch = trimmed(source.repoBranch);
  if (r.repoBranch.empty()) r.repoBranch = "main";
  r.manifestPath = trimmed(source.manifestPath);
  r.manifestPath = r.manifestPath.empty() ? std::string(kDefaultManifestPath)
                                          : backslashes_to_slashes(std::move(r.manifestPath));
  r.manifestUrl = trimmed(source.manifestUrl);
  if (is_windows_absolute(r.manifestPath))
    return std::unexpected(
        std::string("firmware manifest path must be relative to the firmware repo"));
  if (r.sourceType == "git") {
    if (r.repoUrl.empty()) return std::unexpected(std::string("firmware repo URL is required"));
    // Both reach git as positional arguments: an option there would be obeyed.
    if (r.repoUrl.front() == '-')
      return std::unexpected("firmware repo URL is invalid: " + r.repoUrl);
    if (!is_valid_branch_name(r.repoBranch))
      return std::unexpected("firmware repo branch is invalid: " + r.repoBranch);
    return r;
  }
  if (r.sourceType == "bitbucket_downloads") {
    if (r.manifestUrl.empty())
      return std::unexpected(
          std::string("firmware manifest URL is required for Bitbucket Downloads source"));
    // Said as what it is, not as an invalid URL: the parser lives in the HTTP module too.
    if (auto why = unavailable_http_client())
      return std::unexpected("failed creating HTTP client: " + *why);
    if (auto u = parse_absolute_url(r.manifestUrl); !u)
      return std::unexpected("firmware manifest URL is invalid: " + u.error());
    return r;
  }
  return std::unexpected("unsupported firmware source type '" + r.sourceType +
                         "'; expected 'git' or 'bitbucket_downloads'");
}

bool is_approved_core_artifact(const FirmwareManifestArtifact& a) {
  return a.target == "core_eda" && a.channel == "production";
}

std::string sanitize_file_component(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (std::string_view(" \"*/:<>?\\|").find(c) != std::string_view::npos) c = '_';
  return out;
}

std::string firmware_artifact_id(std::string_view version, std::string_view commit) {
  return sanitize_file_component(version) + "_" + sanitize_file_component(commit);
}

std::string cache_file_name(const FirmwareManifestArtifact& a) {
  // "." or ".." would name a folder, not a file in the artifact's folder.
  auto usable = [](const std::string& part) -> std::optional<std::string> {
    if (base::trim(part).empty()) return std::nullopt;
    std::string name = sanitize_file_component(part);
    if (name == "." || name == "..") return std::nullopt;
    return name;
  };
  if (auto n = usable(last_segment(a.bin_path))) return *n;
  if (a.bin_url)
    if (auto n = usable(last_segment(*a.bin_url))) return *n;
  return "core_eda_" + sanitize_file_component(a.version) + ".bin";
}

void sort_cache_order(std::vector<FirmwareManifestArtifact>& v) {
  std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
    if (a.recommended != b.recommended) return a.recommended;
    if (a.published_at != b.published_at) return a.published_at > b.published_at;
    return a.version > b.version;
  });
}

std::string classify_git_error(std::string_view action, std::string_view raw,
                               std::string_view address) {
  const std::string low = base::lower_ascii(raw);
  auto any = [&](std::initializer_list<std::string_view> ns) {
    return std::any_of(ns.begin(), ns.end(), [&](auto n) { return contains(low, n); });
  };
  const std::string head =
      "Could not " + std::string(action) + " for " + std::string(address) + ". ";
  if (any({"permission denied (publickey)", "permission denied (publickey,password)",
           "could not read from remote repository"}))
    return head +
           "SSH auth failed. Load a permitted SSH key into your agent and verify access with "
           "`ssh -T <git-host>`.";
  if (any({"repository not found"}))
    return head + "The repository was not found or your SSH key does not have access.";
  if (any({"host key verification failed"}))
    return head +
           "SSH host verification failed. Add the git host to known_hosts on this machine first.";
  if (any({"could not resolve hostname", "name or service not known", "no such host"}))
    return head + "The git host could not be resolved. Check the hostname and network connection.";
  if (any({"connection timed out", "operation timed out", "failed to connect"}))
    return head + "Network connection to the git host timed out.";
  if (any({"not a git repository"}))
    return "Could not " + std::string(action) +
           ". The local firmware repo cache is invalid. Remove the cache and sync again. Raw "
           "error: " +
           std::string(raw);
  if (contains(low, "ssh") && contains(low, "not recognized"))
    return "Git could not start SSH on this machine. Install OpenSSH/Git SSH support and ensure "
           "it is on PATH.";
  return "Could not " + std::string(action) + ". " + std::string(raw);
}

std::string classify_http_error(std::string_view action, std::string_view raw,
                                std::string_view address) {
  const std::string low = base::lower_ascii(raw);
  auto any = [&](std::initializer_list<std::string_view> ns) {
    return std::any_of(ns.begin(), ns.end(), [&](auto n) { return contains(low, n); });
  };
  const std::string head =
      "Could not " + std::string(action) + " for " + std::string(address) + ". ";
  if (any({"401", "403", "forbidden", "unauthorized"}))
    return head +
           "The download endpoint rejected access. Check Bitbucket Downloads permissions or "
           "publish a readable manifest URL.";
  if (any({"404"})) return head + "The manifest or artifact URL was not found.";
  if (any({"dns", "resolve", "no such host"}))
    return head + "The host could not be resolved. Check the URL and network connection.";
  if (any({"timed out"})) return head + "The network request timed out.";
  return "Could not " + std::string(action) + ". " + std::string(raw);
}

std::string redact_url_credentials(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const auto scheme_end = text.find("://", pos);
    if (scheme_end == std::string_view::npos) break;
    const auto auth_start = scheme_end + 3;
    auto auth_end = text.find_first_of("/?# \t\r\n\"'`", auth_start);
    if (auth_end == std::string_view::npos) auth_end = text.size();
    const auto authority = text.substr(auth_start, auth_end - auth_start);
    const auto at = authority.rfind('@');
    out.append(text.substr(pos, auth_start - pos));
    if (at != std::string_view::npos) {
      const auto userinfo = authority.substr(0, at);
      const auto colon = userinfo.find(':');
      if (colon != std::string_view::npos) {
        out.append(userinfo.substr(0, colon + 1));
        out.append("***");
        out.append(authority.substr(at));
      } else {
        out.append(authority);
      }
    } else {
      out.append(authority);
    }
    pos = auth_end;
  }
  out.append(text.substr(pos));
  return out;
}

std::optional<FirmwareRepoTag> parse_remote_tag_line(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
  };
  while (i < line.size() && fields.size() < 2) {
    while (i < line.size() && blank(line[i])) ++i;
    const auto start = i;
    while (i < line.size() && !blank(line[i])) ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  if (fields.size() < 2) return std::nullopt;
  const auto ref = fields[1];
  if (ref.size() < 10 || !ref.starts_with("refs/tags/")) return std::nullopt;
  return FirmwareRepoTag{std::string(ref.substr(10)), std::string(fields[0])};
}

Result<fs::path> resolve_repo_relative_path(const fs::path& repo_dir, std::string_view rel) {
  if (is_windows_absolute(rel))
    return std::unexpected("repo-relative path must not be absolute: " + std::string(rel));
  const fs::path joined = repo_dir / fs::path(std::string(rel));
  std::error_code ec;
  const fs::path root = fs::canonical(repo_dir, ec);
  if (ec)
    return std::unexpected("failed resolving repo dir " + path_text(repo_dir) + ": " +
                           os_error_text(ec));
  // Links are resolved first, so neither ".." nor a link can lead out of the working copy.
  const fs::path target = fs::canonical(joined, ec);
  if (ec)
    return std::unexpected("failed resolving repo path " + path_text(joined) + ": " +
                           os_error_text(ec));
  auto r = root.begin();
  auto t = target.begin();
  for (; r != root.end(); ++r, ++t)
    if (t == target.end() || *r != *t)
      return std::unexpected("repo-relative path escapes the repo root: " + path_text(joined));
  return target;
}

// Git.

Result<std::string> run_git(const FirmwareDeps& deps, const std::optional<fs::path>& cwd,
                            const std::vector<std::string>& args,
                            const std::vector<std::string>& positionals) {
  // Only the transports the firmware sources use; a URL cannot pick another (ext::, fd::), and
  // what comes from a setting goes after "--", so it is never read as an option.
  std::vector<std::string> argv{"git",
                                "-c",
                                "protocol.allow=never",
                                "-c",
                                "protocol.https.allow=always",
                                "-c",
                                "protocol.ssh.allow=always",
                                "-c",
                                "protocol.file.allow=always"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> shown = args;
  if (!positionals.empty()) {
    argv.push_back("--");
    argv.insert(argv.end(), positionals.begin(), positionals.end());
    shown.insert(shown.end(), positionals.begin(), positionals.end());
  }
  const std::string joined = join_blank(shown);
  auto r = deps.run_program(argv, cwd, deps.git_limit);
  if (!r) return std::unexpected("failed running git " + joined + ": " + r.error());
  if (r->timed_out)
    return std::unexpected("git " + joined + " timed out after " + seconds_text(deps.git_limit) +
                           " s");
  if (!r->exit_code || *r->exit_code != 0) {
    std::string text = trimmed(base::lossy_utf8(r->err));
    if (text.empty()) text = trimmed(base::lossy_utf8(r->out));
    return std::unexpected("git " + joined + " failed: " + text);
  }
  return trimmed(base::lossy_utf8(r->out));
}

// Manifest.

Result<FirmwareManifestFile> parse_firmware_manifest_document(std::string_view bytes) {
  auto r = json::read<FirmwareManifestFile>(bytes);
  if (!r) return std::unexpected(r.error().text());
  return std::move(*r);
}

std::string manifest_commit_label(const FirmwareManifestFile& m) {
  for (const auto& a : m.artifacts)
    if (a.recommended) return a.commit;
  if (!m.artifacts.empty()) return m.artifacts.front().commit;
  return "manifest";
}

namespace {

Result<std::pair<FirmwareManifestFile, std::string>> parse_firmware_manifest(
    const FirmwareDeps& deps, const std::string& manifest_url) {
  auto url = parse_absolute_url(manifest_url);
  if (!url) return std::unexpected("firmware manifest URL is invalid: " + url.error());
  auto body = deps.http_get(*url);
  if (!body) return std::unexpected(body.error());
  auto m = parse_firmware_manifest_document(*body);
  if (!m) return std::unexpected("failed parsing firmware manifest " + *url + ": " + m.error());
  std::string label = manifest_commit_label(*m);
  return std::pair{std::move(*m), std::move(label)};
}

Done update_working_copy(const FirmwareDeps& deps, const FirmwareLibraryPaths& paths,
                         const FirmwareSourceConfig& src) {
  const fs::path& repo = paths.repo_dir;
  if (path_exists(repo / ".git")) {
    auto origin = run_git(deps, repo, {"remote", "get-url", "origin"});
    const bool same = origin && !trimmed(*origin).empty() && trimmed(*origin) == src.repoUrl;
    if (!same && path_exists(repo)) {
      std::error_code ec;
      fs::remove_all(repo, ec);
      if (ec)
        return std::unexpected("failed removing internal directory " + path_text(repo) + ": " +
                               os_error_text(ec));
    }
  }
  if (!path_exists(repo / ".git")) {
    const fs::path parent = repo.parent_path();
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec)
      return std::unexpected("failed creating repo parent " + path_text(parent) + ": " +
                             os_error_text(ec));
    const std::string repo_text = repo.native();
    if (base::lossy_utf8(repo_text) != repo_text)
      return std::unexpected("repo path is not valid UTF-8: " + path_text(repo));
    auto c = run_git(deps, parent, {"clone", "--depth", "1", "--branch", src.repoBranch},
                     {src.repoUrl, repo_text});
    if (!c)
      return std::unexpected(classify_git_error("clone firmware repo", c.error(), src.repoUrl));
    return {};
  }
  if (auto f = run_git(deps, repo, {"fetch", "--depth", "1"}, {"origin", src.repoBranch}); !f)
    return std::unexpected(classify_git_error("fetch firmware repo", f.error(), src.repoUrl));
  if (auto c = run_git(deps, repo, {"checkout", "--force", "FETCH_HEAD"}); !c)
    return std::unexpected("Git fetched the remote, but checkout failed for branch '" +
                           src.repoBranch + "': " + c.error());
  return {};
}

Done check_manifest(const FirmwareManifestFile& m,
                    std::vector<FirmwareManifestArtifact>& approved) {
  if (m.schema_version != 1)
    return std::unexpected("unsupported firmware manifest schema_version=" +
                           std::to_string(m.schema_version) + " (expected 1)");
  for (const auto& a : m.artifacts)
    if (is_approved_core_artifact(a)) approved.push_back(a);
  if (approved.empty())
    return std::unexpected(std::string(
        "no approved core_eda production artifacts were found in the firmware manifest"));
  const auto recommended =
      std::count_if(approved.begin(), approved.end(), [](const auto& a) { return a.recommended; });
  if (recommended != 1)
    return std::unexpected(
        "firmware manifest must contain exactly one recommended core_eda production artifact; "
        "found " +
        std::to_string(recommended));
  std::vector<std::string> ids;
  for (const auto& a : approved) {
    if (base::trim(a.version).empty())
      return std::unexpected(
          std::string("firmware manifest contains an artifact with an empty version"));
    if (base::trim(a.commit).empty())
      return std::unexpected("firmware manifest artifact " + a.version + " is missing commit");
    if (base::trim(a.bin_path).empty() && (!a.bin_url || base::trim(*a.bin_url).empty()))
      return std::unexpected("firmware manifest artifact " + a.version +
                             " is missing bin_path or bin_url");
    if (base::trim(a.sha256).size() != 64)
      return std::unexpected("firmware manifest artifact " + a.version + " has an invalid sha256");
    std::string id = firmware_artifact_id(a.version, a.commit);
    if (std::find(ids.begin(), ids.end(), id) != ids.end())
      return std::unexpected("duplicate firmware artifact id in manifest: " + id);
    ids.push_back(std::move(id));
  }
  return {};
}

Result<std::string> fetch_image(const FirmwareDeps& deps, const FirmwareLibraryPaths& paths,
                                const FirmwareSourceConfig& src,
                                const FirmwareManifestArtifact& a) {
  if (src.sourceType != "bitbucket_downloads") {
    auto p = resolve_repo_relative_path(paths.repo_dir, backslashes_to_slashes(a.bin_path));
    if (!p) return std::unexpected(p.error());
    auto bytes = read_file_bytes(*p);
    if (!bytes)
      return std::unexpected("failed reading source firmware " + path_text(*p) + ": " +
                             bytes.error());
    return bytes;
  }
  std::string url;
  if (a.bin_url && !base::trim(*a.bin_url).empty()) {
    auto u = parse_absolute_url(trimmed(*a.bin_url));
    if (!u) return std::unexpected("firmware bin URL is invalid: " + u.error());
    url = std::move(*u);
  } else {
    auto base_url = parse_absolute_url(src.manifestUrl);
    if (!base_url) return std::unexpected("firmware manifest URL is invalid: " + base_url.error());
    auto u = resolve_url_reference(*base_url, a.bin_path);
    if (!u) return std::unexpected("failed resolving bin_path against manifest URL: " + u.error());
    url = std::move(*u);
  }
  return deps.http_get(url);
}

}  // namespace

Result<FirmwareSyncOutcome> sync_firmware_repo(const FirmwareDeps& deps,
                                               const FirmwareLibraryPaths& paths,
                                               const FirmwareSourceConfig& src) {
  FirmwareManifestFile manifest;
  FirmwareSyncOutcome outcome;
  if (src.sourceType == "bitbucket_downloads") {
    auto m = parse_firmware_manifest(deps, src.manifestUrl);
    if (!m) return std::unexpected(m.error());
    manifest = std::move(m->first);
    outcome.commit = std::move(m->second);
  } else {
    if (auto u = update_working_copy(deps, paths, src); !u) return std::unexpected(u.error());
    auto head = run_git(deps, paths.repo_dir, {"rev-parse", "HEAD"});
    if (!head) return std::unexpected(head.error());
    outcome.commit = trimmed(*head);
    auto mp = resolve_repo_relative_path(paths.repo_dir, src.manifestPath);
    if (!mp) return std::unexpected(mp.error());
    auto bytes = read_file_bytes(*mp);
    if (!bytes)
      return std::unexpected("failed reading firmware manifest " + path_text(*mp) + ": " +
                             bytes.error());
    auto m = parse_firmware_manifest_document(*bytes);
    if (!m)
      return std::unexpected("failed parsing firmware manifest " + path_text(*mp) + ": " +
                             m.error());
    manifest = std::move(*m);
  }

  std::vector<FirmwareManifestArtifact> approved;
  if (auto c = check_manifest(manifest, approved); !c) return std::unexpected(c.error());
  sort_cache_order(approved);

  for (const auto& a : approved) {
    auto bytes = fetch_image(deps, paths, src, a);
    if (!bytes) return std::unexpected(bytes.error());
    // The digest is checked before anything is written: an image that does not match its
    // manifest never reaches the cache.
    const std::string expected = base::lower_ascii(base::trim(a.sha256));
    const std::string actual = base::sha256_hex(*bytes);
    if (actual != expected)
      return std::unexpected("checksum mismatch for " + a.version + " " + a.commit + ": expected " +
                             expected + ", got " + actual);
    const std::string id = firmware_artifact_id(a.version, a.commit);
    const fs::path dir = paths.library_dir / id;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
      return std::unexpected("failed creating cache directory " + path_text(dir) + ": " +
                             os_error_text(ec));
    const std::string name = cache_file_name(a);
    if (auto w = write_target_file(dir / name, *bytes, true); !w) return std::unexpected(w.error());
    StoredArtifactRecord rec;
    rec.artifact_id = id;
    rec.target = a.target;
    rec.channel = a.channel;
    rec.version = a.version;
    rec.recommended = a.recommended;
    rec.published_at = a.published_at;
    rec.commit = a.commit;
    rec.sha256 = expected;
    rec.relative_dir = "library/" + id;
    rec.relative_bin_path = rec.relative_dir + "/" + name;
    rec.synced_at_unix_s = now_unix_s();
    outcome.artifacts.push_back(std::move(rec));
  }
  return outcome;
}

// Commands.

Result<FirmwareLibraryStatus> firmware_get_core_status(const FirmwareDeps& deps) {
  std::lock_guard lock(*deps.lock);
  auto paths = ready_paths(deps);
  if (!paths) return std::unexpected(paths.error());
  auto index = load_firmware_index(paths->index_path);
  if (!index) return std::unexpected(index.error());
  return masked(load_firmware_library(*paths, *index));
}

Result<FirmwareLibraryStatus> firmware_sync_core_repo(const FirmwareDeps& deps,
                                                      const FirmwareSourceConfig& source) {
  std::lock_guard lock(*deps.lock);
  auto paths = ready_paths(deps);
  if (!paths) return std::unexpected(paths.error());
  auto src = resolve_firmware_source(source);
  if (!src) return masked<FirmwareLibraryStatus>(std::unexpected(src.error()));
  auto index = load_firmware_index(paths->index_path);
  if (!index) return std::unexpected(index.error());
  auto outcome = sync_firmware_repo(deps, *paths, *src);
  const std::uint64_t now = now_unix_s();
  FirmwareSyncRecord rec;
  rec.atUnixS = now;
  rec.repoUrl = redact_url_credentials(src->repoUrl);
  rec.repoBranch = src->repoBranch;
  if (!outcome) {
    const std::string e = redact_url_credentials(outcome.error());
    index->last_sync_status = "error";
    index->last_sync_error = e;
    index->last_sync_at_unix_s = now;
    rec.status = "error";
    rec.detail = e;
  } else {
    index->schema_version = 1;
    index->last_sync_status = "success";
    index->last_sync_error.reset();
    index->last_sync_at_unix_s = now;
    index->artifacts = std::move(outcome->artifacts);
    rec.status = "success";
    rec.detail =
        "synced " + std::to_string(index->artifacts.size()) + " approved core firmware artifacts";
    rec.commit = outcome->commit;
  }
  index->sync_history.insert(index->sync_history.begin(), std::move(rec));
  if (index->sync_history.size() > kSyncHistoryLimit) index->sync_history.resize(kSyncHistoryLimit);
  if (auto w = write_firmware_index(paths->index_path, *index); !w)
    return masked<FirmwareLibraryStatus>(std::unexpected(w.error()));
  if (!outcome) return std::unexpected(*index->last_sync_error);
  return masked(load_firmware_library(*paths, *index));
}

Result<std::vector<FirmwareRepoTag>> firmware_list_core_repo_tags(
    const FirmwareDeps& deps, const FirmwareSourceConfig& source) {
  std::lock_guard lock(*deps.lock);
  auto src = resolve_firmware_source(source);
  if (!src) return masked<std::vector<FirmwareRepoTag>>(std::unexpected(src.error()));
  std::vector<FirmwareRepoTag> tags;
  auto by_name_desc = [](const FirmwareRepoTag& a, const FirmwareRepoTag& b) {
    return a.name > b.name;
  };
  if (src->sourceType == "bitbucket_downloads") {
    auto m = parse_firmware_manifest(deps, src->manifestUrl);
    if (!m)
      return masked<std::vector<FirmwareRepoTag>>(std::unexpected(
          classify_http_error("list available firmware tags", m.error(), src->manifestUrl)));
    for (const auto& a : m->first.artifacts)
      if (is_approved_core_artifact(a)) tags.push_back({a.tag ? *a.tag : a.version, a.commit});
    std::stable_sort(tags.begin(), tags.end(), by_name_desc);
    std::vector<FirmwareRepoTag> kept;
    for (auto& t : tags)
      if (kept.empty() || kept.back().name != t.name || kept.back().commit != t.commit)
        kept.push_back(std::move(t));
    return kept;
  }
  auto out = run_git(deps, std::nullopt, {"ls-remote", "--tags", "--refs"}, {src->repoUrl});
  if (!out)
    return masked<std::vector<FirmwareRepoTag>>(
        std::unexpected(classify_git_error("list remote tags", out.error(), src->repoUrl)));
  std::string_view rest(*out);
  while (!rest.empty()) {
    const auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto t = parse_remote_tag_line(line)) tags.push_back(std::move(*t));
  }
  std::stable_sort(tags.begin(), tags.end(), by_name_desc);
  return tags;
}

Result<FirmwareSourceValidation> firmware_validate_core_repo_source(
    const FirmwareDeps& deps, const FirmwareSourceConfig& source) {
  std::lock_guard lock(*deps.lock);
  auto src = resolve_firmware_source(source);
  if (!src) return masked<FirmwareSourceValidation>(std::unexpected(src.error()));
  FirmwareSourceValidation v;
  v.checkedAtUnixS = now_unix_s();
  if (src->sourceType == "bitbucket_downloads") {
    v.repoUrl = redact_url_credentials(src->manifestUrl);
    v.authMode = "https";
    auto url = parse_absolute_url(src->manifestUrl);
    if (!url)
      return masked<FirmwareSourceValidation>(
          std::unexpected("firmware manifest URL is invalid: " + url.error()));
    if (auto body = deps.http_get(*url); body) {
      v.status = "ready";
      v.detail = "Bitbucket Downloads manifest is reachable over HTTPS.";
    } else {
      v.status = "error";
      v.detail = redact_url_credentials(
          classify_http_error("validate manifest access", body.error(), src->manifestUrl));
    }
    return v;
  }
  v.repoUrl = redact_url_credentials(src->repoUrl);
  const std::string low = base::lower_ascii(base::trim(src->repoUrl));
  if (!low.starts_with("git@") && !low.starts_with("ssh://")) {
    v.authMode = "non_ssh";
    v.status = "warning";
    v.detail =
        "Repo URL is not using SSH. Use an SSH remote like git@host:org/repo.git for key-based "
        "auth.";
    return v;
  }
  v.authMode = "ssh_agent";
  v.isSshRemote = true;
  auto out = run_git(deps, std::nullopt, {"ls-remote", "--symref"}, {src->repoUrl, "HEAD"});
  if (!out) {
    v.status = "error";
    v.detail = redact_url_credentials(
        classify_git_error("validate SSH access", out.error(), src->repoUrl));
    return v;
  }
  v.status = "ready";
  v.detail = "SSH remote is reachable and git auth succeeded.";
  std::string_view rest(*out);
  constexpr std::string_view kPrefix = "ref: refs/heads/";
  while (!rest.empty() && !v.defaultBranch) {
    const auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = base::trim(line);
    if (!line.starts_with(kPrefix)) continue;
    auto word = line.substr(kPrefix.size());
    const auto end = word.find_first_of(" \t");
    word = word.substr(0, end);
    if (!word.empty()) v.defaultBranch = std::string(word);
  }
  return v;
}

Result<FirmwareExportResult> firmware_export_core_to_folder(const FirmwareDeps& deps,
                                                            const FirmwareExportRequest& request) {
  std::lock_guard lock(*deps.lock);
  auto paths = firmware_library_paths(deps.app_data_dir ? deps.app_data_dir() : std::nullopt);
  if (!paths) return std::unexpected(paths.error());
  return masked(export_core_to_folder(*paths, request));
}

FirmwareDeps default_firmware_deps() {
  FirmwareDeps d;
  d.app_data_dir = [] { return base::application_data_dir(kAppIdentifier); };
  d.run_program = [](const std::vector<std::string>& argv, const std::optional<fs::path>& cwd,
                     std::chrono::milliseconds limit) {
    return base::run_program_in_session(argv, limit, base::SessionProgramOptions{cwd});
  };
  d.http_get = [](const std::string& url) { return curl_firmware_http_get(url); };
  return d;
}

}  // namespace tzor::studio::firmware
