/*
 * Finds recording sessions on disk. The scan walks the tree below a root, takes every folder that
 * directly holds a recording as one session folder, and turns it into a candidate: files sorted by
 * name, the first one parsed for its date, time and part tokens, and the following ones joined
 * while they continue it. Resolving an input path makes it canonical first, then handles a single
 * file itself or hands a folder to the scan. A folder that cannot be listed fails the whole scan
 * rather than being skipped.
 */
#include "hybrid/session_input.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>
#include <utility>

#include <tzor/base/text.hpp>
#include <tzor/base/unicode.hpp>

namespace tzor::studio::hybrid {
namespace fs = std::filesystem;
namespace {

// The exact length also bounds later conversions: a part token of two digits cannot overflow
// std::stoul.
bool all_digits(std::string_view s, std::size_t n) {
  return s.size() == n &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "." and ".." are not hidden, so "../card" passes while "/media/.cache/x" does not. Empty
// components come from a trailing slash.
bool has_hidden_component(const fs::path& p) {
  for (const auto& c : p) {
    const std::string& s = c.native();
    if (s.empty() || s == "." || s == ".." || s == "/") continue;
    if (s.front() == '.') return true;
  }
  return false;
}

// The extension after the last "."; a name whose only dot is its first has none.
std::string_view extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// The last component of an entry's path, without a copy.
std::string_view entry_name(const fs::directory_entry& e) {
  const std::string_view full = e.path().native();
  const auto slash = full.rfind('/');
  return slash == std::string_view::npos ? full : full.substr(slash + 1);
}

bool has_kvd_extension(std::string_view name) {
  const std::string_view ext = extension_of(name);
  return base::iequals_ascii(ext, "kvd");
}

// An entry of a folder whose own path has no hidden component: only its name is examined, and
// the listing's file type spares a stat for everything but links.
bool is_recording_entry(const fs::directory_entry& e) {
  const std::string_view name = entry_name(e);
  if (name.empty() || name.front() == '.' || !has_kvd_extension(name)) return false;
  // With an error code, a link whose target cannot be examined gives false instead of an
  // exception.
  std::error_code ec;
  return e.is_regular_file(ec);
}

// "a.b.kvd" gives "a.b"; a name whose only dot is its first is returned whole, in line with
// extension_of.
std::string stem_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

// Joins the half-open range [from, to); an empty range gives an empty string, which
// parse_recording_name tests for.
std::string join(const std::vector<std::string>& tokens, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += '_';
    out += tokens[i];
  }
  return out;
}

std::string read_error(const fs::path& folder, const std::error_code& ec) {
  return "failed reading " + path_text(folder) + ": " + ec.message();
}

// Both numbers are needed, since inode numbers are unique only within one file system.
struct FolderId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FolderId&) const = default;
};

// stat follows links, so a link to a folder has the same identity as the folder itself.
std::optional<FolderId> folder_id(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return FolderId{st.st_dev, st.st_ino};
}

// Depth first, iterative: each frame is a folder whose subfolders are still to be walked, with
// the identities of the folders on the path to it, so a link back to an ancestor is not
// walked again.
std::expected<void, std::string> walk_session_tree(const fs::path& root,
                                                   std::vector<fs::path>& found) {
  struct Frame {
    std::vector<fs::path> subfolders;
    std::size_t next = 0;
    std::optional<FolderId> id;
  };
  std::vector<Frame> stack;
  // Lists one folder, then either records it as a session folder or pushes a frame so that the
  // loop below walks its subfolders.
  auto visit = [&](const fs::path& folder) -> std::expected<void, std::string> {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return {};
    const auto id = folder_id(folder);
    // The frames on the stack are the ancestors of this folder, so just loops are cut: two links
    // to one folder from separate branches are both walked.
    if (id) {
      for (const auto& f : stack)
        if (f.id == id) return {};
    }
    fs::directory_iterator it(folder, ec);
    if (ec) return std::unexpected(read_error(folder, ec));
    Frame frame;
    frame.id = id;
    bool has_recording = false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return std::unexpected(read_error(folder, ec));
      const auto& entry = *it;
      const std::string_view name = entry_name(entry);
      if (name.empty() || name.front() == '.') continue;
      std::error_code dir_ec;
      // Tested before the extension, so a folder named "x.kvd" is walked and not taken for a
      // recording. Links to folders count as folders.
      if (entry.is_directory(dir_ec))
        frame.subfolders.push_back(entry.path());
      else if (!has_recording && is_recording_entry(entry))
        has_recording = true;
    }
    // An iterator whose increment fails becomes the end iterator and leaves the loop, so the error
    // has to be tested again here.
    if (ec) return std::unexpected(read_error(folder, ec));
    // A session folder ends its branch: the subfolders gathered so far are dropped with the frame.
    if (has_recording) {
      found.push_back(folder);
      return {};
    }
    stack.push_back(std::move(frame));
    return {};
  };
  // Below a hidden folder nothing counts; below the root only each entry's own name is checked.
  if (has_hidden_component(root)) return {};
  if (auto r = visit(root); !r) return r;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.subfolders.size()) {
      stack.pop_back();
      continue;
    }
    // Copied because visit may push a frame, and a growing stack moves its frames, which leaves
    // top dangling.
    const fs::path next = top.subfolders[top.next++];
    if (auto r = visit(next); !r) return r;
  }
  return {};
}

