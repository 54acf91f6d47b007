/*
 * Builds binary recordings byte by byte and checks how marker texts are read out of them, compared
 * with an expected list and audited through the audit_marker_storage command. record() and
 * device_text() make the bytes, write() puts them on disk, and read_recording_markers() must give
 * the same lists whatever piece size it reads with. The command tests go one level up: a store
 * holds marker events with their acknowledgements, a file holds the recorded markers, and both
 * must be in place before the call. Its outcome is then checked in the reply and in the
 * session_event rows. A scripted dialog stands in for the file picker on the failure paths.
 */
#include "live_ops/audit_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <tzor/base/clock.hpp>
#include <tzor/format_kvd/framing.hpp>
#include <tzor/format_kvd/text.hpp>
#include <tzor/ops_store/markers.hpp>

#include "live_ops/live_commands_support.hpp"
#include "shell/dialogs.hpp"

namespace tzor::studio {
namespace {

namespace fs = std::filesystem;
using testing::LiveCommands;
using testing::Reply;

constexpr std::int64_t kT0 = 1'700'000'000'000;

// One core record: header, body, checksum (the XOR of every byte before it).
std::string record(char tag, const std::string& body, bool good_checksum = true) {
  // The length counts the whole record: four header bytes, the body and the checksum byte. It is
  // stored in 12 bits, low byte first, so a body may have at most 4090 bytes (4 + 4090 + 1 =
  // 4095); a longer one would have its length cut by the masks.
  const std::size_t len = 4 + body.size() + 1;
  std::string r;
  r += tag;
  r += static_cast<char>(len & 0xFF);
  r += static_cast<char>((len >> 8) & 0x0F);
  r += '\0';
  r += body;
  char x = 0;
  for (char ch : r) x = static_cast<char>(x ^ ch);
  // XOR with a nonzero constant always changes the byte, so the bad checksum can never match by
  // chance.
  r += good_checksum ? x : static_cast<char>(x ^ 0x5A);
  return r;
}
// Four bytes stand before the text and a NUL with "tail" after it, so a reader has to skip the
// first and stop at the NUL. The explicit lengths 4 and 5 are needed because both literals contain
// NUL bytes, at which a plain conversion to std::string would stop.
std::string device_text(const std::string& text) {
  return record('I', std::string("\x01\x00\x00\x00", 4) + text + std::string("\0tail", 5));
}

// The stream is a temporary that is flushed and closed at the end of the statement, so the file
// can be read as soon as this returns. Writing to an existing path replaces its contents.
void write(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

TEST(MarkerAudit, ComparisonRules) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    V expected, actual;
    std::optional<std::uint64_t> mismatch;
    V duplicates;
  };
  // When one list is a prefix of the other, the mismatch index is the length of the shorter one:
  // two expected against three stored gives 2. A stored marker counts as a duplicate once it
  // occurs more often than expected, so MK:9:x is listed although it is stored once. Swapped
  // markers fail on order but give no duplicates. The duplicates come out sorted by byte value,
  // capital B (0x42) before a (0x61).
  const Case cases[] = {
      {"equal", {"MK:1:a"}, {"MK:1:a"}, std::nullopt, {}},
      {"none stored", {"MK:1:a", "MK:2:b", "MK:3:c"}, {}, 0, {}},
      {"stored twice", {"MK:1:a", "MK:2:b"}, {"MK:1:a", "MK:2:b", "MK:2:b"}, 2, {"MK:2:b"}},
      {"one missing", {"MK:1:a", "MK:2:b"}, {"MK:1:a"}, 1, {}},
      {"never expected", {"MK:1:a"}, {"MK:9:x"}, 0, {"MK:9:x"}},
      {"swapped", {"MK:1:a", "MK:2:b"}, {"MK:2:b", "MK:1:a"}, 0, {}},
      {"byte order", {}, {"MK:b", "MK:B", "MK:a"}, 0, {"MK:B", "MK:a", "MK:b"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto c = compare_marker_sequences(k.expected, k.actual);
    EXPECT_EQ(c.first_mismatch_index, k.mismatch);
    EXPECT_EQ(c.duplicate_actual_markers, k.duplicates);
    EXPECT_EQ(c.ok, k.expected == k.actual);
  }
}

TEST(MarkerAudit, FramingInPiecesMatchesAWholeRead) {
  testing::TempDir dir;
  // Six complete records are in here. The one with the bad checksum still counts and yields its
  // marker, the two-byte body is too short to hold a text, and "not a marker" counts as a record
  // without being listed. The last record declares 22 bytes but is cut after 12, so it adds
  // nothing. The stray 0x90 between two records has to be skipped.
  const std::string bytes = record('S', std::string(30, 'x')) + device_text("MK:5:start") +
                            std::string("\x90", 1) + device_text("  MK:6:two words ") +
                            record('I', std::string("\x01\x00\x00\x00MK:7:bad\0", 13), false) +
                            record('I', "ab") + device_text("not a marker") +
                            device_text("MK:8:cut").substr(0, 12);
  write(dir.path / "r.kvd", bytes);
  const std::vector<std::string> want{"MK:5:start", "MK:6:two words", "MK:7:bad"};
  // Pieces of 1 to 3 bytes split even the four-byte header, middle sizes split bodies and
  // checksums, and 1 << 20 takes the whole file at once.
  for (std::size_t piece : {1u, 2u, 3u, 5u, 7u, 13u, 64u, 1u << 20}) {
    SCOPED_TRACE(piece);
    auto r = read_recording_markers(dir.path / "r.kvd", piece);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->actual, want);
    EXPECT_EQ(r->records, 6u);
  }
  // An empty file is a successful read with no records, while a file that cannot be opened is an
  // error naming the path and the system's reason.
  write(dir.path / "empty.kvd", "");
  EXPECT_EQ(read_recording_markers(dir.path / "empty.kvd")->records, 0u);
  EXPECT_EQ(read_recording_markers(dir.path / "missing.kvd").error(),
            "read " + (dir.path / "missing.kvd").string() + ": No such file or directory");
}

// Recordings of megabytes, whose pieces are framed on several lanes at once that are then
// joined: the lists must still be those of one walk over the whole file with the framer's probe,
// whether the lanes join at once (records with good checksums), late (long records, stray
// bytes, bad checksums) or not at all (a stretch of noise, many device records in one piece).
TEST(MarkerAudit, LongRecordingsFramedInPiecesMatchOneWalk) {
  testing::TempDir dir;
  std::uint64_t seed = 12345;
  // A linear congruential generator with a fixed seed, so a failure can be repeated without
  // storing the file. The multiplication wraps modulo 2^64, which is defined for unsigned types,
  // and the high bits are used because the low bits of such a generator repeat after short
  // periods. n must not be 0.
  auto next = [&seed](std::uint32_t n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>((seed >> 33) % n);
  };
  auto body = [&](std::size_t n) {
    std::string b(n, '\0');
    for (auto& ch : b) ch = static_cast<char>(next(256));
    return b;
  };
  struct Stretch {
    const char* name;
    std::size_t bytes;
    int device_every;    // one record in this many is a marker text
    int long_every;      // one record in this many is 2000 to 4090 bytes long
    int stray_every;     // one record in this many is followed by stray bytes
    int bad_sum_every;   // one record in this many has a bad checksum
    bool noise = false;  // random bytes only
  };
  const Stretch stretches[] = {
      {"plain", 1'500'000, 20'000, 0, 0, 0},
      {"long records", 600'000, 50, 3, 0, 0},
      {"stray bytes and bad checksums", 700'000, 300, 40, 5, 4},
      {"markers among short records", 600'000, 20, 0, 0, 0},
      {"long records, half of them with bad checksums", 600'000, 8, 2, 0, 2},
      {"noise", 200'000, 0, 0, 0, 0, true},
      {"many markers", 900'000, 3, 0, 0, 0},
      {"plain again", 1'200'000, 5'000, 100, 0, 0},
  };
  std::string file;
  int marker = 0;
  for (const auto& st : stretches) {
    // The target is relative to what is already written, so a stretch adds at least its own bytes
    // and may overshoot by its last record and stray bytes.
    const std::size_t stop = file.size() + st.bytes;
    if (st.noise) {
      file += body(st.bytes);
      continue;
    }
    for (int i = 0; file.size() < stop; ++i) {
      // A rate of 0 switches the feature off, and testing it first keeps next() from dividing by
      // zero.
      if (st.device_every && next(st.device_every) == 0) {
        // The number runs on through all stretches, so no two markers are alike and a lost,
        // repeated or reordered one shows up in the comparison.
        file += device_text("MK:" + std::to_string(++marker) + ":" + st.name);
      } else {
        // Long bodies have 2000 to 4089 bytes, which keeps the record within the 12-bit length;
        // the others have 3 to 42.
        const std::size_t n =
            st.long_every && next(st.long_every) == 0 ? 2000 + next(2090) : 3 + next(40);
        // The tags run from A to H and so never make a device record here. The language leaves
        // open in which order the three arguments draw from next(), so the bytes may differ
        // between compilers; the expected lists are computed from the same bytes and follow.
        file += record(static_cast<char>('A' + next(8)), body(n),
                       !(st.bad_sum_every && next(st.bad_sum_every) == 0));
      }
      if (st.stray_every && next(st.stray_every) == 0) {
        const std::uint32_t k = next(3);
        // The second kind looks like the start of a header whose length, 2, is below the 5 bytes
        // of the smallest record; the tag of the following record then falls where its fourth byte
        // would be.
        file += k == 0   ? std::string(1 + next(9), '\xA5')
                : k == 1 ? std::string("Q\x02\x00", 3)
                         : body(1 + next(30));
      }
    }
  }
  file += device_text("MK:cut").substr(0, 9);
  write(dir.path / "long.kvd", file);

  // One walk over the whole file with the probe.
  RecordingMarkers want;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
  const std::span<const std::uint8_t> all(bytes, file.size());
  // Invalid moves on by a single byte, so no possible record start is passed over. Incomplete is
  // the way out of the loop, at the latest when nothing is left after pos.
  for (std::size_t pos = 0;;) {
    const auto p = format_kvd::probe_packet(all, pos, format_kvd::DeviceFamily::core);
    if (p.status == format_kvd::ProbeStatus::Incomplete) break;
    if (p.status == format_kvd::ProbeStatus::Invalid) {
      ++pos;
      continue;
    }
    ++want.records;
    // The size check has to come before subspan(4), which is undefined on a shorter payload.
    if (p.view.tag == 'I' && p.view.payload.size() >= 4) {
      const std::string text = format_kvd::cstr_payload_to_string(p.view.payload.subspan(4));
      if (text.rfind("MK:", 0) == 0) want.actual.push_back(text);
    }
    pos = static_cast<std::size_t>(p.view.next_offset);
  }
  // Keeps the comparison below from passing on nearly empty lists.
  ASSERT_GT(want.actual.size(), 1000u);

  // The file has about 6.3 million bytes, so 8 << 20 takes it in one piece, 1 << 20 in seven and
  // 70,000 in about ninety.
  for (std::size_t piece :
       {std::size_t{1} << 20, std::size_t{300'001}, std::size_t{70'000}, std::size_t{8} << 20}) {
    SCOPED_TRACE(piece);
    auto r = read_recording_markers(dir.path / "long.kvd", piece);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->records, want.records);
    EXPECT_EQ(r->actual, want.actual);
  }
}

// Returns whatever outcome the test has set last, as often as it is asked, and keeps the requests
// for inspection.
struct ScriptedDialogs final : Dialogs {
  DialogOutcome outcome;
  std::vector<DialogRequest> requests;
  DialogOutcome pick(const DialogRequest& r) override {
    requests.push_back(r);
    return outcome;
  }
};

TEST(MarkerAudit, AgainstTheAcknowledgedMarkers) {
  base::FakeClock clock(kT0);
  base::ScopedClock scoped(clock);
  LiveCommands c;
  {
    auto conn = ops_store::open_store(c.ops.store_path);
    ASSERT_TRUE(conn);
    // A failed ASSERT inside the lambda leaves only the lambda, not the test.
    auto marker = [&](std::int64_t id, std::int64_t created, std::int64_t code, const char* label,
                      std::int64_t device, std::optional<std::int64_t> ack) {
      ASSERT_TRUE(ops_store::insert_marker_event(
          *conn, {id, 1, created, created, "single", 1, code, label, "desktop", "pending"}));
      ASSERT_TRUE(ops_store::record_marker_delivery_sent(*conn, id, device, 0, created));
      if (ack) {
        ASSERT_TRUE(ops_store::note_marker_delivery_ack(*conn, id, device, 1, created, *ack));
      }
    };
    // Only 10 and 20 end up expected: acknowledgement values 1 and 2 count as stored, 3 does not,
    // and neither does a marker without one. Marker 20 is inserted first so that insertion order
    // cannot pass for the order by id.
    marker(20, kT0 - 500, 2, "b", 7, 2);  // same time as 10: ordered by id after it
    marker(10, kT0 - 500, 1, "a", 7, 1);
    marker(30, kT0 - 900, 3, "c", 7, 3);  // failed acknowledgement
    marker(40, kT0 - 100, 4, "d", 8, 1);  // another device
    marker(50, kT0 - 50, 5, "e", 7, std::nullopt);
  }
  const fs::path file = c.dir.path / "rec.kvd";
  write(file, device_text("MK:1:a") + device_text("MK:2:b") + device_text("MK:2:b"));
  // A failed audit is still a successful call: the reply is true and carries ok false. The request
  // leaves out sessionId, and the reply shows session 1.
  auto r = c.call("audit_marker_storage", R"({"deviceId":7,"filePath":")" + file.string() + "\"}");
  EXPECT_EQ(r, Reply(true, R"({"ok":false,"file_path":")" + file.string() +
                               R"(","device_id":7,"session_id":1,"expected":["MK:1:a","MK:2:b"],)"
                               R"("actual":["MK:1:a","MK:2:b","MK:2:b"],"first_mismatch_index":2,)"
                               R"("duplicate_actual_markers":["MK:2:b"]})"));
  // The row holds counts where the reply holds the full lists.
  EXPECT_EQ(c.rows("SELECT kind, source, device_id, label, value_json FROM session_event"),
            std::vector<std::string>{
                "marker_storage_audit_failed|tzor_studio|7|Finalized .kvd marker audit|"
                R"({"actual_count":3,"duplicate_actual_markers":["MK:2:b"],"expected_count":2,)"
                R"("file_path":")" +
                file.string() + R"(","first_mismatch_index":2,"ok":false})"});
  // The audit leaves its trace in the store alone: no event is sent and the timeline in memory
  // stays empty.
  EXPECT_TRUE(c.events.events().empty());
  EXPECT_TRUE(c.ops.runtime->read()->timeline.empty());

  // The same millisecond, another outcome: a row of its own.
  write(file, device_text("MK:1:a") + device_text("MK:2:b"));
  auto passed = c.call("audit_marker_storage",
                       R"({"deviceId":7,"sessionId":1,"filePath":")" + file.string() + "\"}");
  EXPECT_EQ(passed.second.rfind(R"({"ok":true,)", 0), 0u) << passed.second;
  EXPECT_EQ(
      c.rows("SELECT kind FROM session_event ORDER BY kind"),
      (std::vector<std::string>{"marker_storage_audit_failed", "marker_storage_audit_passed"}));
  // A session without markers expects nothing.
  auto other = c.call("audit_marker_storage",
                      R"({"deviceId":7,"sessionId":99,"filePath":")" + file.string() + "\"}");
  EXPECT_NE(other.second.find(R"("session_id":99,"expected":[],)"), std::string::npos)
      << other.second;
}

TEST(MarkerAudit, PickerAndFileFailures) {
  LiveCommands c;
  EXPECT_EQ(
      c.call("audit_marker_storage", R"({"deviceId":7})"),
      Reply(false, "marker audit file picker failed: file dialogs need the windowed program"));
  ScriptedDialogs dialogs;
  c.dialogs = &dialogs;
  // A successful outcome without a path means the user cancelled, which is reported differently
  // from a picker that failed.
  dialogs.outcome = std::optional<std::string>();
  // A null filePath is treated like a missing one and opens the picker.
  EXPECT_EQ(c.call("audit_marker_storage", R"({"deviceId":7,"filePath":null})"),
            Reply(false, "marker storage audit cancelled"));
  ASSERT_EQ(dialogs.requests.size(), 1u);
  EXPECT_EQ(dialogs.requests[0].filters.at(0).name, "TZOR recording");
  dialogs.outcome = std::unexpected(std::string("portal went away"));
  EXPECT_EQ(c.call("audit_marker_storage", R"({"deviceId":7})"),
            Reply(false, "marker audit file picker failed: portal went away"));
  const fs::path junk = c.dir.path / "junk.kvd";
  // The file can be read but holds no complete record, which the command reports as an error and
  // not as an audit with no markers.
  write(junk, std::string("\x90\x91\x92\x01\x02", 5));
  dialogs.outcome = std::optional<std::string>(junk.string());
  EXPECT_EQ(c.call("audit_marker_storage", R"({"deviceId":7})"),
            Reply(false, "selected file contains no valid Core .kvd packets"));
  EXPECT_FALSE(c.call("audit_marker_storage", R"({"deviceId":70000})").first);
  // None of the refused calls has left a row, or even a store to count rows in.
  EXPECT_EQ(c.rows("SELECT count(*) FROM session_event"), std::vector<std::string>{"<no store>"});
}

}  // namespace
}  // namespace tzor::studio
