/*
 * Turns the serial monitor's records and the list of ports into JSON text. Small private helpers
 * append to a writer the caller supplies, and the public overloads create the string, open the
 * outer object or array where the helper does not, and return the text. The two monitor documents
 * share the helpers for their common members and their lines, which keeps those parts identical.
 */
#include "devices/serial_documents.hpp"

#include <tzor/json/write.hpp>

namespace tzor::studio {
namespace {

// Must follow a key: it writes exactly one value, null when absent, so an empty string stays
// distinct from no value.
void opt_text(json::Writer& w, const std::optional<std::string>& v) {
  if (v)
    w.string(*v);
  else
    w.null();
}

// A template so that the 16-bit vid and pid and the 64-bit sequence numbers share one writer; a
// present 0 is written as 0, not null.
template <class T>
void opt_u64(json::Writer& w, const std::optional<T>& v) {
  if (v)
    w.u64(*v);
  else
    w.null();
}

// The sequence number goes first here, although the struct holds the text first.
void line(json::Writer& w, const SerialLine& l) {
  w.begin_object();
  w.key("seq").u64(l.seq);
  w.key("hostArrivalMs").u64(l.host_arrival_ms);
  w.key("text").string(l.text);
  w.end_object();
}

// Writes members only, into an object the caller has opened and must close. It is a template
// because the two monitor records have the same leading fields but no common base; renaming one of
// those fields must be done in both.
template <class S>
void head(json::Writer& w, const S& s) {
  w.key("selectedPort");
  opt_text(w, s.selected_port);
  w.key("baudRate").u64(s.baud_rate);
  w.key("connected").boolean(s.connected);
  w.key("status").string(s.status);
  w.key("lastError");
  opt_text(w, s.last_error);
  w.key("logPath");
  opt_text(w, s.log_path);
  w.key("lineCount").u64(s.line_count);
}

void lines(json::Writer& w, const std::vector<SerialLine>& ls) {
  w.key("lines").begin_array();
  for (const auto& l : ls) line(w, l);
  w.end_array();
}

void port(json::Writer& w, const ComPortRecord& r) {
  w.begin_object();
  w.key("portName").string(r.port_name);
  w.key("displayName").string(r.display_name);
  w.key("portType").string(r.port_type);
  w.key("manufacturer");
  opt_text(w, r.manufacturer);
  w.key("product");
  opt_text(w, r.product);
  w.key("serialNumber");
  opt_text(w, r.serial_number);
  w.key("vid");
  opt_u64(w, r.vid);
  w.key("pid");
  opt_u64(w, r.pid);
  w.end_object();
}

}  // namespace

std::string to_json(const SerialLine& l) {
  std::string out;
  json::Writer w(out);
  line(w, l);
  return out;
}

std::string to_json(const SerialMonitorSnapshot& s) {
  std::string out;
  // A size estimate to save reallocations: 10 lines reserve 768 bytes. It is no limit, as the
  // string still grows for longer text.
  out.reserve(128 + s.lines.size() * 64);
  json::Writer w(out);
  w.begin_object();
  head(w, s);
  lines(w, s.lines);
  w.end_object();
  return out;
}

std::string to_json(const SerialLinesSince& s) {
  std::string out;
  out.reserve(160 + s.lines.size() * 64);
  json::Writer w(out);
  w.begin_object();
  head(w, s);
  w.key("oldestSeq");
  // Null says there is no such sequence number, which a plain 0 could not express.
  opt_u64(w, s.oldest_seq);
  w.key("newestSeq");
  opt_u64(w, s.newest_seq);
  w.key("droppedBeforeAfterSeq").boolean(s.dropped_before_after_seq);
  lines(w, s.lines);
  w.end_object();
  return out;
}

std::string to_json(const ComPortRecord& r) {
  std::string out;
  json::Writer w(out);
  port(w, r);
  return out;
}

// The same port object as the single-record overload, in the vector's order; no ports gives [].
std::string to_json(const std::vector<ComPortRecord>& records) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const auto& r : records) port(w, r);
  w.end_array();
  return out;
}

std::string to_json(const SerialDebugSnapshot& s) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("latestPath").string(s.latest_path);
  w.key("archivedPath").string(s.archived_path);
  w.key("lineCount").u64(s.line_count);
  w.end_object();
  return out;
}

}  // namespace tzor::studio
