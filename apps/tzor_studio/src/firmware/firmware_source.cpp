/*
 * Turns a user's source settings into a checked local cache of firmware images and serves the
 * commands built on it. A sync resolves the settings, obtains the manifest through the git or the
 * download functions, filters and checks it, then fetches, hashes and stores each approved image
 * before the index is rewritten. Errors travel as text in Result values, and the commands mask URL
 * passwords in texts that may quote a source address. The command bodies share one non-recursive
 * mutex from the deps, held for their whole run, so they must not call one another.
 */
#include "firmware/firmware_source.hpp"

#include <algorithm>
#include <mutex>

#include <tzor/base/hash.hpp>
#include <tzor/base/log.hpp>
#include <tzor/base/paths.hpp>
#include <tzor/base/text.hpp>
#include <tzor/base/unicode.hpp>

#include "firmware/firmware_http.hpp"
#include "firmware/firmware_source_kinds.hpp"
#include "platform/http_client.hpp"

namespace tzor::studio::firmware {
namespace {

// Text without a slash comes back whole; text ending in a slash gives an empty segment, which
// cache_file_name treats as unusable.
std::string last_segment(std::string_view s) {
  const auto pos = s.rfind('/');
  return std::string(pos == std::string_view::npos ? s : s.substr(pos + 1));
}

// Rewrites the error text alone; a success value passes through untouched. Callers that start from
// std::unexpected must spell out T, since it can't be deduced from the error.
template <class T>
Result<T> masked(Result<T> r) {
  if (!r) return std::unexpected(redact_url_credentials(r.error()));
  return r;
}

// An unset app_data_dir function counts as no folder, so both cases end in the error of
// firmware_library_paths. The library folders are ensured here, before a command reads or writes
// the index.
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
  // "C:/fw" matches, while "C:fw" doesn't because the third character must be a separator. In the
  // second form both leading characters must be the same kind of slash.
  if (p.size() >= 3 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) &&
      p[1] == ':' && sep(p[2]))
    return true;
  return p.size() >= 2 && ((p[0] == '/' && p[1] == '/') || (p[0] == '\\' && p[1] == '\\'));
}

bool is_valid_branch_name(std::string_view name) {
  if (name.empty() || name == "@" || name.front() == '-') return false;
  if (name.front() == '/' || name.back() == '/' || name.back() == '.') return false;
  if (contains(name, "..") || contains(name, "@{") || contains(name, "//")) return false;
  // The bytes are read as unsigned so that UTF-8 bytes from 0x80 up don't turn negative and fall
  // under the control-character test.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f || c == ' ') return false;
    if (std::string_view("~^:?*[\\").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  }
  // Checks each part between slashes: "feature/.tmp" fails on its second part and "a.lock/b" on
  // its first. For the last part find gives npos, min turns that into the name's size, and start
  // becomes size + 1, which ends the loop.
  std::size_t start = 0;
  while (start <= name.size()) {
    const auto end = std::min(name.find('/', start), name.size());
    const auto part = name.substr(start, end - start);
    if (part.starts_with('.') || part.ends_with(".lock")) return false;
    start = end + 1;
  }
  return true;
}

// Trims each field and fills the defaults before any check, so blank input behaves like missing
// input. Error texts can quote the address as typed, password included, so callers pass them
// through masked.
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
  // Runs before the source type is looked at, so a download source with a drive path in this field
  // is refused too. Backslashes are slashes by now: a leading double backslash arrives as "//".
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
    // Parsed only to validate it; the trimmed text itself is what the result carries on.
    if (auto u = parse_absolute_url(r.manifestUrl); !u)
      return std::unexpected("firmware manifest URL is invalid: " + u.error());
    return r;
  }
  return std::unexpected("unsupported firmware source type '" + r.sourceType +
                         "'; expected 'git' or 'bitbucket_downloads'");
}

// Exact, case-sensitive matches. During a sync the other artifacts are skipped without an error.
bool is_approved_core_artifact(const FirmwareManifestArtifact& a) {
  return a.target == "core_eda" && a.channel == "production";
}

// Replaces one byte with one byte, so different inputs can meet: "1:0" and "1?0" both become
// "1_0".
std::string sanitize_file_component(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (std::string_view(" \"*/:<>?\\|").find(c) != std::string_view::npos) c = '_';
  return out;
}

// Version "1.2.0" and commit "ab12" give "1.2.0_ab12". The id doubles as the cache folder name, so
// changing its form separates new syncs from folders already on disk.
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

