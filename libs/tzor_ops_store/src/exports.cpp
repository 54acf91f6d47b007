/*
 * Exports one session's packets as CSV, as JSON together with its markers and events, or as both
 * texts from a single query. for_each_packet reads the rows and hands each to a callback as an
 * array of 23 fields, which CsvText and JsonText turn into text. Column names, read modes, the
 * SELECT list and the field array share one index, so a column change has to touch all of them. A
 * JsonText goes through begin, then its packets, then finish.
 */
#include "tzor/ops_store/exports.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bind.hpp"
#include "tzor/json/value.hpp"
#include "tzor/json/write.hpp"
#include "tzor/ops_store/events.hpp"
#include "tzor/ops_store/markers.hpp"

namespace tzor::ops_store {
namespace {

// These names serve as CSV header and as JSON member names. Their order here is the order of the
// CSV columns, while the JSON side sorts them by name.
constexpr std::array<std::string_view, 23> kColumns = {"ts_ms",
                                                       "gw_id",
                                                       "device_id",
                                                       "alias",
                                                       "seq",
                                                       "protocol_version",
                                                       "hr_bpm",
                                                       "rr_ms",
                                                       "hr_confidence",
                                                       "contact_quality",
                                                       "hr_valid",
                                                       "hr_held",
                                                       "hr_age_ms",
                                                       "hr_source",
                                                       "score",
                                                       "quality",
                                                       "motion",
                                                       "motion_activity",
                                                       "motion_cadence",
                                                       "anomaly_pct",
                                                       "marker_ack_id",
                                                       "marker_ack_status",
                                                       "battery"};

// The Opt modes turn an SQL null into an empty field.
enum class Read { Int, OptInt, Text, OptText };

// Entry i must suit column i of the SELECT. Entry 3, the alias, is OptText because the join gives
// null for a device that has no alias row.
constexpr std::array<Read, 23> kReads = {
    Read::Int,    Read::Int,    Read::Int,    Read::OptText, Read::Int, Read::Int,
    Read::OptInt, Read::OptInt, Read::OptInt, Read::OptInt,  Read::Int, Read::Int,
    Read::Int,    Read::Text,   Read::Int,    Read::Int,     Read::Int, Read::Int,
    Read::OptInt, Read::OptInt, Read::OptInt, Read::OptInt,  Read::Int};

using Field = std::variant<std::monostate, std::int64_t, std::string>;
using PacketFields = std::array<Field, 23>;

// The callback gets a reference to one array that the next row overwrites, so it must copy what it
// wants to keep. A read can fail after some rows were emitted; the export functions then return
// the error and drop their partial text.
std::expected<void, StoreError> for_each_packet(
    const Connection& conn, std::int64_t session_id,
    const std::function<void(const PacketFields&)>& emit) {
  // LEFT JOIN keeps the packets of devices without an alias. Rows are ordered by ts_ms alone, so
  // packets with equal times have no promised order among themselves.
  auto stmt = conn.prepare(
      "SELECT p.ts_ms,p.gw_id,p.device_id,da.alias,p.seq,p.protocol_version,"
      "p.hr_bpm,p.rr_ms,p.hr_confidence,p.contact_quality,p.hr_valid,p.hr_held,"
      "p.hr_age_ms,p.hr_source,p.score,p.quality,p.motion,p.motion_activity,"
      "p.motion_cadence,p.anomaly_pct,p.marker_ack_id,p.marker_ack_status,p.battery "
      "FROM packets p LEFT JOIN device_alias da ON da.device_id=p.device_id "
      "WHERE p.session_id=?1 ORDER BY p.ts_ms");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto ok = detail::bind_all(*stmt, session_id); !ok) return std::unexpected(ok.error());
  PacketFields fields;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    for (int i = 0; i < 23; ++i) {
      switch (kReads[static_cast<std::size_t>(i)]) {
        case Read::Int: {
          auto v = stmt->column_i64(i);
          if (!v) return std::unexpected(v.error());
          fields[static_cast<std::size_t>(i)] = *v;
          break;
        }
        case Read::OptInt: {
          auto v = stmt->column_opt_i64(i);
          if (!v) return std::unexpected(v.error());
          // An empty Field keeps a missing reading apart from a real 0: the CSV cell stays blank
          // and the JSON gets null.
          fields[static_cast<std::size_t>(i)] = *v ? Field(**v) : Field();
          break;
        }
        case Read::Text: {
          auto v = stmt->column_text(i);
          if (!v) return std::unexpected(v.error());
          fields[static_cast<std::size_t>(i)] = std::move(*v);
          break;
        }
        case Read::OptText: {
          auto v = stmt->column_opt_text(i);
          if (!v) return std::unexpected(v.error());
          fields[static_cast<std::size_t>(i)] = *v ? Field(std::move(**v)) : Field();
          break;
        }
      }
    }
    emit(fields);
  }
  return {};
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: a,"b" becomes "a,""b""".
void append_csv_field(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// The CSV text: the header line, then one record per packet.
class CsvText {
 public:
  CsvText() {
    for (std::size_t i = 0; i < kColumns.size(); ++i) {
      if (i > 0) out_ += ',';
      append_csv_field(out_, kColumns[i]);
    }
    out_ += '\n';
  }
  // A field holding neither a number nor text writes nothing but keeps its comma, so later columns
  // stay under their headers. An empty string looks the same as a null here, which the JSON tells
  // apart.
  void packet(const PacketFields& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) out_ += ',';
      if (const auto* n = std::get_if<std::int64_t>(&fields[i])) {
        json::append_i64(out_, *n);
      } else if (const auto* s = std::get_if<std::string>(&fields[i])) {
        append_csv_field(out_, *s);
      }
    }
    out_ += '\n';
  }
  // Moves the text out, so call it once, after the last packet.
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// The JSON text, written member by member in the layout a sorted value tree gives, so a long
// session never becomes a tree of a few hundred thousand objects: the text is the only copy
// held. Lists the markers (with the timeout sweep) and the events when made.
class JsonText {
 public:
  // Both lists are read before the writer is touched, so a store error returns with no text begun.
  // The events wait in events_ until finish because session_events sorts after packets, and the
  // writer only moves forward.
  static std::expected<JsonText, StoreError> begin(const Connection& conn,
                                                   std::int64_t session_id) {
    auto markers = list_marker_events(conn, session_id);
    if (!markers) return std::unexpected(markers.error());
    auto events = list_session_events(conn, session_id);
    if (!events) return std::unexpected(events.error());
    JsonText j;
    json::Array marker_values;
    for (const auto& m : *markers) marker_values.push_back(to_json_value(m));
    for (const auto& e : *events) j.events_.push_back(to_json_value(e));
    j.w_->begin_object();
    j.w_->key("markers").value(json::Value(std::move(marker_values)));
    j.w_->key("packets").begin_array();
    return j;
  }
  // Builds the object in packet_, which is kept between rows so that its buffer can be used again.
  void packet(const PacketFields& fields) {
    packet_.assign(1, '{');
    for (std::size_t k = 0; k < sorted().size(); ++k) {
      packet_ += prefixes()[k];
      // Turns a place in name order into a column index: k = 0 is alias, column 3, and k = 1 is
      // anomaly_pct, column 19. prefixes() uses the same mapping, so key and value stay paired.
      const Field& f = fields[sorted()[k]];
      if (const auto* n = std::get_if<std::int64_t>(&f))
        json::append_i64(packet_, *n);
      else if (const auto* t = std::get_if<std::string>(&f))
        json::append_escaped(packet_, *t);
      else
        packet_ += "null";
    }
    // Four spaces put the brace one step left of the members, which are indented by six. These
    // widths are fixed text and must agree with the indent of the surrounding writer.
    packet_ += "\n    }";
    w_->raw(packet_);
  }
  // Closes the packets array and adds the remaining members in name order. It moves events_ and
  // the text away, so the object is spent afterwards.
  std::string finish(std::int64_t session_id) {
    w_->end_array();
    w_->key("session_events").value(json::Value(std::move(events_)));
    w_->key("session_id").i64(session_id);
    w_->end_object();
    return std::move(*out_);
  }

