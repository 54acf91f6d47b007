/*
 * Converts the worker records to JSON text and reads the worker's progress lines back into events.
 * The write_json overloads each fill one string through a writer; events and session candidates go
 * through shared helpers, so they look the same alone and inside a larger document. The order of
 * the key calls is the order of members in the output, so moving them changes the document. In the
 * other direction, parse_progress_line splits a line into known fields and leaves the rest unset.
 */
#include "hybrid/worker_documents.hpp"

#include <tzor/base/unicode.hpp>
#include <tzor/json/read.hpp>
#include <tzor/json/write.hpp>

namespace tzor::studio::hybrid {
namespace {

// Writes exactly one value in either case, as each key call before it needs.
void opt_string(json::Writer& w, const std::optional<std::string>& s) {
  if (s)
    w.string(*s);
  else
    w.null();
}

void write_event(json::Writer& w, const WorkerProgressEvent& e) {
  w.begin_object();
  w.key("runId");
  opt_string(w, e.run_id);
  w.key("rawLine").string(e.raw_line);
  w.key("stage");
  opt_string(w, e.stage);
  w.key("status");
  opt_string(w, e.status);
  w.key("elapsedMs");
  if (e.elapsed_ms)
    w.u64(*e.elapsed_ms);
  else
    w.null();
  w.key("totalElapsedMs").u64(e.total_elapsed_ms);
  w.key("detail").value(e.detail);
  w.key("isTerminal").boolean(e.is_terminal);
  w.end_object();
}

void write_candidate(json::Writer& w, const SessionInputCandidate& c) {
  w.begin_object();
  w.key("label").string(c.label);
  w.key("sessionPath").string(c.session_path);
  w.key("sourcePaths").begin_array();
  for (const auto& p : c.source_paths) w.string(p);
  w.end_array();
  w.key("mergeUsed").boolean(c.merge_used);
  w.key("sourceDirectory").string(c.source_directory);
  w.end_object();
}

// An optional "+" then decimal digits that fit 64 bits.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so v never wraps. 18446744073709551615 passes its last step,
    // since (max - 5) / 10 equals v; with a final 6 the limit is one lower and the text is
    // refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

std::string write_json(const WorkerProgressEvent& e) {
  std::string out;
  json::Writer w(out);
  write_event(w, e);
  return out;
}

std::string write_json(const WorkerProgressSnapshot& s) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("runId").string(s.run_id);
  w.key("events").begin_array();
  for (const auto& e : s.events) write_event(w, e);
  w.end_array();
  // Repeats the last entry of events as the store records them, and is null until a first event
  // arrives.
  w.key("currentEvent");
  if (s.current_event)
    write_event(w, *s.current_event);
  else
    w.null();
  w.key("finished").boolean(s.finished);
  // Three states: null while the outcome is unknown, then true or false. A reader must not take
  // null for a failure.
  w.key("success");
  if (s.success)
    w.boolean(*s.success);
  else
    w.null();
  w.key("error");
  opt_string(w, s.error);
  w.key("updatedAtUnixMs").u64(s.updated_at_unix_ms);
  w.end_object();
  return out;
}

std::string write_json(const SessionInputCandidate& c) {
  std::string out;
  json::Writer w(out);
  write_candidate(w, c);
  return out;
}

std::string write_json(const SessionInputResolution& r) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("inputPath").string(r.input_path);
  w.key("candidates").begin_array();
  for (const auto& c : r.candidates) write_candidate(w, c);
  w.end_array();
  w.end_object();
  return out;
}

std::string write_json(const RemovableDriveScan& scan) {
  std::string out;
  json::Writer w(out);
  // Keeps an unknown time apart from a time of 0, which is written as a number.
  auto opt_u64 = [&](const std::optional<std::uint64_t>& v) {
    if (v)
      w.u64(*v);
    else
      w.null();
  };
  w.begin_object();
  w.key("scannedAtUnixMs").u64(scan.scanned_at_unix_ms);
  w.key("drives").begin_array();
  for (const auto& d : scan.drives) {
    w.begin_object();
    w.key("id").string(d.id);
    w.key("label").string(d.label);
    w.key("mountPoint").string(d.mount_point);
    w.key("state").string(d.state);
    w.key("fileCount").u64(d.file_count);
    w.key("totalSizeBytes").u64(d.total_size_bytes);
    w.key("latestModifiedUnixS");
    opt_u64(d.latest_modified_unix_s);
    w.end_object();
  }
  w.end_array();
  // One flat list for all drives; a session belongs to the drive whose mountPoint has the same
  // text.
  w.key("files").begin_array();
  for (const auto& f : scan.files) {
    w.begin_object();
    w.key("id").string(f.id);
    w.key("label").string(f.label);
    w.key("sessionPath").string(f.session_path);
    w.key("sourcePaths").begin_array();
    for (const auto& p : f.source_paths) w.string(p);
    w.end_array();
    w.key("sourceDirectory").string(f.source_directory);
    w.key("mountPoint").string(f.mount_point);
    w.key("mergeUsed").boolean(f.merge_used);
    w.key("sizeBytes").u64(f.size_bytes);
    w.key("modifiedUnixS");
    opt_u64(f.modified_unix_s);
    w.key("routeLabel").string(f.route_label);
    w.key("confidence").string(f.confidence);
    w.key("estimatedProcessingMs").u64(f.estimated_processing_ms);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return out;
}

// "[tzor-progress] stage=load status=done elapsed_ms=12 detail={"a": 1}" gives stage "load",
// status "done", 12 and an object. The run id and is_terminal are not set from the line;
// run_worker's stderr reader fills in the run id afterwards.
WorkerProgressEvent parse_progress_line(std::string_view line, std::uint64_t total_elapsed_ms) {
  static constexpr std::string_view kPrefix = "[tzor-progress]";
  WorkerProgressEvent e;
  const std::string_view trimmed = base::trim(line);
  e.raw_line = std::string(trimmed);
  e.total_elapsed_ms = total_elapsed_ms;
  if (!trimmed.starts_with(kPrefix)) return e;
  const std::string_view rest = base::trim(trimmed.substr(kPrefix.size()));
  std::string_view pairs = rest;
  std::optional<std::string_view> detail_text;
  static constexpr std::string_view kDetail = " detail=";
  // The detail is cut off before the split at white space, because its JSON may hold spaces or
  // text such as "stage=". The first match counts, so everything after it belongs to the detail.
  if (const auto at = rest.find(kDetail); at != std::string_view::npos) {
    pairs = rest.substr(0, at);
    detail_text = base::trim(rest.substr(at + kDetail.size()));
  }
  // Tokens may come in any order and unknown ones are skipped. If a key is repeated the last one
  // counts, and an elapsed_ms that is not a number leaves the field empty.
  for (std::string_view token : base::split_white_space(pairs)) {
    if (token.starts_with("stage=")) {
      e.stage = std::string(token.substr(6));
    } else if (token.starts_with("status=")) {
      e.status = std::string(token.substr(7));
    } else if (token.starts_with("elapsed_ms=")) {
      e.elapsed_ms = parse_u64(token.substr(11));
    }
  }
  if (detail_text) {
    // Text that does not parse leaves detail null; it can still be read in raw_line.
    if (auto v = json::parse(*detail_text)) e.detail = std::move(*v);
  }
  return e;
}

}  // namespace tzor::studio::hybrid
