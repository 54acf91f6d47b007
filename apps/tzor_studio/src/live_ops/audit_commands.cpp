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
#include <tzor/format_kvd/framing.hpp>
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

constexpr std::uint8_t kDeviceRecordTag = 'I';

// The text of a device record, kept when it is a marker. Out of line: device records are rare,
// and the walks below stay small enough to keep their state in registers.
[[gnu::noinline]] void take_device_record(const kvd::PacketView& v, RecordingMarkers& out) {
  if (v.payload.size() < 4) return;
  std::string text = kvd::cstr_payload_to_string(v.payload.subspan(4));
  if (text.size() >= 3 && text.compare(0, 3, "MK:") == 0) out.actual.push_back(std::move(text));
}

void take_device_record_at(std::span<const std::uint8_t> bytes, std::size_t pos,
                           RecordingMarkers& out) {
  take_device_record(kvd::probe_packet(bytes, pos, kvd::DeviceFamily::core).view, out);
}

// What the framer's probe decides at a position with at least four bytes: a record (`valid`, of
// `length` bytes) or a byte to skip. Whether the record is whole is the caller's question.
struct Header {
  std::size_t length;
  bool valid;
  bool device;
};
[[gnu::always_inline]] inline std::size_t length_at(const std::uint8_t* h) {
  return kvd::detail::record_header(h, kvd::DeviceFamily::core).length;
}
[[gnu::always_inline]] inline Header header_at(const std::uint8_t* h) {
  const kvd::detail::RecordHeader r = kvd::detail::record_header(h, kvd::DeviceFamily::core);
  const bool valid = r.starts();
  return {r.length, valid, valid && h[0] == kDeviceRecordTag};
}
constexpr std::size_t kLongestRecord = kvd::detail::kLongestCoreRecord;

// Frames bytes[pos, size) as the probe does and stops at the first incomplete record, whose
// position it returns. The probe itself runs only for device records: the walk needs no more
// than each record's first three bytes, where the probe also builds the view and the checksum.
std::size_t frame_complete_records(std::span<const std::uint8_t> bytes, std::size_t pos,
                                   RecordingMarkers& out) {
  const std::uint8_t* const b = bytes.data();
  const std::size_t size = bytes.size();
  std::uint64_t records = 0;
  while (size - pos >= 4) {
    const Header h = header_at(b + pos);
    if (h.valid && size - pos < h.length) break;
    if (h.device) [[unlikely]]
      take_device_record_at(bytes, pos, out);
    records += h.valid;
    pos += h.valid ? h.length : 1;
  }
  out.records += records;
  return pos;
}

// A position where three records follow each other, each with a good checksum: almost surely one
// the walk from the start of the file reaches too. Only a hint (a recording may hold bad
// checksums): `from` when none is found in the next 4096 bytes.
std::size_t likely_record_start(const std::uint8_t* b, std::size_t from, std::size_t limit) {
  const std::size_t stop = std::min(from + 4096, limit);
  for (std::size_t p = from; p < stop; ++p) {
    std::size_t y = p;
    int n = 0;
    for (; n < 3; ++n) {
      const Header h = header_at(b + y);
      if (!h.valid || h.length >= limit - y) break;
      if (kvd::detail::xor_bytes(b + y, h.length - 1) != b[y + h.length - 1]) break;
      y += h.length;
    }
    if (n == 3) return p;
  }
  return from;
}

// The framing of a piece is one chain (each record's length gives the next position), so a
// single walk waits on every length it loads. This walks four lanes at once, each from its own
// quarter of the piece, then joins them: the walk from the true start goes on into the next
// lane until it lands on a position that lane also visited; from there the two are the same
// walk (the next position depends on the bytes at this one only). The lanes start at likely
// record positions, so they usually join at once; a lane that is not joined within its first
// positions, or that holds more device records than it keeps, is walked again by the single walk.
class LaneWalk {
 public:
  static constexpr int kLanes = 4;
  static constexpr std::size_t kLeastBytes = 16 << 10;  // per lane, for the lanes to pay