// Tokens have fixed widths, so comparing them as text orders them by time. After part 01 at
// 101500, part 02 at 103000 joins; part 03 does not, nor does part 02 with the same date and time.
bool joins_group(const RecordingNameParts& prev, const RecordingNameParts& next) {
  if (next.date_token_index != prev.date_token_index) return false;
  if (next.has_part_token != prev.has_part_token) return false;
  if (next.base_label != prev.base_label) return false;
  if (next.has_part_token) {
    if (!next.part_number || !prev.part_number || *next.part_number != *prev.part_number + 1)
      return false;
  }
  if (next.date_token != prev.date_token) return next.date_token > prev.date_token;
  return next.time_token > prev.time_token;
}

// An empty result has two meanings: with a good status the folder holds no recording, otherwise
// the listing failed. The caller must look at status first.
std::optional<SessionInputCandidate> folder_candidate(const fs::path& folder,
                                                      std::expected<void, std::string>& status) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    status = std::unexpected(read_error(folder, ec));
    return std::nullopt;
  }
  std::vector<fs::path> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;  // an unreadable entry ends the listing; what was read stands
    if (is_recording_entry(*it)) files.push_back(it->path());
  }
  if (files.empty()) return std::nullopt;
  // Upper-casing makes the order independent of ASCII case. Names that are not UTF-8 share an
  // empty key, so they come first and the stable sort keeps them in listing order.
  auto key = [](const fs::path& p) {
    const std::string name = p.filename().native();
    if (!base::is_valid_utf8(name)) return std::string();
    return base::upper_ascii(name);
  };
  std::stable_sort(files.begin(), files.end(),
                   [&](const fs::path& a, const fs::path& b) { return key(a) < key(b); });

  SessionInputCandidate c;
  const std::string folder_name = folder.filename().native();
  const std::string first_name = files.front().filename().native();
  // Fallbacks for the label: the folder's name, the first file's stem, then a fixed word. A first
  // file that parses replaces this label below.
  if (!folder_name.empty() && base::is_valid_utf8(folder_name))
    c.label = folder_name;
  else if (base::is_valid_utf8(first_name) && !stem_of(first_name).empty())
    c.label = stem_of(first_name);
  else
    c.label = "session";
  c.source_directory = path_text(folder);
  c.session_path = path_text(files.front());
  c.source_paths.push_back(c.session_path);
  if (auto first = parse_recording_name(files.front())) {
    c.label = first->base_label;
    RecordingNameParts prev = *first;
    // Each file is compared with the one before it, not with the first, so parts can run 01, 02,
    // 03. The first file that does not continue the run ends it, and later files stay out of the
    // candidate.
    for (std::size_t i = 1; i < files.size(); ++i) {
      auto next = parse_recording_name(files[i]);
      if (!next || !joins_group(prev, *next)) break;
      c.source_paths.push_back(path_text(files[i]));
      prev = std::move(*next);
    }
  }
  c.merge_used = c.source_paths.size() >= 2;
  return c;
}

}  // namespace

std::string path_text(const fs::path& p) {
  return base::lossy_utf8(p.native());
}

