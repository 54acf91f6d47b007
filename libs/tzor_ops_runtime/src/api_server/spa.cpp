/*
 * Serves the web UI: a request path becomes either a file of the build folder or one of a few HTML
 * shell pages. spa_fallback copies the configured folder, looks for a usable build, and turns to
 * the pages packed into the program only when it finds none. The path is cleaned into a relative
 * file name first; when no such file exists, the path picks a shell page, which gets a base
 * element before it is sent. File contents are read on the blocking pool, and each answer leaves
 * through with_cors.
 */
#include "api_server/spa.hpp"

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "api_server/router.hpp"
#include "tzor/base/blocking_pool.hpp"
#include "tzor/base/log.hpp"
#include "tzor/base/text.hpp"
#include "tzor/base/unicode.hpp"

namespace tzor::ops_runtime::api {
namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

constexpr std::string_view kShellPages[] = {"index.html", "coordinator.html", "presenter.html",
                                            "splashscreen.html"};

// The error_code overload does not throw, so a path that cannot be examined, for instance for lack
// of permission, counts as absent.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Follows symbolic links, so a link to a file counts. A directory does not, which sends its path
// on to a shell page.
bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Callers must test error, not bytes: an empty file is a success with empty bytes.
struct FileRead {
  std::string bytes;
  std::string error;  // empty on success
};

FileRead read_file(const fs::path& p) {
  FileRead r;
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    r.error = std::error_code(errno, std::generic_category()).message();
    if (r.error.empty()) r.error = "cannot open file";
    return r;
  }
  // For an empty file this insertion sets failbit on ss, not on in, so the check below passes and
  // the result is an empty body without an error.
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) {
    r.error = "read failed";
    return r;
  }
  r.bytes = std::move(ss).str();
  return r;
}

// The path is taken by value so that the coroutine and its job own it across the suspension;
// callers pass temporaries. A job the pool could not run is folded into FileRead::error, which
// leaves callers one string to test.
asio::awaitable<FileRead> read_file_pooled(fs::path p) {
  // A named job, not a temporary in the co_await operand: g++ 12 destroys such temporaries twice.
  auto job = [p] { return read_file(p); };
  auto r = co_await base::default_blocking_pool().run(std::move(job));
  if (!r) co_return FileRead{"", r.error().message};
  co_return std::move(*r);
}

// The running program, unless the state names another.
std::optional<fs::path> exe_path(const AppState& st) {
  if (st.spa_executable) return st.spa_executable;
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  // Without an executable path the ancestor walk is skipped, and only the configured folder can be
  // found.
  if (ec) return std::nullopt;
  return p;
}

Response with_cors(Response r) {
  apply_cors_headers(r.headers);
  return r;
}

// The same answers from the pages packed into the program: a file by its path, else the page of
// the path with the base element. None when the program packs no page shell at all.
asio::awaitable<std::optional<Response>> packed_fallback(const PackedPages& pages,
                                                         std::string path) {
  // Captures copies of pages and path, so the work on the pool thread holds no reference into the
  // request or the state.
  auto job = [pages, path]() -> std::optional<Response> {
    auto rel = spa_path_to_file(path);
    if (!rel) return with_cors(text_response(400, "invalid path"));
    // An empty name means the root was asked for, which goes straight to a shell page.
    if (!rel->empty())
      if (auto bytes = pages("/" + *rel)) {
        const fs::path file(*rel);
        Response resp;
        std::string ct = content_type_for(file);
        if (!readable_header_value(ct)) ct = "application/octet-stream";
        resp.headers.emplace_back("content-type", ct);
        resp.headers.emplace_back("cache-control", cache_policy_for(file));
        resp.body = std::move(*bytes);
        return with_cors(std::move(resp));
      }
    // A path with no packed file of its own gets its page: "/coordinator/7" asks for
    // "/coordinator.html", then for "/index.html" if that is not packed.
    auto page = pages("/" + spa_page_for_path(path));
    if (!page) page = pages("/index.html");
    if (!page) return std::nullopt;
    static std::atomic<bool> told{false};
    // exchange returns the old value, so the notice is logged once even when several pool threads
    // arrive together.
    if (!told.exchange(true))
      base::log::info(kTarget,
                      "spa_fallback: no SPA dist directory found; serving the pages packed into "
                      "the program");
    Response resp;
    resp.headers.emplace_back("content-type", "text/html; charset=utf-8");
    resp.headers.emplace_back("cache-control", "no-cache");
    resp.body = inject_base_href(base::lossy_utf8(*page));
    return with_cors(std::move(resp));
  };
  auto r = co_await base::default_blocking_pool().run(std::move(job));
  // A pool failure answers 500 here; returning none instead would make spa_fallback report that no
  // build exists.
  if (!r) co_return with_cors(text_response(500, "read error: " + r.error().message));
  co_return std::move(*r);
}

}  // namespace

// One page is enough. docs.html counts here although it is not in the list above.
bool spa_shell_exists(const fs::path& folder) {
  for (auto page : kShellPages)
    if (path_exists(folder / page)) return true;
  return path_exists(folder / "docs.html");
}

