/*
 * Builds the values and texts that describe a failed operation: a message naming what was being
 * done, and a list of causes ordered from the nearest to the deepest. The ctx functions supply the
 * wording for paths and zip entries, and the factories pair such a message with the text of an OS,
 * read or parse error. When a caller adds context, the current message moves down into the causes.
 * At the end the error is shown either as its message alone or as a report of the whole chain.
 */
#include "tzor/api/worker_error.hpp"

#include <fmt/format.h>

#include "tzor/base/unicode.hpp"
#include "tzor/json/read.hpp"
#include "tzor/json/typed.hpp"

namespace tzor::api {

namespace fs = std::filesystem;

// The message comes from the generic category whatever category ec belongs to, so the value is
// read as an errno number. On Linux the value 2 gives "No such file or directory (os error 2)".
std::string os_error_text(std::error_code ec) {
  return fmt::format("{} (os error {})", std::generic_category().message(ec.value()), ec.value());
}

WorkerError WorkerError::os(std::error_code ec) {
  return plain(os_error_text(ec));
}

WorkerError WorkerError::os(std::string context, std::error_code ec) {
  return WorkerError{std::move(context), {os_error_text(ec)}};
}

// The old message must move into causes before outer replaces it. With message "B" and causes
// ["C"], context("A") leaves message "A" and causes ["B", "C"]. It works on an rvalue, whose
// contents move into the returned error.
WorkerError WorkerError::context(std::string outer) && {
  causes.insert(causes.begin(), std::move(message));
  message = std::move(outer);
  return std::move(*this);
}

WorkerError link_refusal(const fs::path& p) {
  return WorkerError::plain(ctx::writing(p) + ": refusing to follow a symbolic link");
}

WorkerError not_regular_file(const fs::path& p) {
  return WorkerError::plain(ctx::reading(p) + ": not a regular file");
}

WorkerError from_read_error(std::string context, const json::ReadError& e) {
  return WorkerError{std::move(context), {e.text()}};
}

WorkerError from_parse_error(std::string context, const json::ParseError& e) {
  return WorkerError{std::move(context), {e.text()}};
}

// Leaves the causes out; error_report is the form that prints them.
std::string error_to_string(const WorkerError& e) {
  return e.message;
}

namespace {
// Lines after the first of a multi-line message keep the cause's indentation.
void append_indented(std::string& out, std::string_view text, std::string_view indent) {
  std::size_t start = 0;
  bool first = true;
  // The test is <= so that text ending in a newline still yields its last, empty line. For "a\n"
  // the second round starts at 2, the size, and adds a newline and the indent. Empty text runs one
  // round and adds nothing.
  while (start <= text.size()) {
    const std::size_t nl = text.find('\n', start);
    const std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!first) {
      out += '\n';
      out += indent;
    }
    out += line;
    first = false;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}
}  // namespace

std::string error_report(const WorkerError& e) {
  std::string out = "Error: " + e.message;
  if (!e.causes.empty()) {
    out += "\n\nCaused by:";
    if (e.causes.size() == 1) {
      out += "\n    ";
      append_indented(out, e.causes.front(), "    ");
    } else {
      for (std::size_t i = 0; i < e.causes.size(); ++i) {
        // The index is padded to five columns and followed by a colon and a space, seven in all,
        // which is the width of the indent passed below. Changing one means changing the other.
        out += fmt::format("\n{:>5}: ", i);
        append_indented(out, e.causes[i], "       ");
      }
    }
  }
  out += '\n';
  return out;
}

// Paths in the ctx messages are rendered here, so a change shows up in every one of them that
// names a path.
std::string path_display_string(const fs::path& p) {
  return base::lossy_utf8(p.native());
}

namespace ctx {
std::string reading(const fs::path& p) {
  return "reading " + path_display_string(p);
}
std::string reading_data_file(const fs::path& p) {
  return "reading data file " + path_display_string(p);
}
std::string writing(const fs::path& p) {
  return "writing " + path_display_string(p);
}
// The join follows std::filesystem rules: an absolute file_name replaces folder instead of being
// added to it.
std::string writing_in(const fs::path& folder, std::string_view file_name) {
  return writing(folder / fs::path(std::string(file_name)));
}
std::string parsing(const fs::path& p) {
  return "parsing " + path_display_string(p);
}
std::string creating(const fs::path& f) {
  return "creating " + path_display_string(f);
}
std::string creating_parent(const fs::path& f) {
  return "creating parent " + path_display_string(f);
}
std::string creating_session_dir(const fs::path& f) {
  return "creating session dir " + path_display_string(f);
}
std::string creating_session_root(const fs::path& f) {
  return "creating session root " + path_display_string(f);
}
std::string creating_audit_dir(const fs::path& f) {
  return "creating audit dir " + path_display_string(f);
}
std::string copying(const fs::path& from, const fs::path& to) {
  return "copying " + path_display_string(from) + " -> " + path_display_string(to);
}
std::string moving(const fs::path& temporary, const fs::path& target) {
  return "moving " + path_display_string(temporary) + " to " + path_display_string(target);
}
std::string replacing(const fs::path& target) {
  return "replacing " + path_display_string(target);
}
std::string moving_existing_bundle(const fs::path& live, const fs::path& backup) {
  return "moving existing bundle " + path_display_string(live) + " -> " +
         path_display_string(backup);
}
std::string removing_stale_backup_dir(const fs::path& b) {
  return "removing stale backup dir " + path_display_string(b);
}
std::string removing_previous_bundle_backup(const fs::path& b) {
  return "removing previous bundle backup " + path_display_string(b);
}
std::string removing_stale_staging_dir(const fs::path& s) {
  return "removing stale staging dir " + path_display_string(s);
}
std::string publishing_to_fallback(const fs::path& fallback, const fs::path& live) {
  return "publishing staged bundle to fallback " + path_display_string(fallback) +
         " after existing bundle remained locked at " + path_display_string(live);
}
std::string starting_zip_entry(std::string_view entry) {
  return "starting zip entry " + std::string(entry);
}
std::string writing_zip_entry(std::string_view entry) {
  return "writing zip entry " + std::string(entry);
}
}  // namespace ctx

}  // namespace tzor::api