// "cam_12345678_101500_02.kvd" gives base label "cam", the two time tokens and part 2. Only digit
// counts are tested, not whether the digits form a real date.
std::optional<RecordingNameParts> parse_recording_name(const fs::path& p) {
  const std::string name = p.filename().native();
  if (name.empty() || !base::is_valid_utf8(name)) return std::nullopt;
  const std::string stem = stem_of(name);
  if (stem.empty()) return std::nullopt;
  std::vector<std::string> tokens;
  std::size_t start = 0;
  for (;;) {
    const auto us = stem.find('_', start);
    // For the last token us is npos, and substr cuts the oversized count to what is left.
    tokens.push_back(stem.substr(start, us - start));
    if (us == std::string::npos) break;
    start = us + 1;
  }
  for (std::size_t j = 0; j + 1 < tokens.size(); ++j) {
    if (!all_digits(tokens[j], 8) || !all_digits(tokens[j + 1], 6)) continue;
    RecordingNameParts r;
    r.date_token = tokens[j];
    r.time_token = tokens[j + 1];
    r.date_token_index = j;
    // Exactly two digits make a part number; "_2" or "_002" after the time does not.
    if (j + 2 < tokens.size() && all_digits(tokens[j + 2], 2)) {
      r.has_part_token = true;
      r.part_number = static_cast<std::uint32_t>(std::stoul(tokens[j + 2]));
    }
    // With the date first, the label is what follows the time and part: "12345678_101500_02_cam"
    // also gives "cam". Otherwise it is what precedes the date, and tokens after the time and part
    // are ignored.
    if (j > 0)
      r.base_label = join(tokens, 0, j);
    else
      r.base_label = join(tokens, r.has_part_token ? j + 3 : j + 2, tokens.size());
    // A name made of nothing but date, time and part has no label tokens left.
    if (r.base_label.empty()) r.base_label = stem;
    return r;
  }
  return std::nullopt;
}

bool is_recording_file(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return false;
  // The whole path is tested here, unlike in is_recording_entry, so a recording below a hidden
  // folder is refused even if its own name is plain.
  if (has_hidden_component(p)) return false;
  return has_kvd_extension(p.filename().native());
}

std::expected<std::vector<SessionInputCandidate>, std::string> scan_session_folder(
    const fs::path& root) {
  std::vector<fs::path> found;
  if (auto r = walk_session_tree(root, found); !r) return std::unexpected(r.error());
  // fs::path compares component by component, each component by its bytes.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  std::vector<SessionInputCandidate> out;
  for (const auto& folder : found) {
    std::expected<void, std::string> status;
    auto c = folder_candidate(folder, status);
    if (!status) return std::unexpected(status.error());
    if (c) out.push_back(std::move(*c));
  }
  // Stable, so sessions with equal labels keep the path order of the sort above.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.label < b.label; });
  return out;
}

std::expected<SessionInputResolution, std::string> resolve_session_input(
    const std::string& input_path) {
  fs::path path(input_path);
  if (!input_path.empty()) {
    std::error_code ec;
    // Resolves links and relative parts, so the hidden-folder tests apply to the real location. If
    // that fails, for example because nothing exists there, the path stays as given.
    auto canonical = fs::canonical(path, ec);
    if (!ec) path = std::move(canonical);
  }
  SessionInputResolution r;
  r.input_path = path_text(path);
  // An empty input finds nothing; it does not stand for the working folder.
  if (input_path.empty()) return r;
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) {
    if (is_recording_file(path)) {
      SessionInputCandidate c;
      const std::string name = path.filename().native();
      // A single file keeps its full name, extension included, and is not joined with its
      // neighbours, so merge_used stays false.
      c.label = base::is_valid_utf8(name) && !name.empty() ? name : "session";
      c.session_path = path_text(path);
      c.source_paths.push_back(c.session_path);
      c.source_directory = path.has_parent_path() ? path_text(path.parent_path()) : ".";
      r.candidates.push_back(std::move(c));
    }
    return r;
  }
  if (fs::is_directory(path, ec)) {
    auto candidates = scan_session_folder(path);
    if (!candidates) return std::unexpected(candidates.error());
    r.candidates = std::move(*candidates);
  }
  // A path that is neither a regular file nor a folder gives an empty list, not an error.
  return r;
}

}  // namespace tzor::studio::hybrid
