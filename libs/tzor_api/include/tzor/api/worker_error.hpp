#pragma once
// The worker's one error value: a context text naming the failed operation and its path, over
// the chain of causes beneath it. Contexts are attached once, where the operation fails.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace tzor::json {
struct ReadError;
struct ParseError;
}  // namespace tzor::json

namespace tzor::api {

struct WorkerError {
  std::string message;              // the outermost context
  std::vector<std::string> causes;  // outermost first

  // A bare error with no cause (a mid-file read failure is returned this way).
  static WorkerError plain(std::string message) { return WorkerError{std::move(message), {}}; }
  // The operating system's description with its number: "No such file or directory (os error 2)".
  static WorkerError os(std::error_code ec);
  static WorkerError os(std::string context, std::error_code ec);

  // Wraps this error under a new outermost context.
  WorkerError context(std::string outer) &&;

  friend bool operator==(const WorkerError&, const WorkerError&) = default;
};

std::string os_error_text(std::error_code ec);

// A run never writes through a symbolic link and reads only regular files; each refusal is one
// text: "writing {path}: refusing to follow a symbolic link", "reading {path}: not a regular file".
WorkerError link_refusal(const std::filesystem::path& p);
WorkerError not_regular_file(const std::filesystem::path& p);

// The parser's message with its position becomes the cause of "parsing {}".
WorkerError from_read_error(std::string context, const json::ReadError& e);
WorkerError from_parse_error(std::string context, const json::ParseError& e);

// The outermost message alone: what a failed stage stores as its error.
std::string error_to_string(const WorkerError& e);

// The report printed on standard error when a run fails, ending with a line feed.
std::string error_report(const WorkerError& e);

// The path as text, every sequence that is not UTF-8 shown as U+FFFD.
std::string path_display_string(const std::filesystem::path& p);

// Attaches a context to a failed result; `text` is called only on failure.
template <class T, class F>
std::expected<T, WorkerError> with_context(std::expected<T, WorkerError> r, F&& text) {
  if (r) return r;
  return std::unexpected(std::move(r.error()).context(std::forward<F>(text)()));
}

// The context vocabulary; each formats its paths in display form.
namespace ctx {
std::string reading(const std::filesystem::path& p);
std::string reading_data_file(const std::filesystem::path& p);
std::string writing(const std::filesystem::path& p);
// The folder joined with a fixed file name ("header.json", "raw_parity_timing.json", ...).
std::string writing_in(const std::filesystem::path& folder, std::string_view file_name);
std::string parsing(const std::filesystem::path& p);
std::string creating(const std::filesystem::path& folder);
std::string creating_parent(const std::filesystem::path& folder);
std::string creating_session_dir(const std::filesystem::path& folder);
std::string creating_session_root(const std::filesystem::path& folder);
std::string creating_audit_dir(const std::filesystem::path& folder);
std::string copying(const std::filesystem::path& from, const std::filesystem::path& to);
std::string moving(const std::filesystem::path& temporary, const std::filesystem::path& target);
std::string replacing(const std::filesystem::path& target);
std::string moving_existing_bundle(const std::filesystem::path& live,
                                   const std::filesystem::path& backup);
std::string removing_stale_backup_dir(const std::filesystem::path& backup);
std::string removing_previous_bundle_backup(const std::filesystem::path& backup);
std::string removing_stale_staging_dir(const std::filesystem::path& staging);
std::string publishing_to_fallback(const std::filesystem::path& fallback,
                                   const std::filesystem::path& live);
std::string starting_zip_entry(std::string_view entry);
std::string writing_zip_entry(std::string_view entry);
}  // namespace ctx

}  // namespace tzor::api