// The configured folder wins if it is a directory with a shell page. Otherwise it is passed over
// without an error and the search goes on from the executable's folder upwards.
std::optional<fs::path> find_spa_dist_dir_from(const std::string& configured,
                                               const std::optional<fs::path>& exe) {
  if (!configured.empty()) {
    fs::path p(configured);
    std::error_code ec;
    if (fs::is_directory(p, ec) && spa_shell_exists(p)) return p;
  }
  std::optional<fs::path> found;
  if (exe && exe->has_parent_path()) {
    fs::path level = exe->parent_path();
    const fs::path exe_dir = level;
    // Tries up to ten levels. For /opt/a/bin/x it looks at apps/tzor_studio/ui/dist, dist and
    // packaged-ui-dist below /opt/a/bin, then at the same three below /opt/a and at /opt/a itself,
    // and so on up.
    for (int depth = 0; depth < 10 && !found; ++depth) {
      for (const fs::path& cand : {level / "apps/tzor_studio/ui/dist", level / "dist",
                                   level / "packaged-ui-dist", level}) {
        // The executable's own folder holds its logs and store: never serve it.
        if (cand == exe_dir) continue;
        // The walk demands coordinator.html, so an ancestor that merely holds some index.html is
        // not taken for the build.
        if (path_exists(cand / "coordinator.html")) {
          found = cand;
          break;
        }
      }
      // The parent of the root is the root itself, so the comparison ends the walk there.
      if (!level.has_parent_path() || level.parent_path() == level) break;
      level = level.parent_path();
    }
  }
  // No fallback to the working directory: it may be anything, the store's folder included.
  if (!found) return std::nullopt;
  for (auto page : kShellPages)
    if (path_exists(*found / page)) return found;
  return std::nullopt;
}