  // Frames [pos, end) of `bytes`, where every position has a whole record or a byte to skip
  // before the piece ends (end + 4095 <= size). Returns the position reached (>= end).
  std::size_t frame(std::span<const std::uint8_t> bytes, std::size_t pos, std::size_t end,
                    RecordingMarkers& out) {
    const std::uint8_t* const b = bytes.data();
    const std::size_t quarter = (end - pos) / kLanes;
    std::size_t bound[kLanes + 1];
    bound[0] = pos;
    for (int j = 1; j < kLanes; ++j) bound[j] = pos + quarter * j;
    bound[kLanes] = end;
    for (int j = 1; j < kLanes; ++j) bound[j] = likely_record_start(b, bound[j], bound[j + 1]);
    std::size_t x[kLanes];
    std::uint64_t r[kLanes] = {};
    for (int j = 0; j < kLanes; ++j) {
      x[j] = bound[j];
      devices_[j] = 0;
      marks_[j] = 0;
      overflow_[j] = false;
    }
    // The first positions of each lane, where the walk from the true start is to join it.
    for (int j = 0; j < kLanes; ++j)
      while (marks_[j] < kMarks && x[j] < bound[j + 1]) {
        mark_at_[j][marks_[j]] = x[j];
        records_before_[j][marks_[j]] = r[j];
        ++marks_[j];
        step(b, j, x[j], r[j]);
      }
    {
      // Rounds where each lane frames a record that is no device record; any other round goes
      // through `step` (few registers are left for counters beside the four positions).
      std::size_t x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3];
      const std::size_t e0 = bound[1], e1 = bound[2], e2 = bound[3], e3 = bound[4];
      std::uint64_t plain_rounds = 0;
      while (x0 < e0 && x1 < e1 && x2 < e2 && x3 < e3) {
        const std::uint8_t *h0 = b + x0, *h1 = b + x1, *h2 = b + x2, *h3 = b + x3;
        const std::size_t n0 = length_at(h0), n1 = length_at(h1), n2 = length_at(h2),
                          n3 = length_at(h3);
        // header_at's decision for the four at once, in bit operations: no lane may branch.
        const bool plain = ((h0[0] | h1[0] | h2[0] | h3[0]) & 0x80) == 0 &&
                           !((n0 < 4) | (n1 < 4) | (n2 < 4) | (n3 < 4)) &&
                           !((h0[0] == kDeviceRecordTag) | (h1[0] == kDeviceRecordTag) |
                             (h2[0] == kDeviceRecordTag) | (h3[0] == kDeviceRecordTag));
        if (!plain) [[unlikely]] {
          step(b, 0, x0, r[0]);
          step(b, 1, x1, r[1]);
          step(b, 2, x2, r[2]);
          step(b, 3, x3, r[3]);
          continue;
        }
        x0 += n0;
        x1 += n1;
        x2 += n2;
        x3 += n3;
        ++plain_rounds;
      }
      x[0] = x0;
      x[1] = x1;
      x[2] = x2;
      x[3] = x3;
      for (auto& n : r) n += plain_rounds;
    }
    for (int j = 0; j < kLanes; ++j)
      while (x[j] < bound[j + 1]) step(b, j, x[j], r[j]);

    // The walk from the true start: `at` is where it stands, `records` what it framed. It joins
    // each lane where it lands on one of the lane's first positions, and takes the lane from
    // there; a lane it never meets there (or one holding more device records than it kept) it
    // walks itself.
    std::size_t at = pos;
    std::uint64_t records = 0;
    joined_devices_.clear();
    auto walk_one = [&] {
      const Header h = header_at(b + at);
      if (h.device) joined_devices_.push_back(at);
      records += h.valid;
      at += h.valid ? h.length : 1;
    };
    for (int j = 0; j < kLanes; ++j) {
      int m = 0;
      bool joined = false;
      while (!overflow_[j]) {
        while (m < marks_[j] && mark_at_[j][m] < at) ++m;
        if (m == marks_[j]) break;
        if (mark_at_[j][m] == at) {
          joined = true;
          break;
        }
        walk_one();
      }
      if (!joined) {
        while (at < bound[j + 1]) walk_one();
        continue;
      }
      records += r[j] - records_before_[j][m];
      for (int k = 0; k < devices_[j]; ++k)
        if (device_at_[j][k] >= at) joined_devices_.push_back(device_at_[j][k]);
      at = x[j];
    }
    for (const std::size_t d : joined_devices_) take_device_record_at(bytes, d, out);
    out.records += records;
    return at;
  }

 private:
  static constexpr int kMarks = 64;
  static constexpr int kDevices = 64;

  [[gnu::always_inline]] void step(const std::uint8_t* b, int lane, std::size_t& x,
                                   std::uint64_t& r) {
    const Header h = header_at(b + x);
    if (h.device) {
      if (devices_[lane] < kDevices)
        device_at_[lane][devices_[lane]++] = x;
      else
        overflow_[lane] = true;
    }
    r += h.valid;
    x += h.valid ? h.length : 1;
  }

  std::size_t mark_at_[kLanes][kMarks];
  std::uint64_t records_before_[kLanes][kMarks];
  int marks_[kLanes];
  std::size_t device_at_[kLanes][kDevices];
  int devices_[kLanes];
  bool overflow_[kLanes];
  std::vector<std::size_t> joined_devices_;
};

