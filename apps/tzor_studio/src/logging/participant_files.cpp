/*
 * Writes JSON bodies into one folder per participant below the log store's root. Both public
 * writers settle the folder name and then share write_in_folder, where the kind gives the file
 * name and the name's ending decides the method: ".jsonl" files grow by appending, the others are
 * replaced whole. The root is asked of the store on each call, so a changed root applies from the
 * next write on. Success answers a path, failure a text.
 */
#include "logging/participant_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include <tzor/base/clock.hpp>
#include <tzor/base/unicode.hpp>
#include <tzor/json/write.hpp>

#include "logging/central_log_store.hpp"

namespace tzor::studio {
namespace {

namespace fs = std::filesystem;

std::string errno_text(int err) {
  return std::error_code(err, std::generic_category()).message();
}

bool has_separator(std::string_view s) {
  // The length 4 is explicit because the set ends in a NUL, which a plain C string would lose.
  return s.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos;
}

// The file name of a kind, or none for a kind outside the table.
std::optional<std::string> file_name_for(std::string_view kind) {
  if (kind == "notes") return "notes.jsonl";
  if (kind == "markers") return "markers.jsonl";
  if (kind == "participant") return "participant.json";
  if (kind == "assignment_history") return "assignment_history.jsonl";
  // The time makes the name, so a later call normally starts a new file; a clock before the epoch
  // counts as 0.
  if (kind == "questionnaire")
    return "questionnaire_" + std::to_string(std::max<std::int64_t>(0, base::now_ms())) + ".json";
  constexpr std::string_view kPrefix = "questionnaire_";
  // The suffix comes from the caller and must not leave the folder: "questionnaire_a" gives
  // "questionnaire_a.json", "questionnaire_a/b" is refused.
  if (kind.size() >= kPrefix.size() && kind.starts_with(kPrefix) &&
      !has_separator(kind.substr(kPrefix.size())))
    return std::string(kind) + ".json";
  return std::nullopt;
}

// Either the previous or the new complete text stays: a temporary file in the same folder,
// then a rename over the old one.
std::expected<void, std::string> replace_file(const fs::path& path, std::string_view text) {
  static std::atomic<std::uint64_t> counter{0};
  // Process id and counter keep concurrent writers off each other's temporary file: the first call
  // in process 812 for participant.json uses ".participant.json.812.0.tmp".
  const fs::path tmp =
      path.parent_path() / ("." + path.filename().string() + "." + std::to_string(::getpid()) +
                            "." + std::to_string(counter.fetch_add(1)) + ".tmp");
  // The error number arrives as an argument, taken before unlink can change errno.
  auto fail = [&](int err) -> std::expected<void, std::string> {
    ::unlink(tmp.c_str());
    return std::unexpected("write " + path.string() + ": " + errno_text(err));
  };
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected("write " + path.string() + ": " + errno_text(errno));
  std::string_view rest = text;
  while (!rest.empty()) {
    // write may accept only part of the text, so the loop goes on with the rest. A result of 0
    // counts as an I/O error, otherwise the loop could spin forever.
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      return fail(err);
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems report a failed write only at close; checking it before the rename keeps the
  // old file in that case.
  if (::close(fd) != 0) return fail(errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(errno);
  return {};
}

std::expected<std::string, std::string> write_in_folder(const std::string& folder_name,
                                                        std::string_view kind,
                                                        const json::Value& body) {
  auto store = log_store();
  if (!store) return std::unexpected(std::string("log store not initialized"));
  const fs::path folder = store->root() / "participants" / folder_name;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!ec && !fs::is_directory(folder)) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return std::unexpected("create participant dir " + folder.string() + ": " + ec.message());
  auto name = file_name_for(kind);
  if (!name) return std::unexpected("unknown participant file kind: " + std::string(kind));
  const fs::path path = folder / *name;
  std::string text = json::to_pretty_string(body);
  if (name->ends_with(".jsonl")) {
    // The line feed joins the text before the append, so record and ending go out in the same
    // write.
    text += '\n';
    if (auto r = append_in_one_write(path, text); !r) return std::unexpected(r.error());
  } else {
    if (auto r = replace_file(path, text); !r) return std::unexpected(r.error());
  }
  return path.string();
}

}  // namespace

bool is_single_folder_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && !has_separator(name);
}

std::expected<std::string, std::string> write_participant_file_by_participant_id(
    std::string_view participant_id, std::string_view kind, const json::Value& body) {
  // Trimming comes before the checks, so " .. " is refused just like "..". An id of " 12 " becomes
  // "12" and shares its folder with device id 12.
  const std::string_view id = base::trim(participant_id);
  if (id.empty())
    return std::unexpected(
        std::string("write_participant_file_by_participant_id: empty participant_id"));
  if (!is_single_folder_name(id))
    return std::unexpected("write_participant_file_by_participant_id: participant_id " +
                           json::to_string(json::Value(base::lossy_utf8(id))) +
                           " does not name one folder");
  return write_in_folder(std::string(id), kind, body);
}

std::expected<std::string, std::string> write_participant_file(std::uint16_t device_id,
                                                               std::string_view kind,
                                                               const json::Value& body) {
  // Decimal digits cannot form a separator or "..", so this name needs no check.
  return write_in_folder(std::to_string(device_id), kind, body);
}

std::expected<void, std::string> append_in_one_write(const fs::path& path, std::string_view bytes) {
  // O_APPEND places each write at the current end of the file, so writers do not overwrite each
  // other's records.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected("open " + path.string() + ": " + errno_text(errno));
  ssize_t n;
  do {
    n = ::write(fd, bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  // A short write sets no errno and is reported as an I/O error. It is not resumed, since the
  // remainder could land behind another writer's record.
  const int err = n < 0 ? errno : EIO;
  ::close(fd);
  if (n != static_cast<ssize_t>(bytes.size()))
    return std::unexpected("write " + path.string() + ": " + errno_text(err));
  return {};
}

}  // namespace tzor::studio