// Gives a relative name without a leading slash, empty for the root, or none when the path must be
// refused. Example: "/a//./b%20c?x=1" loses its query, decodes to "/a//./b c" and comes out as
// "a/b c".
std::optional<std::string> spa_path_to_file(std::string_view path) {
  // Cut before decoding, so an escaped %3F stays part of the file name instead of starting a
  // query.
  auto cut = path.find_first_of("?#");
  if (cut != std::string_view::npos) path = path.substr(0, cut);
  // A malformed escape refuses the path: guessing what it meant could reach another file.
  auto decoded = base::percent_decode(path, base::MalformedEscape::refuse);
  if (!decoded || !base::is_valid_utf8(*decoded) || decoded->find('\0') != std::string::npos)
    return std::nullopt;
  std::string_view d = *decoded;
  if (!d.empty() && d.front() == '/') d.remove_prefix(1);
  std::string s(d);
  // Must come before the split below: otherwise "..\x" would be one harmless-looking segment and
  // miss the test for "..".
  for (auto& c : s)
    if (c == '\\') c = '/';
  std::string out;
  std::size_t start = 0;
  // The <= allows one last, empty segment after a trailing slash, and one round for an empty
  // string; both add nothing.
  while (start <= s.size()) {
    auto slash = s.find('/', start);
    std::string seg =
        s.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // Refused wherever it stands, even in "a/../b", which would stay inside the folder. Since
    // decoding is already done, "%2e%2e" is caught too.
    if (seg == "..") return std::nullopt;
    if (!seg.empty() && seg != ".") {
      if (!out.empty()) out += '/';
      out += seg;
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

// Works on the raw path, without decoding. "/Presenter/?x=1" is lowered, cut to "/presenter/",
// stripped to "/presenter" and gives presenter.html; a path that matches no prefix gives
// index.html.
std::string spa_page_for_path(std::string_view path) {
  std::string t = base::lower_ascii(path);
  auto cut = t.find_first_of("?#");
  if (cut != std::string::npos) t.resize(cut);
  while (!t.empty() && t.back() == '/') t.pop_back();
  // The prefix must end at a slash or at the end of the path, so "/coordinators" is not under
  // "/coordinator". For the same reason "/splashscreen" needs its own test beside "/splash".
  auto under = [&](std::string_view base) {
    return t == base || (t.size() > base.size() && t.starts_with(base) && t[base.size()] == '/');
  };
  if (under("/coordinator")) return "coordinator.html";
  if (under("/presenter")) return "presenter.html";
  if (under("/splash") || under("/splashscreen")) return "splashscreen.html";
  if (under("/docs")) return "docs.html";
  return "index.html";
}

// A page that already has a base element comes back unchanged, so a second call adds nothing.
// Otherwise the element goes right after a plain head tag.
std::string inject_base_href(std::string text) {
  if (text.find("<base ") != std::string::npos || text.find("<base>") != std::string::npos)
    return text;
  constexpr std::string_view kBase = "<base href=\"./\">";
  for (std::string_view head : {"<head>", "<HEAD>"}) {
    auto p = text.find(head);
    if (p != std::string::npos) {
      text.insert(p + head.size(), kBase);
      return text;
    }
  }
  // No plain head tag was found, so a whole head block goes after the opening html tag, past its
  // attributes. If that tag is never closed the block goes before it, and text without an html tag
  // is left alone.
  auto html = text.find("<html");
  if (html != std::string::npos) {
    auto gt = text.find('>', html);
    std::string block = "<head><base href=\"./\"></head>";
    if (gt != std::string::npos)
      text.insert(gt + 1, block);
    else
      text.insert(html, block);
  }
  return text;
}

std::string content_type_for(const fs::path& file) {
  // The test for an extension guards substr(1), which drops the dot and would throw on an empty
  // string. "app.MJS" gives "mjs"; ".env" has no extension and ends as application/octet-stream.
  std::string ext =
      file.has_extension() ? base::lower_ascii(file.extension().string().substr(1)) : "";
  static const std::pair<std::string_view, std::string_view> kTable[] = {
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"xml", "application/xml; charset=utf-8"},
      {"htm", "text/html"},
      {"txt", "text/plain; charset=utf-8"},
      {"map", "application/json"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"ico", "image/x-icon"},
      {"bmp", "image/bmp"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
      {"pdf", "application/pdf"},
      {"csv", "text/csv"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"webmanifest", "application/manifest+json"},
      {"zip", "application/zip"},
  };
  for (const auto& [e, t] : kTable)
    if (e == ext) return std::string(t);
  return "application/octet-stream";
}

// Only the direct parent folder counts: "assets/app.js" may be cached for 31536000 seconds, which
// is 365 days, while "assets/img/a.png" gets one hour. The folder test comes first, so it also
// decides for an HTML file in assets.
std::string cache_policy_for(const fs::path& file) {
  if (file.has_parent_path() && file.parent_path().filename() == "assets")
    return "public, max-age=31536000, immutable";
  std::string ext =
      file.has_extension() ? base::lower_ascii(file.extension().string().substr(1)) : "";
  if (ext == "html") return "no-cache";
  return "public, max-age=3600";
}

asio::awaitable<Response> spa_fallback(const AppState& st, Request& req) {
  // Copied inside the block below so that the read guard is released before the disk work and the
  // later suspensions.
  std::string configured;
  {
    auto g = co_await st.runtime->async_read();
    configured = g->config.spa_dist_path;
  }
  // Searched anew for each request, so a build added or removed while the program runs counts from
  // the next request on.
  auto folder = find_spa_dist_dir_from(configured, exe_path(st));
  if (!folder && st.packed_pages) {
    if (auto packed = co_await packed_fallback(st.packed_pages, req.path)) co_return *packed;
  }
  if (!folder) {
    base::log::warn(
        kTarget,
        "spa_fallback: no SPA dist directory found (checked config.spa_dist_path and ancestor "
        "walk). API still works, but the Studio UI is not served. Set TZOR_SPA_DIST_PATH or "
        "build apps/tzor_studio/ui/dist.");
    co_return with_cors(
        text_response(404,
                      "SPA dist not built. Run `npm --prefix apps/tzor_studio/ui run build` or set "
                      "TZOR_SPA_DIST_PATH to an existing dist directory."));
  }
  auto rel = spa_path_to_file(req.path);
  if (!rel) co_return with_cors(text_response(400, "invalid path"));
  // The relative name must not start with a slash: operator/ would then drop the folder and use
  // the name alone. spa_path_to_file never returns such a name.
  fs::path full = rel->empty() ? *folder : *folder / *rel;
  // A missing file is not a 404. It falls through to a shell page, so deep links such as
  // "/presenter/7" still open the UI.
  if (!rel->empty() && is_regular(full)) {
    auto r = co_await read_file_pooled(full);
    if (!r.error.empty()) {
      base::log::warn(kTarget, "spa_fallback: failed serving " + full.string() + ": " + r.error);
      co_return with_cors(text_response(500, "read error: " + r.error));
    }
    Response resp;
    std::string ct = content_type_for(full);
    if (!readable_header_value(ct)) ct = "application/octet-stream";
    resp.headers.emplace_back("content-type", ct);
    resp.headers.emplace_back("cache-control", cache_policy_for(full));
    resp.body = std::move(r.bytes);
    co_return with_cors(std::move(resp));
  }
  std::string page = spa_page_for_path(req.path);
  FileRead r;
  // index.html stands in only when the chosen page is not a regular file. A page that exists but
  // cannot be read answers 500.
  if (is_regular(*folder / page)) {
    r = co_await read_file_pooled(*folder / page);
    if (!r.error.empty())
      co_return with_cors(text_response(500, "error reading shell " + page + ": " + r.error));
  } else if (is_regular(*folder / "index.html")) {
    r = co_await read_file_pooled(*folder / "index.html");
    if (!r.error.empty())
      co_return with_cors(text_response(500, "error reading index.html: " + r.error));
  } else {
    co_return with_cors(text_response(404, "SPA shell not found in " + folder->string()));
  }
  Response resp;
  resp.headers.emplace_back("content-type", "text/html; charset=utf-8");
  // Browsers must check the shell again before reusing it, so a new build's page is noticed even
  // though files in assets are kept for long.
  resp.headers.emplace_back("cache-control", "no-cache");
  resp.body = inject_base_href(base::lossy_utf8(r.bytes));
  co_return with_cors(std::move(resp));
}

}  // namespace tzor::ops_runtime::api