// Frames a piece: on lanes where it is long enough, then with the single walk up to its first
// incomplete record, whose position it returns.
std::size_t frame_piece(std::span<const std::uint8_t> bytes, std::size_t pos, LaneWalk& lanes,
                        RecordingMarkers& out) {
  const std::size_t size = bytes.size();
  if (size > kLongestRecord && size - kLongestRecord > pos &&
      size - kLongestRecord - pos >= LaneWalk::kLanes * LaneWalk::kLeastBytes) {
    pos = lanes.frame(bytes, pos, size - kLongestRecord, out);
  }
  return frame_complete_records(bytes, pos, out);
}

}  // namespace

std::expected<RecordingMarkers, std::string> read_recording_markers(
    const std::filesystem::path& path, std::size_t piece_bytes) {
  auto fail = [&path](int err) {
    return std::unexpected("read " + base::lossy_utf8(path.string()) + ": " + std::strerror(err));
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  piece_bytes = std::max<std::size_t>(piece_bytes, 1);
  RecordingMarkers out;
  // One buffer for the whole walk: each piece is read to the same page-aligned place, and the
  // unframed tail of the last one (less than one record, at most 4094 bytes) moves to just
  // before it. The copy out of the page cache is most of the audit's time, and it runs at full
  // speed only into an aligned destination.
  constexpr std::size_t kPage = 4096;  // more than the longest record (0x0FFF bytes)
  std::unique_ptr<std::uint8_t[]> raw(new std::uint8_t[kPage + piece_bytes + kPage]);
  std::uint8_t* const piece = reinterpret_cast<std::uint8_t*>(
      (reinterpret_cast<std::uintptr_t>(raw.get()) + 2 * kPage - 1) & ~(kPage - 1));
  std::uint8_t* begin = piece;  // the framed bytes are [begin, end)
  std::size_t have = 0;
  std::size_t pos = 0;
  bool eof = false;
  auto lanes = std::make_unique<LaneWalk>();
  for (;;) {
    pos = frame_piece(std::span<const std::uint8_t>(begin, have), pos, *lanes, out);
    // Incomplete: more bytes, or the end of the framing.
    if (eof) break;
    const std::size_t tail = have - std::min(pos, have);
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
  return out;
}

MarkerComparison compare_marker_sequences(const std::vector<std::string>& expected,
                                          const std::vector<std::string>& actual) {
  MarkerComparison c;
  const std::size_t n = std::min(expected.size(), actual.size());
  for (std::size_t i = 0; i < n && !c.first_mismatch_index; ++i)
    if (expected[i] != actual[i]) c.first_mismatch_index = i;
  if (!c.first_mismatch_index && expected.size() != actual.size()) c.first_mismatch_index = n;
  std::map<std::string, std::int64_t> balance;  // byte order
  for (const auto& e : expected) --balance[e];
  for (const auto& a : actual) ++balance[a];
  for (const auto& [id, more] : balance)
    if (more > 0) c.duplicate_actual_markers.push_back(id);
  c.ok = !c.first_mismatch_index && c.duplicate_actual_markers.empty();
  return c;
}

void register_audit_commands(Dispatcher& d, const LiveCommandEnv& env) {
  d.register_async<cmd::AuditMarkerStorage>("audit_marker_storage", [env](
                                                                        CommandMessage m,
                                                                        cmd::AuditMarkerStorage a) {
    auto ops = state_or_answer(env, m);
    if (!ops) return;

    std::string file_path;
    if (a.file_path) {
      file_path = *a.file_path;
    } else {
      Dialogs* dialogs = env.dialogs ? env.dialogs() : nullptr;
      DialogRequest request;
      request.filters.push_back({"TZOR recording", {"*.kvd"}, {}});
      DialogOutcome picked = dialogs ? dialogs->pick(request)
                                     : DialogOutcome(std::unexpected(kDialogsNeedWindowsText));
      if (!picked) return m.answer->error("marker audit file picker failed: " + picked.error());
      if (!*picked) return m.answer->error("marker storage audit cancelled");
      file_path = **picked;
    }
    const std::int64_t session_id = a.session_id ? *a.session_id : ops->runtime->read()->session.id;

    auto markers = read_recording_markers(file_path);
    if (!markers) return m.answer->error(markers.error());
    if (markers->records == 0)
      return m.answer->error("selected file contains no valid Core .kvd packets");

    auto conn = ops_store::reuse_store(ops->store_path);
    if (!conn) return m.answer->error(conn.error().message);
    auto listed = ops_store::list_marker_events(*conn, session_id);
    if (!listed) return m.answer->error(listed.error().message);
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
        const bool delivered = std::any_of(it->second->begin(), it->second->end(), [&](auto& dl) {
          return dl.device_id == a.device_id && (dl.ack_status == 1 || dl.ack_status == 2);
        });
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
