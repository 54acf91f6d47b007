/*
 * Turns one JSON text frame into a typed ingest message, or into nothing when the frame is
 * malformed, of an unknown kind or lacks a required value. Members scans the object once and
 * records the known keys by their index in kKeys. The builder for each kind then pulls values out
 * through field and the read helpers, which turn a bad value into zero or an empty optional
 * instead of failing the frame. The three status kinds carried whole bypass those builders and
 * hand over the parsed tree.
 */
#include "tzor/ops_protocol/json_frame.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <type_traits>
#include <utility>

#include "tzor/base/unicode.hpp"
#include "tzor/json/pull.hpp"
#include "tzor/json/read.hpp"

namespace tzor::ops_protocol {

namespace {

using json::Kind;
using json::Value;

// 24 hours in milliseconds: how far a frame's own timestamp may lie behind the receive time before
// frame_time drops it.
constexpr std::int64_t kMaxAge = 86'400'000;
// Five minutes in milliseconds: how far a frame's timestamp may run ahead of the receive time.
constexpr std::int64_t kMaxAhead = 300'000;
// A fixed floor that applies whatever the receive time is, so a small counter value cannot pass as
// a time even when rx_ms is small as well.
constexpr std::int64_t kEarliest = 1'600'000'000'000;
// The depth the tree reader allows; the frame object itself is the first level.
constexpr std::size_t kMaxDepth = 128;

// Every key any kind reads. The object is scanned once and only these members are kept; the
// rest are checked for syntax and skipped. Kinds carried whole are parsed into a tree.
constexpr auto kKeys = [] {
  // The array size must match the list. Too small a number does not compile, while too large a one
  // pads the table with empty names, which an empty member name would then match.
  std::array<std::string_view, 131> a = {"kind",
                                         "event_type",
                                         "ts_ms",
                                         "timestamp_ms",
                                         "device_id",
                                         "deviceId",
                                         "name",
                                         "seq",
                                         "gw_id",
                                         "gwId",
                                         "rssi",
                                         "protocol_version",
                                         "protocolVersion",
                                         "rx_ms",
                                         "gateway_rx_ms",
                                         "gatewayRxMs",
                                         "tag",
                                         "hr_bpm",
                                         "hrBpm",
                                         "rr_ms",
                                         "rrMs",
                                         "hr_confidence",
                                         "hrConfidence",
                                         "contact_quality",
                                         "contactQuality",
                                         "score",
                                         "quality",
                                         "motion",
                                         "motion_activity",
                                         "motionActivity",
                                         "motion_cadence",
                                         "motionCadence",
                                         "anomaly_pct",
                                         "anomalyPct",
                                         "marker_ack_id",
                                         "markerAckId",
                                         "marker_ack_status",
                                         "markerAckStatus",
                                         "finalize_seq",
                                         "finalizeSeq",
                                         "flags",
                                         "battery",
                                         "gw_battery",
                                         "gwBattery",
                                         "gateway_battery",
                                         "gatewayBattery",
                                         "relay_rx_total",
                                         "relay_tx_total",
                                         "relay_forwarded_total",
                                         "relay_drop_dup_total",
                                         "relay_drop_auth_total",
                                         "relay_drop_ttl_total",
                                         "relay_buffer_depth",
                                         "relay_buffer_drop_total",
                                         "relay_last_forward_path",
                                         "gateway_battery_pct",
                                         "gatewayBatteryPct",
                                         "marker_tx_total",
                                         "marker_retry_total",
                                         "marker_pending_total",
                                         "marker_ack_ok_total",
                                         "marker_ack_fail_total",
                                         "marker_timeout_total",
                                         "queue_depth",
                                         "queue_high_water",
                                         "udp_blocked_total",
                                         "udp_err_total",
                                         "wifi_reconnect_total",
                                         "capability_flags",
                                         "capabilityFlags",
                                         "summary_payload_version",
                                         "summaryPayloadVersion",
                                         "status_flags",
                                         "statusFlags",
                                         "current_summary_period_ms",
                                         "currentSummaryPeriodMs",
                                         "idle_summary_period_ms",
                                         "idleSummaryPeriodMs",
                                         "active_summary_period_ms",
                                         "activeSummaryPeriodMs",
                                         "uptime_ms",
                                         "uptimeMs",
                                         "gateway_ntp_synced",
                                         "gatewayNtpSynced",
                                         "gateway_last_sync_ms",
                                         "gatewayLastSyncMs",
                                         "gateway_skew_ms",
                                         "gatewaySkewMs",
                                         "time_trust_state_code",
                                         "timeTrustStateCode",
                                         "time_last_source_code",
                                         "timeLastSourceCode",
                                         "age_ms",
                                         "ageMs",
                                         "accel_x",
                                         "accelX",
                                         "accel_y",
                                         "accelY",
                                         "accel_z",
                                         "accelZ",
                                         "gyro_x",
                                         "gyroX",
                                         "gyro_y",
                                         "gyroY",
                                         "gyro_z",
                                         "gyroZ",
                                         "beat_sequence",
                                         "beatSequence",
                                         "ecg_source",
                                         "ecgSource",
                                         "confidence",
                                         "beat_tick_ms",
                                         "beatTickMs",
                                         "resp_flags",
                                         "respFlags",
                                         "resp_source",
                                         "respSource",
                                         "resp_rate_bpm",
                                         "respRateBpm",
                                         "resp_confidence",
                                         "respConfidence",
                                         "resp_signal_quality",
                                         "respSignalQuality",
                                         "resp_invalidation_reason",
                                         "respInvalidationReason",
                                         "resp_phase_deg",
                                         "respPhaseDeg",
                                         "resp_age_ms",
                                         "respAgeMs",
                                         "resp_interval_ms",
                                         "respIntervalMs"};
  // Positions are settled here, before K and kKeyTable read them, so the order in which names are
  // listed above has no effect on the indices.
  std::sort(a.begin(), a.end());
  return a;
}();

// Resolves a key name to its index at compile time. Reaching the throw in a consteval function is
// a compile error, so a misspelled key cannot turn into a lookup that silently finds nothing.
consteval std::uint8_t K(std::string_view key) {
  for (std::size_t i = 0; i < kKeys.size(); ++i)
    if (kKeys[i] == key) return static_cast<std::uint8_t>(i);
  throw "key missing from kKeys";
}

// Little-endian word of n <= 8 bytes; a plain load at run time.
constexpr std::uint64_t load_le(const char* p, std::size_t n) {
  // memcpy cannot run in a constant expression, so the bytes are put together by hand here. Both
  // paths must give the same word: the table is hashed at compile time and the names from a frame
  // at run time, and a difference would make known keys miss.
  if (std::is_constant_evaluated()) {
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < n; ++k)
      v |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(p[k])) << (8 * k);
    return v;
  }
  if (n == 8) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  }
  // Four bytes are read here whatever n says, so run-time callers pass only 4 or 8.
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The first and last bytes (two overlapping words) and the length spread the known names
// without a loop; a collision only costs a probe.
constexpr std::uint64_t key_hash(std::string_view key) {
  // For the 10 bytes of "event_type", a covers bytes 0 to 7 and b bytes 2 to 9. For a 6-byte name
  // the words cover bytes 0 to 3 and 2 to 5. "seq" packs its three characters into a, and an empty
  // name leaves both words zero.
  const std::size_t n = key.size();
  const char* p = key.data();
  std::uint64_t a = 0, b = 0;
  if (n >= 8) {
    a = load_le(p, 8);
    b = load_le(p + n - 8, 8);
  } else if (n >= 4) {
    a = load_le(p, 4);
    b = load_le(p + n - 4, 4);
  } else if (n > 0) {
    a = static_cast<std::uint8_t>(p[0]) |
        static_cast<std::uint64_t>(static_cast<std::uint8_t>(p[n / 2])) << 8 |
        static_cast<std::uint64_t>(static_cast<std::uint8_t>(p[n - 1])) << 16;
  }
  // The multiplications carry differences upwards and the shifts fold the high bits back down.
  // That matters because the slot is taken modulo 1024, which keeps just the lowest ten bits.
  std::uint64_t h = a * 0x9E3779B97F4A7C15ull ^ (b * 0xC2B2AE3D27D4EB4Full >> 7) ^ n;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 32);
}

