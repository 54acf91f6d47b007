/*
 * Audits a recording by comparing the marker texts stored in it with the markers that the ops
 * store shows as acknowledged by one device. The file is framed in pieces, so memory use depends
 * on the piece size and not on the file's length. The registered command picks the file, collects
 * the texts from it, builds the expected list from the store, compares the two by position and by
 * count, stores the outcome as a session event and then answers with JSON. A step that fails ends
 * the command with an error, before an event is stored.
 */
#include "live_ops/audit_commands.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <tzor/base/unicode.hpp>
#include <tzor/format_kvd/record_walk.hpp>
#include <tzor/format_kvd/text.hpp>
#include <tzor/json/write.hpp>
#include <tzor/ops_runtime/api_server.hpp>
#include <tzor/ops_store/events.hpp>
#include <tzor/ops_store/markers.hpp>
#include <tzor/ops_store/store.hpp>

#include "dispatch/args.hpp"
#include "dispatch/command_records.hpp"
#include "shell/dialogs.hpp"

namespace tzor::studio {
namespace {

namespace kvd = format_kvd;

// The text of a device record, kept when it is a marker.
void take_device_record(const kvd::PacketView& v, RecordingMarkers& out) {
  // The marker text starts after the first four payload bytes; a shorter payload would make
  // subspan(4) invalid.
  if (v.payload.size() < 4) return;
  std::string text = kvd::cstr_payload_to_string(v.payload.subspan(4));
  if (text.size() >= 3 && text.compare(0, 3, "MK:") == 0) out.actual.push_back(std::move(text));
}

}  // namespace

std::expected<RecordingMarkers, std::string> read_recording_markers(
    const std::filesystem::path& path, std::size_t piece_bytes) {
  // The error number comes in as an argument, so it is captured before the path conversion or the
  // closing of the file can change errno.
  auto fail = [&path](int err) {
    return std::unexpected("read " + base::lossy_utf8(path.string()) + ": " + std::strerror(err));
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // A zero-length read returns 0, which the loop below would take for the end of the file.
  piece_bytes = std::max<std::size_t>(piece_bytes, 1);
  RecordingMarkers out;
  // One buffer for the whole walk: each piece is read to the same page-aligned place, and the
  // unframed tail of the last one (less than one record, at most 4094 bytes) moves to just
  // before it. The copy out of the page cache is most of the audit's time, and it runs at full
  // speed only into an aligned destination.
  constexpr std::size_t kPage = 4096;  // more than the longest record (0x0FFF bytes)
  // The leading page leaves room for the tail in front of `piece`, and the trailing one absorbs
  // the rounding. If raw is at 0x10010, `piece` is 0x12000, 8176 bytes in; the offset ranges from
  // 4096 to 8191, so piece_bytes always fit behind it.
  std::unique_ptr<std::uint8_t[]> raw(new std::uint8_t[kPage + piece_bytes + kPage]);
  std::uint8_t* const piece = reinterpret_cast<std::uint8_t*>(
      (reinterpret_cast<std::uintptr_t>(raw.get()) + 2 * kPage - 1) & ~(kPage - 1));
  std::uint8_t* begin = piece;  // the framed bytes are [begin, end)
  std::size_t have = 0;
  std::size_t pos = 0;
  bool eof = false;
  kvd::CoreRecordWalk walk;
  const kvd::CoreRecordWalk::OnDeviceRecord on_device = [&out](const kvd::PacketView& v) {
    take_device_record(v, out);
  };
  // The first pass frames an empty span and just leads to the first read. After a read of 0 bytes
  // the leftover tail is framed once more before the loop ends.
  for (;;) {
    pos = walk.frame(std::span<const std::uint8_t>(begin, have), pos, on_device);
    // Incomplete: more bytes, or the end of the framing.
    if (eof) break;
    // The min keeps the unsigned subtraction from wrapping if the walk's position lies beyond the
    // bytes held.
    const std::size_t tail = have - std::min(pos, have);
    // With small pieces source and destination can overlap, hence memmove: a 3100-byte tail that
    // starts at piece - 3000 moves to piece - 3100.
    if (tail > 0) std::memmove(piece - tail, begin + (have - tail), tail);
    begin = piece - tail;
    have = tail;
    pos = 0;
    ssize_t n;
    do {
      n = ::read(fd, piece, piece_bytes);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail(errno);
    have += static_cast<std::size_t>(n);
    if (n == 0) eof = true;
  }
  out.records = walk.records();
  return out;
}

// Expected [A, B] against actual [A, B, B] agrees over the two shared places, so the length
// difference puts the mismatch at index 2, and B is listed with a surplus of one.
MarkerComparison compare_marker_sequences(const std::vector<std::string>& expected,
                                          const std::vector<std::string>& actual) {
  MarkerComparison c;
  const std::size_t n = std::min(expected.size(), actual.size());
  for (std::size_t i = 0; i < n && !c.first_mismatch_index; ++i)
    if (expected[i] != actual[i]) c.first_mismatch_index = i;
  if (!c.first_mismatch_index && expected.size() != actual.size()) c.first_mismatch_index = n;
  // Holds actual count minus expected count per text. A text that was not expected at all also
  // ends above zero and is listed; a missing one goes negative and shows up through the mismatch
  // index.
  std::map<std::string, std::int64_t> balance;  // byte order
  for (const auto& e : expected) --balance[e];
  for (const auto& a : actual) ++balance[a];
  for (const auto& [id, more] : balance)
    if (more > 0) c.duplicate_actual_markers.push_back(id);
  c.ok = !c.first_mismatch_index && c.duplicate_actual_markers.empty();
  return c;
}

void register_audit_commands(Dispatcher& d, const LiveCommandEnv& env) {
  d.register_live<cmd::AuditMarkerStorage>(env, [env](CommandMessage m, cmd::AuditMarkerStorage a,
                                                      LiveOpsState ops) {
    std::string file_path;
    if (a.file_path) {
      file_path = *a.file_path;
    } else {
      Dialogs* dialogs = env.dialogs ? env.dialogs() : nullptr;
      DialogRequest request;
      request.filters.push_back({"TZOR recording", {"*.kvd"}, {}});
      DialogOutcome picked = dialogs ? dialogs->pick(request)
                                     : DialogOutcome(std::unexpected(kDialogsNeedWindowsText));
      // Two layers are checked: the outer one holds a picker error, the inner one is empty when
      // the user chose no file.
      if (!picked) return m.answer->error("marker audit file picker failed: " + picked.error());
      if (!*picked) return m.answer->error("marker storage audit cancelled");
      file_path = **picked;
    }
    // The runtime's read guard is a temporary that ends with this statement, so it is not held
    // during the file and store work below.
    const std::int64_t session_id = a.session_id ? *a.session_id : ops.runtime->read()->session.id;

    auto markers = read_recording_markers(file_path);
    if (!markers) return m.answer->error(markers.error());
    // A file with records but no markers passes this check and is compared as an empty list.
    if (markers->records == 0)
      return m.answer->error("selected file contains no valid Core .kvd packets");

    auto conn = ops_store::reuse_store(ops.store_path);
    if (!conn) return m.answer->error(conn.error().message);
    auto listed = ops_store::list_marker_events(*conn, session_id);
    if (!listed) return m.answer->error(listed.error().message);
    // The comparison is by position, so the expected list needs a fixed order: creation time, then
    // marker id for equal times.
    std::stable_sort(listed->begin(), listed->end(), [](const auto& x, const auto& y) {
      return x.created_ms != y.created_ms ? x.created_ms < y.created_ms : x.marker_id < y.marker_id;
    });
    std::vector<std::string> expected;
    if (!listed->empty()) {
      // Every marker's deliveries in one query; each marker answers as its own listing would.
      auto deliveries = ops_store::list_session_marker_deliveries(*conn, session_id);
      if (!deliveries) return m.answer->error(deliveries.error().message);
      for (const auto& mk : *listed) {
        const auto it = deliveries->find(mk.marker_id);
        if (it == deliveries->end()) continue;
        if (!it->second) return m.answer->error(it->second.error().message);
        // One matching delivery is enough, so a marker delivered several times to this device is
        // still expected once.
        const bool delivered = std::any_of(it->second->begin(), it->second->end(), [&](auto& dl) {
          return dl.device_id == a.device_id && (dl.ack_status == 1 || dl.ack_status == 2);
        });
        // Must match the recorded text byte for byte; code 7 with label "start" gives
        // "MK:7:start".
        if (delivered) expected.push_back("MK:" + std::to_string(mk.marker_code) + ":" + mk.label);
      }
    }
    const MarkerComparison cmp = compare_marker_sequences(expected, markers->actual);
    const std::string path_text = base::lossy_utf8(file_path);
    auto strings = [](const std::vector<std::string>& list) {
      json::Value v = json::Value::array();
      for (const auto& s : list) v.push_back(s);
      return v;
    };
    const json::Value mismatch =
        cmp.first_mismatch_index ? json::Value(*cmp.first_mismatch_index) : json::Value(nullptr);

    json::Value summary = json::Value::object();
    summary["actual_count"] = static_cast<std::uint64_t>(markers->actual.size());
    summary["duplicate_actual_markers"] = strings(cmp.duplicate_actual_markers);
    summary["expected_count"] = static_cast<std::uint64_t>(expected.size());
    summary["file_path"] = path_text;
    summary["first_mismatch_index"] = mismatch;
    summary["ok"] = cmp.ok;
    ops_store::SessionEvent event;
    event.created_ms = ops_runtime::now_ms();
    event.kind = cmp.ok ? "marker_storage_audit_passed" : "marker_storage_audit_failed";
    // The id is derived from the time, kind and device, so created_ms and kind have to be set
    // first.
    event.event_id = ops_runtime::api::derive_event_id(event.created_ms,
                                                       {event.kind, std::to_string(a.device_id)});
    event.session_id = session_id;
    event.source = "tzor_studio";
    event.device_id = a.device_id;
    event.label = "Finalized .kvd marker audit";
    event.value = std::move(summary);
    // A repeat in the same millisecond with another outcome takes its own row.
    if (auto r = ops_store::insert_session_event_in_free_slot(*conn, event, std::nullopt); !r)
      return m.answer->error(r.error().message);

    // A failed comparison is still a normal answer, with ok false. It carries both full lists,
    // while the stored event keeps their counts.
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("ok").boolean(cmp.ok);
    w.key("file_path").string(path_text);
    w.key("device_id").u64(a.device_id);
    w.key("session_id").i64(session_id);
    w.key("expected").begin_array();
    for (const auto& s : expected) w.string(s);
    w.end_array();
    w.key("actual").begin_array();
    for (const auto& s : markers->actual) w.string(s);
    w.end_array();
    w.key("first_mismatch_index");
    if (cmp.first_mismatch_index)
      w.u64(*cmp.first_mismatch_index);
    else
      w.null();
    w.key("duplicate_actual_markers").begin_array();
    for (const auto& s : cmp.duplicate_actual_markers) w.string(s);
    w.end_array();
    w.end_object();
    m.answer->ok_json(std::move(out));
  });
}

}  // namespace tzor::studio
