/*
 * Reads firmware from a git remote by keeping a shallow working copy on disk and reading files out
 * of it. Fetching the manifest brings that copy up to date first; images are then read from
 * whatever is checked out, so the manifest call has to come before the image call. Tag listing and
 * the access check ask the remote directly and need no working copy. All git commands share one
 * runner, which limits transports and turns timeouts and bad exits into error text.
 */
#include <cstdio>

#include <tzor/base/unicode.hpp>

#include "firmware/firmware_source_kinds.hpp"

namespace tzor::studio::firmware {
namespace {

std::string join_blank(const std::vector<std::string>& args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) out += ' ';
    out += args[i];
  }
  return out;
}

// Whole seconds print without a fraction and others with three significant digits: 30000 ms gives
// "30", 1500 ms gives "1.5".
std::string seconds_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3g", static_cast<double>(ms) / 1000.0);
  return buf;
}

// Looks at the entry itself without following a link, so a dangling link still counts as present.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec)) && !ec;
}

Done update_working_copy(const FirmwareDeps& deps, const FirmwareLibraryPaths& paths,
                         const FirmwareSourceConfig& src) {
  const fs::path& repo = paths.repo_dir;
  if (path_exists(repo / ".git")) {
    auto origin = run_git(deps, repo, {"remote", "get-url", "origin"});
    // A copy is reused only if its origin equals the configured URL exactly. A failed or empty
    // answer counts as different too, and the whole folder is then removed so the clone below can
    // start afresh.
    const bool same = origin && !trimmed(*origin).empty() && trimmed(*origin) == src.repoUrl;
    if (!same && path_exists(repo)) {
      std::error_code ec;
      fs::remove_all(repo, ec);
      if (ec)
        return std::unexpected("failed removing internal directory " + path_text(repo) + ": " +
                               os_error_text(ec));
    }
  }
  // The disk is asked again because the block above may just have deleted the copy.
  if (!path_exists(repo / ".git")) {
    const fs::path parent = repo.parent_path();
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec)
      return std::unexpected("failed creating repo parent " + path_text(parent) + ": " +
                             os_error_text(ec));
    const std::string repo_text = repo.native();
    // Git gets the path as a text argument, so a path that is not valid UTF-8 is refused before
    // the clone starts.
    if (base::lossy_utf8(repo_text) != repo_text)
      return std::unexpected("repo path is not valid UTF-8: " + path_text(repo));
    // Depth 1 brings only the tip commit of the branch, which is enough because only the files at
    // that commit are read.
    auto c = run_git(deps, parent, {"clone", "--depth", "1", "--branch", src.repoBranch},
                     {src.repoUrl, repo_text});
    if (!c)
      return std::unexpected(classify_git_error("clone firmware repo", c.error(), src.repoUrl));
    return {};
  }
  if (auto f = run_git(deps, repo, {"fetch", "--depth", "1"}, {"origin", src.repoBranch}); !f)
    return std::unexpected(classify_git_error("fetch firmware repo", f.error(), src.repoUrl));
  // The fetch records the branch tip in FETCH_HEAD without touching the files, so this step is
  // what updates them. With --force, local edits to tracked files are thrown away instead of
  // blocking the update.
  if (auto c = run_git(deps, repo, {"checkout", "--force", "FETCH_HEAD"}); !c)
    return std::unexpected("Git fetched the remote, but checkout failed for branch '" +
                           src.repoBranch + "': " + c.error());
  return {};
}

}  // namespace

// Matching is done on a lowercased copy, and the first matching group wins, so the order of the
// tests is part of the result. Most advice replaces git's own words; the broken-cache case and the
// final fallback append the raw text, and both leave out the address.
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

// Takes the first two blank-separated fields as hash and ref. "abc123 refs/tags/v1.2.0" gives name
// v1.2.0 and commit abc123, since the prefix is 10 characters long. A line with fewer fields or a
// ref of another kind yields nothing, and the caller skips it.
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
  // Joining with a rooted path such as /etc/x drops repo_dir altogether; the component check at
  // the end is what refuses such a result.
  const fs::path joined = repo_dir / fs::path(std::string(rel));
  std::error_code ec;
  // canonical needs the path to exist, so a missing file is reported here as a resolve error and
  // not later as a read error.
  const fs::path root = fs::canonical(repo_dir, ec);
  if (ec)
    return std::unexpected("failed resolving repo dir " + path_text(repo_dir) + ": " +
                           os_error_text(ec));
  // Links are resolved first, so neither ".." nor a link can lead out of the working copy.
  const fs::path target = fs::canonical(joined, ec);
  if (ec)
    return std::unexpected("failed resolving repo path " + path_text(joined) + ": " +
                           os_error_text(ec));
  // Whole components are compared, not characters: with root /a/repo, the target /a/repo2/x fails
  // at the third name, although a plain text prefix test would accept it.
  auto r = root.begin();
  auto t = target.begin();
  for (; r != root.end(); ++r, ++t)
    if (t == target.end() || *r != *t)
      return std::unexpected("repo-relative path escapes the repo root: " + path_text(joined));
  return target;
}