// Equal lengths are checked by the caller; overlapping words cover any length.
bool same_bytes(const char* x, const char* y, std::size_t n) {
  // With n = 18 the loop compares bytes 0 to 7 and 8 to 15, and the last load covers 10 to 17.
  // With n = 16 the loop runs once and the last load takes bytes 8 to 15, so nothing is read past
  // the end.
  if (n >= 8) {
    for (std::size_t k = 0; k + 8 < n; k += 8)
      if (load_le(x + k, 8) != load_le(y + k, 8)) return false;
    return load_le(x + n - 8, 8) == load_le(y + n - 8, 8);
  }
  if (n >= 4)
    return load_le(x, 4) == load_le(y, 4) && load_le(x + n - 4, 4) == load_le(y + n - 4, 4);
  for (std::size_t k = 0; k < n; ++k)
    if (x[k] != y[k]) return false;
  return true;
}

// Open addressing over the key hashes, so a member name costs one hash and usually one compare.
constexpr std::size_t kSlots = 1024;
// Marks a free slot, so it must never be a real index; the assertion below keeps the key count
// under it. The same assertion holds the table under a quarter full, which keeps probe runs short
// and guarantees free slots.
constexpr std::uint8_t kEmpty = 0xFF;
static_assert(kKeys.size() < kEmpty && kKeys.size() * 4 < kSlots);
constexpr auto kKeyTable = [] {
  std::array<std::uint8_t, kSlots> t{};
  t.fill(kEmpty);
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    // A taken slot sends the key on to the next one, wrapping from 1023 to 0. key_index must walk
    // the same way, or displaced keys would not be found.
    std::size_t slot = key_hash(kKeys[i]) % kSlots;
    while (t[slot] != kEmpty) slot = (slot + 1) % kSlots;
    t[slot] = static_cast<std::uint8_t>(i);
  }
  return t;
}();

// Finds the index of a member name, or nothing for a name outside kKeys. The search ends at the
// first free slot, since insertion would have used that slot had the name been a key. The loop has
// no other bound and relies on the table never being full.
std::optional<std::uint8_t> key_index(std::string_view key) {
  for (std::size_t slot = key_hash(key) % kSlots;; slot = (slot + 1) % kSlots) {
    const std::uint8_t i = kKeyTable[slot];
    if (i == kEmpty) return std::nullopt;
    // Different names can share a slot, so the hash alone proves nothing; the length and the bytes
    // decide.
    if (kKeys[i].size() == key.size() && same_bytes(kKeys[i].data(), key.data(), key.size()))
      return i;
  }
}