 private:
  // The writer is bound to *out_, so out_ must be built first. The order in which the members are
  // declared decides that, not the order of this list.
  JsonText()
      : out_(std::make_unique<std::string>()), w_(std::make_unique<json::Writer>(*out_, true)) {}
  // Column indexes sorted by column name, worked out on the first call and shared by later ones.
  // The names are all different, so the order is fixed.
  static const std::array<std::size_t, 23>& sorted() {
    static const std::array<std::size_t, 23> order = [] {
      std::array<std::size_t, 23> o{};
      for (std::size_t i = 0; i < o.size(); ++i) o[i] = i;
      std::sort(o.begin(), o.end(),
                [](std::size_t a, std::size_t b) { return kColumns[a] < kColumns[b]; });
      return o;
    }();
    return order;
  }
  // A packet is an object three levels in: its member prefixes (comma, line break, indent,
  // key) are made once, and the object's text goes to the writer whole.
  static const std::array<std::string, 23>& prefixes() {
    static const std::array<std::string, 23> p = [] {
      std::array<std::string, 23> out;
      for (std::size_t k = 0; k < out.size(); ++k) {
        // The first member follows the opening brace and takes no comma. For k = 1 the whole
        // prefix is a comma, a line break, six spaces, "anomaly_pct", a colon and a space.
        out[k] = k == 0 ? "\n      " : ",\n      ";
        json::append_escaped(out[k], kColumns[sorted()[k]]);
        out[k] += ": ";
      }
      return out;
    }();
    return p;
  }
  std::unique_ptr<std::string> out_;  // the writer keeps a reference: both stay put on a move
  std::unique_ptr<json::Writer> w_;
  json::Array events_;
  std::string packet_;
};

}  // namespace

std::expected<std::string, StoreError> export_session_packets_csv(const Connection& conn,
                                                                  std::int64_t session_id) {
  CsvText csv;
  if (auto ok = for_each_packet(conn, session_id, [&](const PacketFields& f) { csv.packet(f); });
      !ok)
    return std::unexpected(ok.error());
  return csv.take();
}

std::expected<std::string, StoreError> export_session_json(const Connection& conn,
                                                           std::int64_t session_id) {
  auto json = JsonText::begin(conn, session_id);
  if (!json) return std::unexpected(json.error());
  if (auto ok = for_each_packet(conn, session_id, [&](const PacketFields& f) { json->packet(f); });
      !ok)
    return std::unexpected(ok.error());
  return json->finish(session_id);
}

// One query feeds both texts, so they hold the same packets in the same order even if rows are
// added between two exports.
std::expected<SessionExportTexts, StoreError> export_session_texts(const Connection& conn,
                                                                   std::int64_t session_id) {
  auto json = JsonText::begin(conn, session_id);
  if (!json) return std::unexpected(json.error());
  CsvText csv;
  if (auto ok = for_each_packet(conn, session_id,
                                [&](const PacketFields& f) {
                                  json->packet(f);
                                  csv.packet(f);
                                });
      !ok)
    return std::unexpected(ok.error());
  return SessionExportTexts{json->finish(session_id), csv.take()};
}

}  // namespace tzor::ops_store