// Dates are compared as plain bytes, so newest-first holds as long as the manifest writes them in
// one sortable form. The sync stores images in this order and the index keeps it.
void sort_cache_order(std::vector<FirmwareManifestArtifact>& v) {
  std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
    if (a.recommended != b.recommended) return a.recommended;
    if (a.published_at != b.published_at) return a.published_at > b.published_at;
    return a.version > b.version;
  });
}

// Copies the text piece by piece, so several addresses in one message are all handled. Masking
// twice is harmless: "u:***@host" comes out unchanged, which lets callers mask text that was
// masked before.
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

// Manifest.

Result<FirmwareManifestFile> parse_firmware_manifest_document(std::string_view bytes) {
  // Decides only whether the bytes read as a manifest document; the schema version and the
  // artifacts are judged later by check_manifest.
  auto r = json::read<FirmwareManifestFile>(bytes);
  if (!r) return std::unexpected(r.error().text());
  return std::move(*r);
}

// Looks at all artifacts, approved or not: the first recommended one gives its commit, else the
// first in the list, else the fixed word stands in for an empty manifest.
std::string manifest_commit_label(const FirmwareManifestFile& m) {
  for (const auto& a : m.artifacts)
    if (a.recommended) return a.commit;
  if (!m.artifacts.empty()) return m.artifacts.front().commit;
  return "manifest";
}

namespace {

// Appends to `approved`, so the caller must pass it empty, and must ignore its content on failure
// because it may already be filled.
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
  // Counted among approved artifacts only: a recommended entry of another target or channel
  // neither satisfies nor breaks the rule.
  const auto recommended =
      std::count_if(approved.begin(), approved.end(), [](const auto& a) { return a.recommended; });
  if (recommended != 1)
    return std::unexpected(
        "firmware manifest must contain exactly one recommended core_eda production artifact; "
        "found " +
        std::to_string(recommended));
  std::vector<std::string> ids;
  for (const auto& a : approved) {
    // The version comes first because the messages below name the artifact by it.
    if (base::trim(a.version).empty())
      return std::unexpected(
          std::string("firmware manifest contains an artifact with an empty version"));
    if (base::trim(a.commit).empty())
      return std::unexpected("firmware manifest artifact " + a.version + " is missing commit");
    if (base::trim(a.bin_path).empty() && (!a.bin_url || base::trim(*a.bin_url).empty()))
      return std::unexpected("firmware manifest artifact " + a.version +
                             " is missing bin_path or bin_url");
    // Only the trimmed length is tested here; 64 characters that aren't hex digits pass and then
    // fail the digest comparison during the sync.
    if (base::trim(a.sha256).size() != 64)
      return std::unexpected("firmware manifest artifact " + a.version + " has an invalid sha256");
    // Compares the sanitized ids, not the raw fields, because equal ids would share one cache
    // folder. Versions "1:0" and "1?0" with commit "ab" both give "1_0_ab" and are refused.
    std::string id = firmware_artifact_id(a.version, a.commit);
    if (std::find(ids.begin(), ids.end(), id) != ids.end())
      return std::unexpected("duplicate firmware artifact id in manifest: " + id);
    ids.push_back(std::move(id));
  }
  return {};
}

}  // namespace