// Bytes a string can hold without the reader's slow path: printable ASCII but the quote and
// the backslash.
constexpr auto kPlain = [] {
  // Bytes from 0x80 up stay false, so non-ASCII strings take the reader's path along with escapes
  // and control characters.
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

// At '"': a plain string is cut from the text here; anything else goes to the reader, which
// gives the same view for plain strings.
bool read_string(json::PullReader& r, std::string_view text, std::string_view& out) {
  // The reader still stands on the opening quote, so the content starts one byte later. It is not
  // moved until the fast path has succeeded, which lets the fallback start from the same place.
  const std::size_t start = r.pos() + 1;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t p = start;
  // Eight bytes at a time: the lowest flagged byte of each test is a true hit, so the lowest
  // flagged byte of their union is the first byte that ends the plain run.
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  // Sets the high bit of a byte that is zero. XOR with a repeated character first turns each match
  // of that character into a zero byte. A borrow can also flag bytes above a true hit, which is
  // why only the lowest flag is used.
  const auto zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  for (; p + 8 <= text.size(); p += 8) {
    std::uint64_t w;
    std::memcpy(&w, s + p, 8);
    // The four tests flag a quote, a backslash, a byte below 0x20 and a byte with its high bit
    // set.
    const std::uint64_t stop = zero_byte(w ^ (kOnes * '"')) | zero_byte(w ^ (kOnes * '\\')) |
                               ((w - kOnes * 0x20) & ~w & kHigh) | (w & kHigh);
    if (stop) {
      // If the word holds kind":72, the quote is byte 4, its flag is bit 39, and 39 / 8 = 4 moves
      // p onto the quote.
      p += static_cast<std::size_t>(__builtin_ctzll(stop)) / 8;
      break;
    }
  }
  while (p < text.size() && kPlain[s[p]]) ++p;
  // The run ended at the closing quote, so the content needs no decoding and out can be a view
  // into text. Ending on any other byte, or at the end of the text, is left to the reader.
  if (p < text.size() && s[p] == '"') {
    out = text.substr(start, p - start);
    // The distance counts from the opening quote, so the reader ends up just past the closing one.
    r.advance(p + 1 - r.pos());
    return true;
  }
  return r.read_string(out);
}

// At '-' or a digit: a short run of digits is read here exactly as the reader would; anything
// else (fraction, exponent, leading zero, long or out-of-range) goes to the reader.
bool read_number(json::PullReader& r, std::string_view text, json::Number& out) {
  // Works on a local position and advances the reader only on success, so the fallback sees the
  // number from its first character, sign included.
  std::size_t p = r.pos();
  const std::size_t n = text.size();
  const bool neg = text[p] == '-';
  if (neg) ++p;
  const std::size_t first = p;
  std::uint64_t v = 0;
  // Nineteen digits at most, since 9999999999999999999 still fits in 64 unsigned bits while a
  // twentieth digit could overflow.
  while (p < n && p - first < 19 && text[p] >= '0' && text[p] <= '9')
    v = v * 10 + static_cast<std::uint64_t>(text[p++] - '0');
  // False when the number goes on, be it with a twentieth digit, a fraction or an exponent; the
  // digits read so far would then be only a part of it.
  const bool stop = p >= n || !((text[p] >= '0' && text[p] <= '9') || text[p] == '.' ||
                                text[p] == 'e' || text[p] == 'E');
  // At least one digit is needed, and a leading zero is allowed only when it is the whole number:
  // 0 passes, 07 does not.
  if (p > first && stop && !(text[first] == '0' && p - first > 1)) {
    if (!neg) {
      out.kind = Kind::Unsigned;
      out.u = v;
      r.advance(p - r.pos());
      return true;
    }
    // The limit is the magnitude of the smallest int64, and subtracting in unsigned arithmetic
    // reaches that value without signed overflow. Thus -72 is read as v = 72 and stored as -72. -0
    // goes to the reader.
    if (v != 0 && v <= (std::uint64_t{1} << 63)) {
      out.kind = Kind::Negative;
      out.i = static_cast<std::int64_t>(std::uint64_t{0} - v);
      r.advance(p - r.pos());
      return true;
    }
  }
  return r.read_number(out);
}

// One scanned value. kind tells which of the other fields counts: b for Bool, u for Unsigned, i
// for Negative. Strings, arrays and objects leave no content here.
struct Member {
  Kind kind;
  bool b;
  std::uint64_t u;
  std::int64_t i;
};

// The three members whose text is read; the rest only need their kind.
int text_slot(std::uint8_t key) {
  // Position in texts_ and copies_, or -1 for a key whose text is not kept. Members::text uses the
  // result unchecked, so it may be asked only for these three keys.
  return key == K("kind") ? 0 : key == K("event_type") ? 1 : key == K("name") ? 2 : -1;
}

// The known members of one frame object; a repeated key keeps its last value.
class Members {
 public:
  // Only the presence marks are cleared; members_ is left unset and may be read only where its
  // mark is true. Copying is ruled out because texts_ can point into this object's own copies_.
  Members() { present_.fill(false); }
  Members(const Members&) = delete;
  Members& operator=(const Members&) = delete;

  // A null pointer means the key was absent. A member whose value is JSON null does yield a
  // pointer, with kind Null.
  const Member* get(std::uint8_t key) const { return present_[key] ? &members_[key] : nullptr; }
  // The text of "kind", "event_type" or "name" when that member is a string.
  std::string_view text(std::uint8_t key) const { return texts_[text_slot(key)]; }

  // Scans the whole text as one object; false on any syntax fault or trailing text.
  bool scan(std::string_view text) {
    json::PullReader r(text);
    if (r.peek() != '{') return false;
    r.advance();
    // The empty object has its own exit, because the loop below insists on a member after the
    // brace and after every comma. That is also what refuses a trailing comma.
    if (r.peek() == '}') {
      r.advance();
      return r.peek() == -1;
    }
    for (;;) {
      if (r.peek() != '"') return false;
      std::string_view key;
      if (!read_string(r, text, key)) return false;
      // The name is resolved before the value is read: an escaped name lies in the reader's
      // scratch, which the next string may overwrite.
      const auto index = key_index(key);
      if (r.peek() != ':') return false;
      r.advance();
      if (!read_member(r, text, index)) return false;
      const int c = r.peek();
      r.advance();
      if (c == '}') break;
      if (c != ',') return false;
    }
    // Anything after the closing brace fails the frame, even if the object itself was well formed.
    return r.peek() == -1;
  }

 private:
  // Reads one value and stores it when index is set. An unknown key passes through the same
  // parsing with its result dropped, so a syntax fault under it still fails the frame.
  bool read_member(json::PullReader& r, std::string_view text, std::optional<std::uint8_t> index) {
    const int c = r.peek();
    // Null is the starting kind, so the null literal below has nothing more to set.
    Member m{Kind::Null, false, 0, 0};
    if (c == '"') {
      std::string_view s;
      if (!read_string(r, text, s)) return false;
      m.kind = Kind::String;
      // A later duplicate that is not a string leaves the earlier text in its slot. Callers must
      // therefore check that the member's kind is String before they use text.
      if (const int slot = index ? text_slot(*index) : -1; slot >= 0)
        texts_[slot] = keep(slot, s, text);
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      json::Number n;
      if (!read_number(r, text, n)) return false;
      m.kind = n.kind;
      m.u = n.u;
      m.i = n.i;
    } else if (c == 't' || c == 'f') {
      if (!r.read_literal(c == 't' ? "true" : "false")) return false;
      m.kind = Kind::Bool;
      m.b = c == 't';
    } else if (c == 'n') {
      if (!r.read_literal("null")) return false;
    } else if (c == '[' || c == '{') {
      // Nested values are parsed for syntax and dropped; only the fact that there was an array or
      // object is kept. The typed readers then find no usable value under that key.
      Value ignored;
      // The frame object has used up one level, which leaves 127 for what is inside it.
      std::size_t budget = kMaxDepth - 1;
      if (!r.parse_value(ignored, budget)) return false;
      m.kind = c == '[' ? Kind::Array : Kind::Object;
    } else {
      return false;
    }
    if (index) {
      // Storing unconditionally is what lets a repeated key end with its last value: "seq":1
      // followed by "seq":2 leaves 2.
      members_[*index] = m;
      present_[*index] = true;
    }
    return true;
  }

  // A view into the text stays valid; one into the reader's scratch (an escaped string) is
  // copied, since the next string read overwrites it.
  std::string_view keep(int slot, std::string_view s, std::string_view text) {
    // The test is on addresses: a view lying wholly inside the frame text is kept as it is, at no
    // cost.
    if (s.data() >= text.data() && s.data() + s.size() <= text.data() + text.size()) return s;
    // Each slot owns its string, so an escaped "name" cannot disturb the kept text of "kind" or
    // "event_type".
    copies_[slot].assign(s);
    return copies_[slot];
  }

  // Guards members_ at the same index.
  std::array<bool, kKeys.size()> present_;
  std::array<Member, kKeys.size()> members_;
  // Views into the frame text or into copies_, so the frame's bytes must outlive this object.
  std::array<std::string_view, 3> texts_;
  // Backing storage for texts that held escapes; unused slots stay empty.
  std::array<std::string, 3> copies_;
};

// The first listed key present in the object; a present key hides the later ones whatever
// its value.
const Member* field(const Members& obj, std::initializer_list<std::uint8_t> keys) {
  // With "hr_bpm":null and "hrBpm":72 in one frame, the null member is returned and the 72 is
  // never looked at. The order in each caller's list is therefore a priority.
  for (auto k : keys)
    if (const Member* m = obj.get(k)) return m;
  return nullptr;
}

// Gives a value only for a non-negative integer up to max. A larger one is treated as missing, not
// clamped: 300 against a limit of 255 gives nothing, as do strings, null, fractions and negative
// numbers.
std::optional<std::uint64_t> opt_unsigned(const Member* v, std::uint64_t max) {
  if (v && v->kind == Kind::Unsigned && v->u <= max) return v->u;
  return std::nullopt;
}

// The signed counterpart. Each branch tests only one bound, which is enough as long as min is not
// above zero and max is not below it; the callers pass the limits of signed types.
std::optional<std::int64_t> opt_signed(const Member* v, std::int64_t min, std::int64_t max) {
  if (!v) return std::nullopt;
  if (v->kind == Kind::Unsigned) {
    // The comparison is made in unsigned arithmetic, so a value above the int64 range is refused
    // before the cast.
    if (v->u <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(v->u);
    return std::nullopt;
  }
  if (v->kind == Kind::Negative && v->i >= min) return v->i;
  return std::nullopt;
}

// For fields where zero may stand for missing. An absent, mistyped or too large value gives 0, so
// the result cannot tell these cases from a real zero. The limit comes from T, which makes the
// narrowing cast lossless.
template <class T>
T read_u(const Members& obj, std::initializer_list<std::uint8_t> keys) {
  return static_cast<T>(opt_unsigned(field(obj, keys), std::numeric_limits<T>::max()).value_or(0));
}

// For fields where missing must differ from zero: a real 0 comes back as 0, while an absent or
// unusable value comes back empty.
template <class T>
std::optional<T> read_opt_u(const Members& obj, std::initializer_list<std::uint8_t> keys) {
  if (auto v = opt_unsigned(field(obj, keys), std::numeric_limits<T>::max()))
    return static_cast<T>(*v);
  return std::nullopt;
}

// Signed form with the same zero fallback. For an int8 field, -128 is kept while -129 gives 0.
template <class T>
T read_i(const Members& obj, std::initializer_list<std::uint8_t> keys) {
  return static_cast<T>(
      opt_signed(field(obj, keys), std::numeric_limits<T>::min(), std::numeric_limits<T>::max())
          .value_or(0));
}

// Keeps a missing value apart from zero over the full 32-bit signed range.
std::optional<std::int32_t> read_opt_i32(const Members& obj,
                                         std::initializer_list<std::uint8_t> keys) {
  if (auto v = opt_signed(field(obj, keys), std::numeric_limits<std::int32_t>::min(),
                          std::numeric_limits<std::int32_t>::max()))
    return static_cast<std::int32_t>(*v);
  return std::nullopt;
}

// Accepts only the literals true and false; a numeric 1 or the string "true" counts as missing.
std::optional<bool> read_opt_bool(const Members& obj, std::initializer_list<std::uint8_t> keys) {
  const Member* v = field(obj, keys);
  if (v && v->kind == Kind::Bool) return v->b;
  return std::nullopt;
}

// Zero is refused along with missing and out-of-range values, so a builder that takes a device id
// gets one from 1 to 65535.
std::optional<std::uint16_t> read_device_id(const Members& obj) {
  auto v = opt_unsigned(field(obj, {K("device_id"), K("deviceId")}), 65535);
  if (!v || *v == 0) return std::nullopt;
  return static_cast<std::uint16_t>(*v);
}

// Saturating, so that an absurd receive time cannot overflow the window.
std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  // Overflow needs both operands to have the same sign, so the sign of b alone tells which limit
  // was crossed.
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  return r;
}

// Chooses the time a message carries: the frame's own timestamp if it is plausible, otherwise the
// receive time. An implausible or unreadable timestamp never rejects the frame. Since field stops
// at the first key present, an unusable ts_ms is not rescued by a good timestamp_ms.
std::int64_t frame_time(const Members& obj, std::int64_t rx_ms) {
  const Member* v = field(obj, {K("ts_ms"), K("timestamp_ms")});
  const auto candidate = opt_signed(v, std::numeric_limits<std::int64_t>::min(),
                                    std::numeric_limits<std::int64_t>::max());
  if (!candidate) return rx_ms;
  const std::int64_t c = *candidate;
  // With rx_ms = 1700000000000, times from 1699913600000 to 1700000300000 are kept, both ends
  // included, and others become rx_ms.
  if (c >= sat_add(rx_ms, -kMaxAge) && c >= kEarliest && c <= sat_add(rx_ms, kMaxAhead)) return c;
  return rx_ms;
}

// Builds the device packet. Bad values do not reject it; each field falls back on its own. raw_len
// travels beside the packet and does not affect decoding.
IngestMessage telemetry(const Members& o, std::uint16_t device_id, std::string&& source,
                        std::int64_t ts_ms, std::size_t raw_len) {
  DevicePacket p;
  p.source = std::move(source);
  p.ts_ms = ts_ms;
  p.device_id = device_id;
  p.seq = read_u<std::uint16_t>(o, {K("seq")});
  p.gw_id = read_u<std::uint8_t>(o, {K("gw_id"), K("gwId")});
  p.rssi = read_i<std::int8_t>(o, {K("rssi")});
  p.protocol_version = read_u<std::uint8_t>(o, {K("protocol_version"), K("protocolVersion")});
  p.rx_ms = read_u<std::uint32_t>(o, {K("rx_ms"), K("gateway_rx_ms"), K("gatewayRxMs")});
  p.tag = read_u<std::uint32_t>(o, {K("tag")});
  p.hr_bpm = read_opt_u<std::uint8_t>(o, {K("hr_bpm"), K("hrBpm")});
  p.rr_ms = read_opt_u<std::uint16_t>(o, {K("rr_ms"), K("rrMs")});
  p.hr_confidence = read_opt_u<std::uint8_t>(o, {K("hr_confidence"), K("hrConfidence")});
  p.contact_quality = read_opt_u<std::uint8_t>(o, {K("contact_quality"), K("contactQuality")});
  p.score = read_u<std::uint8_t>(o, {K("score")});
  p.quality = read_u<std::uint8_t>(o, {K("quality")});
  p.motion = read_u<std::uint8_t>(o, {K("motion")});
  // Falls back to motion, so motion must be filled first. An explicit 0 is kept as 0 and does not
  // trigger the fallback.
  p.motion_activity =
      read_opt_u<std::uint8_t>(o, {K("motion_activity"), K("motionActivity")}).value_or(p.motion);
  p.motion_cadence = read_opt_u<std::uint8_t>(o, {K("motion_cadence"), K("motionCadence")});
  p.anomaly_pct = read_opt_u<std::uint8_t>(o, {K("anomaly_pct"), K("anomalyPct")});
  p.marker_ack_id = read_opt_u<std::uint32_t>(o, {K("marker_ack_id"), K("markerAckId")});
  p.marker_ack_status = read_opt_u<std::uint8_t>(o, {K("marker_ack_status"), K("markerAckStatus")});
  p.finalize_seq = read_opt_u<std::uint32_t>(o, {K("finalize_seq"), K("finalizeSeq")});
  p.flags = read_u<std::uint8_t>(o, {K("flags")});
  // 255 marks a battery value that is missing or unusable, which keeps it apart from a reported 0.
  // A frame that sends 255 itself gives the same result.
  p.battery = read_opt_u<std::uint8_t>(o, {K("battery")}).value_or(255);
  // Four spellings feed this field, and the first one present wins even if its value is unusable.
  p.gw_battery = read_opt_u<std::uint8_t>(
      o, {K("gw_battery"), K("gwBattery"), K("gateway_battery"), K("gatewayBattery")});
  return ingest::Packet{std::move(p), raw_len};
}

// The only builder here without a device id. Counters that are missing or exceed 32 bits become 0,
// while the battery percentage stays empty when unknown.
IngestMessage gateway_status(const Members& o, std::string&& source, std::int64_t ts_ms) {
  GatewayStatusFrame f;
  f.source = std::move(source);
  f.ts_ms = ts_ms;
  f.gw_id = read_u<std::uint8_t>(o, {K("gw_id"), K("gwId")});
  f.relay_rx_total = read_u<std::uint32_t>(o, {K("relay_rx_total")});
  f.relay_tx_total = read_u<std::uint32_t>(o, {K("relay_tx_total")});
  f.relay_forwarded_total = read_u<std::uint32_t>(o, {K("relay_forwarded_total")});
  f.relay_drop_dup_total = read_u<std::uint32_t>(o, {K("relay_drop_dup_total")});
  f.relay_drop_auth_total = read_u<std::uint32_t>(o, {K("relay_drop_auth_total")});
  f.relay_drop_ttl_total = read_u<std::uint32_t>(o, {K("relay_drop_ttl_total")});
  f.relay_buffer_depth = read_u<std::uint32_t>(o, {K("relay_buffer_depth")});
  f.relay_buffer_drop_total = read_u<std::uint32_t>(o, {K("relay_buffer_drop_total")});
  f.relay_last_forward_path = read_u<std::uint8_t>(o, {K("relay_last_forward_path")});
  f.gateway_battery_pct =
      read_opt_u<std::uint8_t>(o, {K("gateway_battery_pct"), K("gatewayBatteryPct")});
  f.marker_tx_total = read_u<std::uint32_t>(o, {K("marker_tx_total")});
  f.marker_retry_total = read_u<std::uint32_t>(o, {K("marker_retry_total")});
  f.marker_pending_total = read_u<std::uint32_t>(o, {K("marker_pending_total")});
  f.marker_ack_ok_total = read_u<std::uint32_t>(o, {K("marker_ack_ok_total")});
  f.marker_ack_fail_total = read_u<std::uint32_t>(o, {K("marker_ack_fail_total")});
  f.marker_timeout_total = read_u<std::uint32_t>(o, {K("marker_timeout_total")});
  f.queue_depth = read_u<std::uint32_t>(o, {K("queue_depth")});
  f.queue_high_water = read_u<std::uint32_t>(o, {K("queue_high_water")});
  f.udp_blocked_total = read_u<std::uint32_t>(o, {K("udp_blocked_total")});
  f.udp_err_total = read_u<std::uint32_t>(o, {K("udp_err_total")});
  f.wifi_reconnect_total = read_u<std::uint32_t>(o, {K("wifi_reconnect_total")});
  return ingest::GatewayStatus{std::move(f)};
}

// Serves two kind names. The periods are 16-bit, so a period above 65535 ms is stored as 0 and not
// as the nearest limit.
IngestMessage protocol_status(const Members& o, std::uint16_t device_id, std::string&& source,
                              std::int64_t ts_ms) {
  ProtocolStatusFrame f;
  f.source = std::move(source);
  f.ts_ms = ts_ms;
  f.device_id = device_id;
  f.seq = read_u<std::uint16_t>(o, {K("seq")});
  f.capability_flags = read_u<std::uint16_t>(o, {K("capability_flags"), K("capabilityFlags")});
  f.summary_payload_version =
      read_u<std::uint8_t>(o, {K("summary_payload_version"), K("summaryPayloadVersion")});
  f.status_flags = read_u<std::uint16_t>(o, {K("status_flags"), K("statusFlags")});
  f.current_summary_period_ms =
      read_u<std::uint16_t>(o, {K("current_summary_period_ms"), K("currentSummaryPeriodMs")});
  f.idle_summary_period_ms =
      read_u<std::uint16_t>(o, {K("idle_summary_period_ms"), K("idleSummaryPeriodMs")});
  f.active_summary_period_ms =
      read_u<std::uint16_t>(o, {K("active_summary_period_ms"), K("activeSummaryPeriodMs")});
  f.uptime_ms = read_u<std::uint32_t>(o, {K("uptime_ms"), K("uptimeMs")});
  // From here on the fields are optional: empty means the frame gave no usable value, which
  // differs from false or 0.
  f.gateway_ntp_synced = read_opt_bool(o, {K("gateway_ntp_synced"), K("gatewayNtpSynced")});
  f.gateway_last_sync_ms =
      read_opt_u<std::uint32_t>(o, {K("gateway_last_sync_ms"), K("gatewayLastSyncMs")});
  f.gateway_skew_ms = read_opt_i32(o, {K("gateway_skew_ms"), K("gatewaySkewMs")});
  f.time_trust_state_code =
      read_opt_u<std::uint8_t>(o, {K("time_trust_state_code"), K("timeTrustStateCode")});
  f.time_last_source_code =
      read_opt_u<std::uint8_t>(o, {K("time_last_source_code"), K("timeLastSourceCode")});
  return ingest::ProtocolStatus{std::move(f)};
}

// A name frame is worth nothing without its name, so unlike the numeric fields a missing,
// non-string or blank name rejects the frame. The tests come before source is moved, which leaves
// the caller's string intact on refusal.
std::optional<IngestMessage> device_name(const Members& o, std::uint16_t device_id,
                                         std::string&& source, std::int64_t ts_ms) {
  const auto seq = read_u<std::uint16_t>(o, {K("seq")});
  const Member* name = o.get(K("name"));
  if (!name || name->kind != Kind::String) return std::nullopt;
  // The kind test above must come first, because the text slot by itself does not show whether the
  // last value was a string.
  const std::string_view trimmed = base::trim(o.text(K("name")));
  if (trimmed.empty()) return std::nullopt;
  DeviceNameFrame f;
  f.source = std::move(source);
  f.ts_ms = ts_ms;
  f.device_id = device_id;
  f.seq = seq;
  // The name is copied out, since trimmed views either the frame text or storage in Members, and
  // the message has to outlive both.
  f.name = std::string(trimmed);
  return ingest::DeviceName{std::move(f)};
}

// The axes are signed 16-bit values. One outside that range becomes 0, so a sample can lose a
// single axis while the others stay.
IngestMessage imu(const Members& o, std::uint16_t device_id, std::string&& source,
                  std::int64_t ts_ms) {
  ImuFrame f;
  f.source = std::move(source);
  f.ts_ms = ts_ms;
  f.device_id = device_id;
  f.seq = read_u<std::uint16_t>(o, {K("seq")});
  f.age_ms = read_u<std::uint16_t>(o, {K("age_ms"), K("ageMs")});
  f.accel_x = read_i<std::int16_t>(o, {K("accel_x"), K("accelX")});
  f.accel_y = read_i<std::int16_t>(o, {K("accel_y"), K("accelY")});
  f.accel_z = read_i<std::int16_t>(o, {K("accel_z"), K("accelZ")});
  f.gyro_x = read_i<std::int16_t>(o, {K("gyro_x"), K("gyroX")});
  f.gyro_y = read_i<std::int16_t>(o, {K("gyro_y"), K("gyroY")});
  f.gyro_z = read_i<std::int16_t>(o, {K("gyro_z"), K("gyroZ")});
  return ingest::Imu{std::move(f)};
}

std::optional<IngestMessage> beat(const Members& o, std::uint16_t device_id, std::string&& source,
                                  std::int64_t ts_ms) {
  // The interval is the one field this frame cannot do without. A value that is missing or above
  // 65535 rejects the frame before source is moved, whereas an explicit 0 is accepted.
  const auto rr = opt_unsigned(field(o, {K("rr_ms"), K("rrMs")}), 65535);
  if (!rr) return std::nullopt;
  BeatEventFrame f;
  f.source = std::move(source);
  f.ts_ms = ts_ms;
  f.device_id = device_id;
  f.rr_ms = static_cast<std::uint16_t>(*rr);
  f.seq = read_u<std::uint16_t>(o, {K("seq")});
  f.beat_sequence = read_u<std::uint16_t>(o, {K("beat_sequence"), K("beatSequence")});
  f.flags = read_u<std::uint8_t>(o, {K("flags")});
  f.ecg_source = read_u<std::uint8_t>(o, {K("ecg_source"), K("ecgSource")});
  f.confidence = read_u<std::uint8_t>(o, {K("confidence")});
  f.beat_tick_ms = read_u<std::uint32_t>(o, {K("beat_tick_ms"), K("beatTickMs")});
  return ingest::BeatEvent{std::move(f)};
}

// Builds the message with zero for any value that is missing or does not fit its field; none of
// them rejects the frame.
IngestMessage resp_summary(const Members& o, std::uint16_t device_id, std::string&& source,
                           std::int64_t ts_ms) {
  RespSummaryFrame f;
  f.source = std::move(source);
  f.ts_ms = ts_ms;
  f.device_id = device_id;
  f.seq = read_u<std::uint16_t>(o, {K("seq")});
  // Plain "flags" is consulted only when neither of the longer spellings is present.
  f.resp_flags = read_u<std::uint8_t>(o, {K("resp_flags"), K("respFlags"), K("flags")});
  f.resp_source = read_u<std::uint8_t>(o, {K("resp_source"), K("respSource")});
  f.resp_rate_bpm = read_u<std::uint8_t>(o, {K("resp_rate_bpm"), K("respRateBpm")});
  f.resp_confidence = read_u<std::uint8_t>(o, {K("resp_confidence"), K("respConfidence")});
  f.resp_signal_quality =
      read_u<std::uint8_t>(o, {K("resp_signal_quality"), K("respSignalQuality")});
  f.resp_invalidation_reason =
      read_u<std::uint8_t>(o, {K("resp_invalidation_reason"), K("respInvalidationReason")});
  f.resp_phase_deg = read_u<std::uint8_t>(o, {K("resp_phase_deg"), K("respPhaseDeg")});
  f.resp_age_ms = read_u<std::uint16_t>(o, {K("resp_age_ms"), K("respAgeMs")});
  f.resp_interval_ms = read_u<std::uint16_t>(o, {K("resp_interval_ms"), K("respIntervalMs")});
  return ingest::RespSummary{std::move(f)};
}

// A status object carried whole, taken out of the tree without a copy.
std::optional<IngestMessage> whole(bool command_status, Value& tree) {
  // The message is built in place with a fresh object, which is then swapped with the tree. The
  // caller's tree is left with what that object held, so it must not be used as the frame
  // afterwards. Neither source nor a timestamp goes into these messages here.
  std::optional<IngestMessage> out;
  if (command_status)
    std::swap(std::get<ingest::GatewayCommandStatus>(
                  out.emplace(std::in_place_type<ingest::GatewayCommandStatus>))
                  .object,
              tree);
  else
    std::swap(std::get<ingest::GatewayConfigStatus>(
                  out.emplace(std::in_place_type<ingest::GatewayConfigStatus>))
                  .object,
              tree);
  return out;
}

}  // namespace

