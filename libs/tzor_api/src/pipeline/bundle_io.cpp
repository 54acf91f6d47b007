/*
 * Offers the file and path helpers that the pipeline's stages share; none of them keeps state
 * between calls. The two readers report failures as a WorkerError that carries the path, and they
 * differ in what they admit: one wants a regular file, the other valid UTF-8 text. The path
 * helpers filter hidden paths, number the sessions of a batch and turn an id into a plain name.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "tzor/api/pipeline/file_stat.hpp"
#include "tzor/api/pipeline/identifiers.hpp"
#include "tzor/api/pipeline/text_file.hpp"
#include "tzor/base/unicode.hpp"

namespace tzor::api::pipeline {

std::expected<FileStat, WorkerError> read_file_stat(const std::filesystem::path& path) {
  struct ::stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(
        WorkerError::os(ctx::reading(path), std::error_code(errno, std::generic_category())));
  // A device or a FIFO would block the run or feed it for ever: only files are inputs.
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular_file(path));
  // A time at or before the epoch is stored as 0, since casting a negative value would give a huge
  // unsigned one.
  return FileStat{path_display_string(path), static_cast<std::uint64_t>(st.st_size),
                  st.st_mtime > 0 ? static_cast<std::uint64_t>(st.st_mtime) : 0};
}

std::expected<std::string, WorkerError> read_utf8_file(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rbe");
  if (!f)
    return std::unexpected(
        WorkerError::os(ctx::reading(path), std::error_code(errno, std::generic_category())));
  std::string text;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  // errno is saved before fclose, which may change it.
  const int err = std::ferror(f) ? errno : 0;
  std::fclose(f);
  if (err != 0)
    return std::unexpected(
        WorkerError::os(ctx::reading(path), std::error_code(err, std::generic_category())));
  if (!base::is_valid_utf8(text))
    return std::unexpected(WorkerError{ctx::reading(path), {"stream did not contain valid UTF-8"}});
  return text;
}

namespace {
bool ascii_kept(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}
}  // namespace

// Distinct ids can give the same name: "a b" and "a_b" both become "a_b". "é-1" becomes "_-1",
// because the lead byte 0xC3 gives a length of 2 and both bytes are skipped together.
std::string sanitize_identifier(std::string_view id) {
  // Work on the decoded text so that a multi-byte scalar (or an invalid subpart, shown as one
  // U+FFFD) becomes exactly one '_'.
  const std::string text = base::lossy_utf8(id);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    if (c >= 0xF0)
      len = 4;
    else if (c >= 0xE0)
      len = 3;
    else if (c >= 0xC0)
      len = 2;
    out += ascii_kept(c) ? static_cast<char>(c) : '_';
    i += len;
  }
  return out;
}

// Returns the trimmed path, or nothing if it is blank or has a component that starts with a dot.
// "." and ".." are allowed, so "/a/../b.kvd" passes and "/a/.b/c.kvd" does not. A drive prefix is
// cut off first, otherwise "C:.b" would not show its dot in front.
std::optional<std::string> visible_path_string(std::string_view path) {
  const std::string_view t = base::trim(path);
  if (t.empty()) return std::nullopt;
  std::string_view rest = t;
  if (rest.size() >= 2 && rest[1] == ':' &&
      ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z')))
    rest.remove_prefix(2);
  std::size_t start = 0;
  // The bound includes the size itself: after a trailing separator start equals it, and substr
  // then yields an empty part.
  while (start <= rest.size()) {
    const std::size_t end = rest.find_first_of("/\\", start);
    const std::string_view part =
        rest.substr(start, end == std::string_view::npos ? rest.npos : end - start);
    if (!part.empty() && part != "." && part != ".." && part.front() == '.') return std::nullopt;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::string(t);
}

std::vector<std::string> collect_visible_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths)
    if (auto v = visible_path_string(p)) out.push_back(std::move(*v));
  return out;
}

std::vector<std::pair<std::size_t, std::string>> enumerate_batch_sessions(
    std::vector<std::string> paths) {
  std::vector<std::pair<std::size_t, std::string>> out;
  out.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) out.emplace_back(i, std::move(paths[i]));
  return out;
}

}  // namespace tzor::api::pipeline