// The caller puts fixed options in args and configured values in positionals. The result is
// trimmed standard output, so a caller that splits lines sees no trailing newline. Error texts
// show args and positionals but not the protocol settings.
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
  // No exit code at all counts as failure. Standard error is preferred for the message, and
  // standard output is used only if the former is blank.
  if (!r->exit_code || *r->exit_code != 0) {
    std::string text = trimmed(base::lossy_utf8(r->err));
    if (text.empty()) text = trimmed(base::lossy_utf8(r->out));
    return std::unexpected("git " + joined + " failed: " + text);
  }
  return trimmed(base::lossy_utf8(r->out));
}

// The update must come first: HEAD then names the fetched commit, and the manifest is read from
// that same checkout, so the returned commit and manifest belong together.
Result<SourceManifest> git_source_manifest(const FirmwareDeps& deps,
                                           const FirmwareLibraryPaths& paths,
                                           const FirmwareSourceConfig& src) {
  if (auto u = update_working_copy(deps, paths, src); !u) return std::unexpected(u.error());
  auto head = run_git(deps, paths.repo_dir, {"rev-parse", "HEAD"});
  if (!head) return std::unexpected(head.error());
  std::string commit = trimmed(*head);
  auto mp = resolve_repo_relative_path(paths.repo_dir, src.manifestPath);
  if (!mp) return std::unexpected(mp.error());
  auto bytes = read_file_bytes(*mp);
  if (!bytes)
    return std::unexpected("failed reading firmware manifest " + path_text(*mp) + ": " +
                           bytes.error());
  auto m = parse_firmware_manifest_document(*bytes);
  if (!m)
    return std::unexpected("failed parsing firmware manifest " + path_text(*mp) + ": " + m.error());
  return std::pair{std::move(*m), std::move(commit)};
}

// Runs no git command, so the bytes are those of the last checkout.
Result<std::string> git_source_image(const FirmwareLibraryPaths& paths,
                                     const FirmwareManifestArtifact& a) {
  auto p = resolve_repo_relative_path(paths.repo_dir, backslashes_to_slashes(a.bin_path));
  if (!p) return std::unexpected(p.error());
  auto bytes = read_file_bytes(*p);
  if (!bytes)
    return std::unexpected("failed reading source firmware " + path_text(*p) + ": " +
                           bytes.error());
  return bytes;
}

Result<std::vector<FirmwareRepoTag>> git_source_tags(const FirmwareDeps& deps,
                                                     const FirmwareSourceConfig& src) {
  std::vector<FirmwareRepoTag> tags;
  // No folder is passed since the remote is queried by URL. With --refs git leaves out the peeled
  // entries ending in ^{}, so each tag appears once and needs no later removal of duplicates.
  auto out = run_git(deps, std::nullopt, {"ls-remote", "--tags", "--refs"}, {src.repoUrl});
  if (!out)
    return std::unexpected(classify_git_error("list remote tags", out.error(), src.repoUrl));
  std::string_view rest(*out);
  while (!rest.empty()) {
    const auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto t = parse_remote_tag_line(line)) tags.push_back(std::move(*t));
  }
  std::stable_sort(tags.begin(), tags.end(), tag_name_after);
  return tags;
}

FirmwareSourceValidation validate_git_source(const FirmwareDeps& deps,
                                             const FirmwareSourceConfig& src,
                                             FirmwareSourceValidation v) {
  v.repoUrl = redact_url_credentials(src.repoUrl);
  const std::string low = base::lower_ascii(base::trim(src.repoUrl));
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
  auto out = run_git(deps, std::nullopt, {"ls-remote", "--symref"}, {src.repoUrl, "HEAD"});
  if (!out) {
    v.status = "error";
    v.detail =
        redact_url_credentials(classify_git_error("validate SSH access", out.error(), src.repoUrl));
    return v;
  }
  v.status = "ready";
  v.detail = "SSH remote is reachable and git auth succeeded.";
  std::string_view rest(*out);
  constexpr std::string_view kPrefix = "ref: refs/heads/";
  // Git reports the default branch as "ref: refs/heads/main", a tab and "HEAD". Cutting the prefix
  // and stopping at the tab leaves "main". If no such line comes, defaultBranch stays as the
  // caller passed it and the status is still "ready".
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

}  // namespace tzor::studio::firmware