// Expects settings from resolve_firmware_source: any type other than "bitbucket_downloads" takes
// the git way. The first failing artifact ends the run with an error and no records, though images
// stored before it stay on disk.
Result<FirmwareSyncOutcome> sync_firmware_repo(const FirmwareDeps& deps,
                                               const FirmwareLibraryPaths& paths,
                                               const FirmwareSourceConfig& src) {
  FirmwareManifestFile manifest;
  FirmwareSyncOutcome outcome;
  auto m = src.sourceType == "bitbucket_downloads" ? download_source_manifest(deps, src.manifestUrl)
                                                   : git_source_manifest(deps, paths, src);
  if (!m) return std::unexpected(m.error());
  manifest = std::move(m->first);
  outcome.commit = std::move(m->second);

  std::vector<FirmwareManifestArtifact> approved;
  if (auto c = check_manifest(manifest, approved); !c) return std::unexpected(c.error());
  sort_cache_order(approved);

  for (const auto& a : approved) {
    auto bytes = src.sourceType == "bitbucket_downloads" ? download_source_image(deps, src, a)
                                                         : git_source_image(paths, a);
    if (!bytes) return std::unexpected(bytes.error());
    // The digest is checked before anything is written: an image that does not match its
    // manifest never reaches the cache.
    const std::string expected = base::lower_ascii(base::trim(a.sha256));
    // The digests are compared as text, which is why the manifest's value is trimmed and
    // lower-cased first.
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
    // Overwriting is allowed because a repeated sync of the same artifact lands on the same path.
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
    // Joined with "/" by hand so the index text doesn't depend on the platform's separator, for
    // example "library/1.2.0_ab12/fw.bin". It has to name the same folder as `dir`, so this
    // literal and library_dir must change together.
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

// Failures in the paths, the settings or the index return before the sync starts and leave no
// history entry. Once sync_firmware_repo has run, its success or failure is recorded in the index
// before the command answers.
Result<FirmwareLibraryStatus> firmware_sync_core_repo(const FirmwareDeps& deps,
                                                      const FirmwareSourceConfig& source) {
  std::lock_guard lock(*deps.lock);
  auto paths = ready_paths(deps);
  if (!paths) return std::unexpected(paths.error());
  auto src = resolve_firmware_source(source);
  if (!src) return masked<FirmwareLibraryStatus>(std::unexpected(src.error()));
  // Loaded ahead of the sync, so an unreadable index stops the command before anything is fetched,
  // and its earlier history is carried into the rewrite.
  auto index = load_firmware_index(paths->index_path);
  if (!index) return std::unexpected(index.error());
  auto outcome = sync_firmware_repo(deps, *paths, *src);
  // Taken after the sync, so it marks the end of the attempt; the index and the history entry
  // share the one value.
  const std::uint64_t now = now_unix_s();
  FirmwareSyncRecord rec;
  rec.atUnixS = now;
  // Masked before it is stored, which keeps the password out of the index file.
  rec.repoUrl = redact_url_credentials(src->repoUrl);
  rec.repoBranch = src->repoBranch;
  if (!outcome) {
    const std::string e = redact_url_credentials(outcome.error());
    // The artifact list isn't touched on this path, so the images of the last good sync stay
    // listed.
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
    // Counts the index's list because the outcome's own was just moved into it.
    rec.detail =
        "synced " + std::to_string(index->artifacts.size()) + " approved core firmware artifacts";
    rec.commit = outcome->commit;
  }
  // Newest first, so cutting the tail drops the oldest: with 24 entries the insert makes 25 and
  // the resize removes the last.
  index->sync_history.insert(index->sync_history.begin(), std::move(rec));
  if (index->sync_history.size() > kSyncHistoryLimit) index->sync_history.resize(kSyncHistoryLimit);
  if (auto w = write_firmware_index(paths->index_path, *index); !w)
    return masked<FirmwareLibraryStatus>(std::unexpected(w.error()));
  // Reached only once the index is written, so a write failure is reported in place of the sync
  // error. last_sync_error was set in the error branch above, already masked.
  if (!outcome) return std::unexpected(*index->last_sync_error);
  return masked(load_firmware_library(*paths, *index));
}

// Works from the settings alone: this body neither prepares the library folders nor loads the
// index.
Result<std::vector<FirmwareRepoTag>> firmware_list_core_repo_tags(
    const FirmwareDeps& deps, const FirmwareSourceConfig& source) {
  std::lock_guard lock(*deps.lock);
  auto src = resolve_firmware_source(source);
  if (!src) return masked<std::vector<FirmwareRepoTag>>(std::unexpected(src.error()));
  if (src->sourceType == "bitbucket_downloads") return masked(download_source_tags(deps, *src));
  return masked(git_source_tags(deps, *src));
}

Result<FirmwareSourceValidation> firmware_validate_core_repo_source(
    const FirmwareDeps& deps, const FirmwareSourceConfig& source) {
  std::lock_guard lock(*deps.lock);
  auto src = resolve_firmware_source(source);
  if (!src) return masked<FirmwareSourceValidation>(std::unexpected(src.error()));
  FirmwareSourceValidation v;
  // Set before the check runs, so it gives the start of the validation and not its end.
  v.checkedAtUnixS = now_unix_s();
  if (src->sourceType == "bitbucket_downloads")
    return masked(validate_download_source(deps, *src, std::move(v)));
  return validate_git_source(deps, *src, std::move(v));
}

Result<FirmwareExportResult> firmware_export_core_to_folder(const FirmwareDeps& deps,
                                                            const FirmwareExportRequest& request) {
  std::lock_guard lock(*deps.lock);
  // Uses the plain path lookup and not ready_paths, so this step doesn't ensure the library
  // folders.
  auto paths = firmware_library_paths(deps.app_data_dir ? deps.app_data_dir() : std::nullopt);
  if (!paths) return std::unexpected(paths.error());
  return masked(export_core_to_folder(*paths, request));
}

// The time limit, the pool and the lock keep their member defaults. Each call creates a new mutex,
// so commands exclude one another only when their deps are copies of one result; call this once
// and share it.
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