// A quick filter, not a parse: leading white space, an opening brace and valid UTF-8 throughout
// are enough, so "{oops" passes here and fails later in the scan.
bool looks_like_json_object(std::string_view bytes) noexcept {
  // The leading-character test is the cheap one and turns binary frames away; the order of the
  // two tests does not change the answer.
  const std::string_view head = base::trim_start(bytes);
  if (head.empty() || head.front() != '{') return false;
  // Frames are mostly ASCII: skip it eight bytes at a time and validate only from the first
  // byte with the high bit set, which starts a character after an ASCII prefix.
  std::size_t i = 0;
  // The bound keeps the eight-byte load inside the buffer; up to seven bytes at the end are left
  // to the byte loop.
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    // Some byte of this word is not ASCII; the loop below finds which one.
    if (word & 0x8080808080808080ull) break;
  }
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  // A wholly ASCII frame is valid UTF-8 by definition and skips the validator.
  return i == bytes.size() || base::is_valid_utf8(bytes.substr(i));
}

// Entry point for one frame. An empty result covers every refusal without saying which, and source
// is then still unmoved, so the caller may go on using it.
std::optional<IngestMessage> decode_json_frame(std::string_view bytes, std::string&& source,
                                               std::int64_t rx_ms) {
  if (!looks_like_json_object(bytes)) return std::nullopt;
  // The scan and the parser see the trimmed text, while telemetry later reports the size of bytes,
  // white space included.
  const std::string_view text = base::trim(bytes);
  // The kinds carried whole need the tree anyway: when the object opens with one of them (as
  // gateways write it), the tree comes first and decides, which saves the member scan. Any
  // other text takes the scan, which gives the same answer.
  if (text.starts_with("{\"kind\":\"gateway_co") ||
      text.starts_with("{\"event_type\":\"gateway_co")) {
    // The shared prefix gateway_co admits gateway_core_command_status as well as the
    // gateway_config_ kinds. It is only a hint: if parsing fails or the full name turns out to be
    // another one, control falls through to the scan.
    if (auto tree = json::parse(text)) {
      const Value* k = tree->find("kind");
      // "kind" wins when it is a string; otherwise "event_type" is tried. The choice after the
      // scan follows the same rule, and the two must stay in step.
      if (!k || !k->is_string()) k = tree->find("event_type");
      if (k && k->is_string()) {
        const std::string_view kind = k->as_string();
        const bool command_status = kind == "gateway_core_command_status";
        if (command_status || kind == "gateway_config_ack" || kind == "gateway_config_status")
          return whole(command_status, *tree);
      }
    }
  }
  Members obj;
  // From here on the syntax of the whole object has been checked, including members that no
  // builder reads.
  if (!obj.scan(text)) return std::nullopt;

  const Member* kind_member = obj.get(K("kind"));
  // A "kind" that is present but not a string does not block "event_type", unlike the spelling
  // lists given to field.
  if (!kind_member || kind_member->kind != Kind::String) kind_member = obj.get(K("event_type"));
  if (!kind_member || kind_member->kind != Kind::String) return std::nullopt;
  // Comparing pointers shows which of the two members was chosen, and so which text slot holds its
  // string.
  const std::string_view kind =
      obj.text(kind_member == obj.get(K("kind")) ? K("kind") : K("event_type"));

  const bool command_status = kind == "gateway_core_command_status";
  if (command_status || kind == "gateway_config_ack" || kind == "gateway_config_status") {
    // Reached when the kind was not written first, as in {"seq":1,"kind":"gateway_config_ack"}.
    // The scan kept only known members, so the text is parsed again to get the complete object.
    auto tree = json::parse(text);
    if (!tree) return std::nullopt;
    return whole(command_status, *tree);
  }

  // Computed once for all the kinds that remain.
  const std::int64_t ts_ms = frame_time(obj, rx_ms);
  // Handled ahead of the device id check, because these frames are accepted without one.
  if (kind == "gateway_status") return gateway_status(obj, std::move(source), ts_ms);

  // This list and the branches below must agree. The last return takes whatever is left, so a kind
  // added here without its own branch would be decoded as resp_summary.
  const bool known = kind == "gateway_telemetry" || kind == "protocol_status" ||
                     kind == "gateway_protocol_status" || kind == "gateway_device_name" ||
                     kind == "gateway_imu" || kind == "beat_hr" || kind == "resp_summary";
  if (!known) return std::nullopt;
  // Required for every kind still in play; without a valid id the frame is dropped.
  const auto device_id = read_device_id(obj);
  if (!device_id) return std::nullopt;

  if (kind == "gateway_telemetry")
    return telemetry(obj, *device_id, std::move(source), ts_ms, bytes.size());
  if (kind == "protocol_status" || kind == "gateway_protocol_status")
    return protocol_status(obj, *device_id, std::move(source), ts_ms);
  if (kind == "gateway_device_name") return device_name(obj, *device_id, std::move(source), ts_ms);
  if (kind == "gateway_imu") return imu(obj, *device_id, std::move(source), ts_ms);
  if (kind == "beat_hr") return beat(obj, *device_id, std::move(source), ts_ms);
  // Only resp_summary can reach this point.
  return resp_summary(obj, *device_id, std::move(source), ts_ms);
}

}  // namespace tzor::ops_protocol
