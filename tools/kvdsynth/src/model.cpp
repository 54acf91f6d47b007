/*
 * Works out what a decoder must report for a stream of records, for two recording families.
 * CoreModel pushes sample values into channel digests as they arrive, while WristModel stores its
 * samples and validates them in inspect(). In both, record(), garbage() and tail() gather counts,
 * warnings and anchors in stream order; inspect() then adds the sidecar verdict, derives the
 * quality reasons and fills extra_. CoreModel::record_road() reads the same gathered state, and
 * both models place ticks on the wall clock through tick_to_unix_us(). Feed the whole stream
 * first, and call CoreModel::inspect() once, because it finishes the channel hashes.
 */
#include "model.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace kvdsynth {

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("sha256 init failed");
}
// This object is the context's sole owner; the deleted copy operations keep it from being freed
// twice.
Sha256::~Sha256() {
  EVP_MD_CTX_free(ctx_);
}
void Sha256::update(std::span<const std::uint8_t> b) {
  // An empty span may carry a null data pointer, and leaving it out does not change the hash.
  if (!b.empty()) EVP_DigestUpdate(ctx_, b.data(), b.size());
}
// Finalising ends the context's run and nothing here starts another, so neither update() nor hex()
// may follow. Each byte gives two digits, high nibble first (0x3f becomes "3f"), so SHA-256's 32
// bytes make 64 characters.
std::string Sha256::hex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx_, md, &n);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out.push_back(digits[md[i] >> 4]);
    out.push_back(digits[md[i] & 15]);
  }
  return out;
}

// Keeps the first three values and a sliding window of the last three. Pushing 1 to 5 leaves 1,2,3
// and 3,4,5; with three values or fewer both lists are equal.
void ChannelDigest::push(std::int32_t v) {
  ++n_;
  if (first_.size() < 3) first_.push_back(v);
  last_.push_back(v);
  if (last_.size() > 3) last_.pop_front();
  const auto u = static_cast<std::uint32_t>(v);
  // Shifting out the low byte first fixes the hashed byte order whatever the host's own order is:
  // 258 becomes 02 01 00 00.
  for (int i = 0; i < 4; ++i) pending_.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
  // Bytes are hashed in 64 KiB batches, one per 16384 values, which bounds the buffer. Batch
  // borders do not affect the digest.
  if (pending_.size() >= 1 << 16) {
    sha_.update(pending_);
    pending_.clear();
  }
}

json ChannelDigest::to_json() {
  // The last partial batch must enter the hash before hex() closes it. That makes this a one-time
  // call, made after the final push; a channel without values still reports len 0 and the hash of
  // no data.
  sha_.update(pending_);
  pending_.clear();
  return json{{"len", n_},
              {"first", first_},
              {"last", std::vector<std::int32_t>(last_.begin(), last_.end())},
              {"sha256", sha_.hex()}};
}

json FramerCounts::to_json() const {
  return json{{"packets", packets},
              {"crc_errors", crc_errors},
              {"invalid", invalid},
              {"skipped_bytes", skipped_bytes},
              {"end_offset", end_offset}};
}

// A null result means no map is in force, while a null slot inside an object means the map names
// no usable channel for it. Slots are word indices into the ADS payload, so a formula with "ch3"
// shows as 4.
json map_json(const std::optional<AdsMap>& m) {
  if (!m) return nullptr;
  auto slot = [](const std::optional<std::uint64_t>& p) { return p ? json(*p) : json(nullptr); };
  return json{{"Z0", slot(m->z0)},
              {"V2ecg", slot(m->v2ecg)},
              {"ECG", slot(m->ecg)},
              {"Visrc", slot(m->visrc)},
              {"SCL", slot(m->scl)}};
}

// The code indexes the table unchecked, so it must lie in 0 to 8. Table order is tied to the k...
// constants below; change both together.
std::string qc_reason_word(int code) {
  static const char* words[] = {"not_final",          "crc_errors",        "tick_regression",
                                "size_mismatch",      "gaps_detected",     "parse_failure",
                                "unsupported_format", "missing_bootstrap", "missing_sidecar"};
  return words[code];
}

namespace {

constexpr int kNotFinal = 0, kCrc = 1, kTickRegression = 2, kGaps = 4, kParseFailure = 5,
              kMissingSidecar = 8;

json qc_event(std::optional<std::uint64_t> tick, const std::string& source,
              const std::string& message, int reason) {
  return json{{"tick", tick ? json(*tick) : json(nullptr)},
              {"source", source},
              {"message", message},
              {"reason", qc_reason_word(reason)}};
}

// Sidecar rule and framer-count rules; the events are placed by the caller.
json sidecar_event(const SidecarFacts& s, const std::string& source, std::set<int>& reasons) {
  // A missing sidecar is judged first and hides the final flag, so at most one sidecar event
  // results. A null return means there is nothing to report.
  if (!s.given) {
    reasons.insert(kMissingSidecar);
    return qc_event(std::nullopt, source, "sidecar was not provided", kMissingSidecar);
  }
  // An unset final_flag also compares unequal to true, so a sidecar that does not state the flag
  // counts as not final.
  if (s.final_flag != true) {
    reasons.insert(kNotFinal);
    return qc_event(std::nullopt, source, "sidecar final=false", kNotFinal);
  }
  return nullptr;
}

// The set iterates in ascending code order, so the words come out in a fixed order however the
// faults were found: codes 5 and 1 give crc_errors, then parse_failure.
json reason_words(const std::set<int>& reasons) {
  json out = json::array();
  for (int r : reasons) out.push_back(qc_reason_word(r));
  return out;
}

std::string at_offset(const char* what, std::size_t size, std::uint64_t offset) {
  return std::string(what) + " " + std::to_string(size) + " at offset " + std::to_string(offset);
}

// These channels appear in the report even when no record feeds them, because the CoreModel
// constructor creates a digest for each.
const char* kListNames[] = {"TicksA", "TicksB", "TicksD", "TicksG", "TicksM", "ECG",
                            "V2ecg",  "Z0",     "SCL",    "Visrc",  "BAT",    "P_sc",
                            "T_sc",   "magX",   "magY",   "magZ",   "MXR",    "MYR",
                            "MZR",    "GyroX",  "GyroY",  "GyroZ",  "MotAux"};
// Indexed by the family number passed to record_tick(): 0 for tag A, 1 for B, 2 for D, 3 for G and
// 4 for M. The seen_ flags use the same numbering.
const char* kTickLists[] = {"TicksA", "TicksB", "TicksD", "TicksG", "TicksM"};

}  // namespace

std::u32string lossy_utf8(std::span<const std::uint8_t> b) {
  std::u32string out;
  std::size_t i = 0;
  while (i < b.size()) {
    const std::uint8_t c = b[i];
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    std::size_t need = 0;
    // lo and hi bound the next continuation byte. Only the first one after the lead is narrowed:
    // E0 and F0 exclude overlong forms, ED excludes surrogates and F4 excludes values above
    // U+10FFFF.
    std::uint8_t lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2, cp = c & 0x0F;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3, cp = c & 0x07;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      // Stray continuation bytes and the leads C0, C1 and F5 to FF can start no sequence, so each
      // costs one replacement.
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    std::size_t j = i + 1, got = 0;
    // one replacement for the longest valid start of a sequence
    while (got < need && j < b.size() && b[j] >= lo && b[j] <= hi) {
      cp = (cp << 6) | (b[j] & 0x3F);
      ++j, ++got;
      lo = 0x80, hi = 0xBF;
    }
    // A broken sequence resumes at the byte that broke it, so that byte is not lost: E2 82 41
    // gives U+FFFD and then 'A', while ED A0 80 gives three replacements because A0 is already
    // refused after ED.
    out.push_back(got == need ? cp : 0xFFFD);
    i = j;
  }
  return out;
}

// Expects code points that lossy_utf8() can produce, since surrogates and values above U+10FFFF
// are not filtered here. U+20AC takes the three-byte branch and becomes E2 82 AC.
std::string to_utf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// The Unicode White_Space set, spelled out so that trimming does not depend on the locale.
// Zero-width characters such as U+200B are not in it and survive.
bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string payload_text(std::span<const std::uint8_t> payload) {
  // The payload still ends with the record's checksum byte. A NUL before it keeps it out of the
  // text; without one it is decoded as the last character.
  std::size_t end = 0;
  while (end < payload.size() && payload[end] != 0) ++end;
  std::u32string t = lossy_utf8(payload.first(end));
  std::size_t b = 0, e = t.size();
  while (b < e && white_space(t[b])) ++b;
  while (e > b && white_space(t[e - 1])) --e;
  return to_utf8(t.substr(b, e - b));
}

std::optional<json> payload_json(std::span<const std::uint8_t> payload) {
  // The false argument makes the parser return a discarded value instead of throwing, so text that
  // is not JSON, empty text included, yields nullopt.
  json v = json::parse(payload_text(payload), nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

// Reads the "calc" list into payload word indices. One malformed entry rejects the whole map, but
// an entry without a usable formula only leaves its slot empty. When a name repeats, the later
// entry wins, even with an empty slot.
std::optional<AdsMap> parse_ads_channel_map(const json& v) {
  if (!v.is_object()) return std::nullopt;
  auto calc = v.find("calc");
  if (calc == v.end() || !calc->is_array()) return std::nullopt;
  AdsMap m;
  for (const json& e : *calc) {
    if (!e.is_object()) return std::nullopt;
    auto name = e.find("name");
    if (name == e.end() || !name->is_string()) return std::nullopt;
    auto f = e.find("formula");
    const std::string formula = (f != e.end() && f->is_string()) ? f->get<std::string>() : "";
    std::optional<std::uint64_t> pos;
    // Only the first "ch" in the formula counts, and digits must follow it directly.
    const auto ch = formula.find("ch");
    if (ch != std::string::npos) {
      std::size_t i = ch + 2;
      std::uint64_t n = 0;
      bool any = false, overflow = false;
      while (i < formula.size() && formula[i] >= '0' && formula[i] <= '9') {
        const std::uint64_t d = static_cast<std::uint64_t>(formula[i] - '0');
        // Tested before the multiplication, because a wrapped n would look like an ordinary
        // channel number.
        if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
        n = n * 10 + d;
        any = true;
        ++i;
      }
      // Formula channels count from 1, while words 0 and 1 of the payload hold the tick and the
      // header word. So "ch1" maps to word 2 and "ch5" to word 6, the last one.
      if (any && !overflow) pos = n + 1;
    }
    const std::string s = name->get<std::string>();
    if (s == "Z0" || s == "Vicg") m.z0 = pos;
    if (s == "ECG" || s == "Vecg") m.ecg = pos;
    if (s == "V2ecg") m.v2ecg = pos;
    // Visrc also sets SCL, so a separate SCL entry takes effect only if it comes after this one.
    if (s == "Visrc") m.visrc = m.scl = pos;
    if (s == "SCL") m.scl = pos;
  }
  return m;
}

CoreModel::CoreModel(std::string session_name, bool magneto_enabled)
    : session_(std::move(session_name)), magneto_enabled_(magneto_enabled) {
  // operator[] builds each digest in place, which matters because Sha256 cannot be copied.
  // tick_bounds() relies on the keys being there, as at() throws on a missing one.
  for (const char* n : kListNames) lists_[n];
}

void CoreModel::garbage(std::size_t n) {
  fr_.invalid += n;
  fr_.skipped_bytes += n;
}

void CoreModel::tail(std::size_t n) {
  // Only the fact is stored: inspect() adds one invalid item to its own copy of the counts, so
  // framing() does not show the tail.
  if (n > 0) tail_ = true;
}

// Shared bookkeeping for each accepted sample of any family. Callers check the payload size first,
// so rejected records leave the counters and tick lists alone.
void CoreModel::record_tick(int family, std::uint32_t t) {
  // The old count is tested, so samples 0, 1237, 2474 and so on are picked, up to 16 of them.
  if (kinds_["Sample"]++ % 1237 == 0 && mid_ticks_.size() < 16) mid_ticks_.push_back(t);
  if (first_ticks_.size() < 3) first_ticks_.push_back(t);
  last_ticks_.push_back(t);
  if (last_ticks_.size() > 3) last_ticks_.pop_front();
  // The lists hold signed 32-bit values, so larger ticks are capped: 3000000000 is stored as
  // 2147483647. The regression test below uses the uncapped tick.
  lists_[kTickLists[family]].push(
      static_cast<std::int32_t>(std::min<std::uint32_t>(t, 2147483647)));
  ++sample_count_;
  ++records_ok_;
  // The previous tick may come from another family, since order is judged over the whole stream.
  // Equal ticks pass. A regressed record counts as both ok and bad.
  if (last_tick_ && t < *last_tick_) {
    reasons_.insert(kTickRegression);
    ++records_bad_;
    qc_events_.push_back(qc_event(
        t, session_, "tick " + std::to_string(t) + " < previous " + std::to_string(*last_tick_),
        kTickRegression));
  }
  // Updated after a regression too, so one jump back gives one event: 100, 50, 60 reports only the
  // 50.
  last_tick_ = t;
}

void CoreModel::short_family(std::span<const std::uint8_t> p, std::uint64_t offset, bool magneto) {
  // The family counts as seen even if the payload is then refused or magneto output is switched
  // off; in the latter case no warning is given either.
  seen_[magneto ? 3 : 4] = true;
  if (magneto && !magneto_enabled_) return;
  const std::size_t c = magneto ? 3 : 7;
  const std::size_t s = p.size();
  if (s <= 3) {
    warnings_.push_back(at_offset("unexpected short-family payload size", s, offset));
    return;
  }
  if (s % 2 == 1) {
    warnings_.push_back(at_offset("misaligned short-family payload size", s, offset));
    return;
  }
  // After the 4-byte tick come 16-bit values, the last being a dummy whose upper byte is the
  // checksum. A 12-byte magneto payload gives n = 4 and three usable values; a 20-byte motion
  // payload gives 8 and seven.
  const std::size_t n = (s - 4) / 2;
  if (n < c) {
    warnings_.push_back("short-family payload at offset " + std::to_string(offset) + " exposes " +
                        std::to_string(n) + " values, expected at least " + std::to_string(c));
    return;
  }
  const std::size_t usable = n >= 1 ? n - 1 : 0;
  // Reached when exactly c values are present, so that dropping the dummy leaves one too few: a
  // 10-byte magneto payload has n = 3 and two usable.
  if (usable < c) {
    warnings_.push_back("short-family payload at offset " + std::to_string(offset) + " leaves " +
                        std::to_string(usable) +
                        " usable values after trimming dummies, expected " + std::to_string(c));
    return;
  }
  record_tick(magneto ? 3 : 4, get_u32(p, 0));
  static const char* mag[] = {"magX", "magY", "magZ"};
  static const char* mot[] = {"MXR", "MYR", "MZR", "GyroX", "GyroY", "GyroZ", "MotAux"};
  for (std::size_t k = 0; k < c; ++k) lists_[magneto ? mag[k] : mot[k]].push(get_i16(p, 4 + 2 * k));
}

// Takes one whole record, at least 4 bytes long, because the header is cut off below. A checksum
// mismatch is counted and warned about, but the record is still decoded.
void CoreModel::record(const Rec& r, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  ++fr_.packets;
  if (!crc_ok(r)) ++fr_.crc_errors;
  fr_.end_offset = offset + bytes.size();
  const auto p = bytes.subspan(4);
  if (!crc_ok(r)) warnings_.push_back("crc mismatch at offset " + std::to_string(offset));
  switch (r.tag) {
    case 'A': {
      if (r.flag) {
        if (auto v = payload_json(p)) {
          // A JSON document that is not a valid map clears an earlier map and brings back the
          // default slots; text that is not JSON leaves the earlier map in force.
          map_ = parse_ads_channel_map(*v);
          kinds_["Metadata"] += 1;
        }
        break;
      }
      seen_[0] = true;
      if (p.size() != 28) {
        warnings_.push_back(at_offset("unexpected ADS payload size", p.size(), offset));
        break;
      }
      record_tick(0, get_u32(p, 0));
      std::int32_t w[7];
      for (int i = 0; i < 7; ++i) w[i] = get_i32(p, 4 * static_cast<std::size_t>(i));
      auto at = [&](const std::optional<std::uint64_t>& slot) -> std::optional<std::int32_t> {
        // Payload words run from 0 to 6; a slot beyond them counts as absent, so "ch6" (slot 7)
        // reads as if unmapped.
        if (slot && *slot <= 6) return w[*slot];
        return std::nullopt;
      };
      // Without a map the fixed words apply, with Z0, Visrc and SCL sharing word 4. With a map,
      // missing ECG, V2ecg and Z0 read 0, while Visrc falls back to Z0 and SCL to Visrc, so the
      // order of these assignments matters.
      std::int32_t ecg = w[5], v2 = w[3], z0 = w[4], visrc = w[4], scl = w[4];
      if (map_) {
        ecg = at(map_->ecg).value_or(0);
        v2 = at(map_->v2ecg).value_or(0);
        z0 = at(map_->z0).value_or(0);
        visrc = at(map_->visrc).value_or(z0);
        scl = at(map_->scl).value_or(visrc);
      }
      lists_["ECG"].push(ecg);
      lists_["V2ecg"].push(v2);
      lists_["Z0"].push(z0);
      lists_["SCL"].push(scl);
      lists_["Visrc"].push(visrc);
      break;
    }
    case 'B':
      if (r.flag) break;
      seen_[1] = true;
      if (p.size() != 8) {
        warnings_.push_back(at_offset("unexpected BAT payload size", p.size(), offset));
        break;
      }
      record_tick(1, get_u32(p, 0));
      lists_["BAT"].push(get_i32(p, 4));
      break;
    case 'C':
      // Twelve bytes hold the tick and the time; the checksum follows them, so longer payloads are
      // accepted. The anchor is kept twice, as JSON for the report and as a pair for
      // tick_to_unix_us().
      if (p.size() >= 12) {
        anchors_.push_back({{"tick", get_u32(p, 0)}, {"time_us", get_i64(p, 4)}});
        anchor_points_.emplace_back(get_u32(p, 0), get_i64(p, 4));
        kinds_["ClockAnchor"] += 1;
      }
      break;
    case 'D':
      if (r.flag) break;
      seen_[2] = true;
      if (p.size() != 12) {
        warnings_.push_back(at_offset("unexpected pressure payload size", p.size(), offset));
        break;
      }
      record_tick(2, get_u32(p, 0));
      lists_["P_sc"].push(get_i32(p, 4));
      lists_["T_sc"].push(get_i32(p, 8));
      break;
    case 'G':
    case 'M':
      if (!r.flag) short_family(p, offset, r.tag == 'G');
      break;
    case 'H':
      if (auto v = payload_json(p)) {
        kinds_["Metadata"] += 1;
        // Any valid JSON counts as metadata, but only an object becomes the file header, and the
        // latest one wins.
        if (v->is_object()) file_header_ = *v;
      }
      break;
    case 'I':
      if (p.size() >= 4) {
        markers_.push_back({{"label", payload_text(p.subspan(4))}, {"tick", get_u32(p, 0)}});
        ++marker_count_;
        ++qc_markers_;
        kinds_["Marker"] += 1;
      }
      break;
    default:
      break;
  }
}

std::pair<std::int64_t, std::int64_t> CoreModel::tick_bounds() const {
  std::optional<std::int64_t> lo, hi;
  // Looks only at the first and last value pushed to each list, so a regression in the middle does
  // not move the bounds. Values are the capped ones from record_tick().
  for (const char* n : kTickLists) {
    const auto& l = lists_.at(n);
    if (auto f = l.front()) lo = lo ? std::min<std::int64_t>(*lo, *f) : *f;
    if (auto b = l.back()) hi = hi ? std::max<std::int64_t>(*hi, *b) : *b;
  }
  return {lo.value_or(0), hi.value_or(0)};
}

json CoreModel::inspect(const SidecarFacts& sidecar) {
  // Counts, events and reasons are copied so that the sidecar and tail verdicts stay out of the
  // gathered state, which record_road() also reads.
  FramerCounts fr = fr_;
  if (tail_) ++fr.invalid;
  json events = qc_events_;
  std::set<int> reasons = reasons_;
  if (json e = sidecar_event(sidecar, session_, reasons); !e.is_null()) events.push_back(e);
  std::uint64_t crc = 0;
  if (fr.crc_errors > 0) {
    reasons.insert(kCrc);
    crc = fr.crc_errors;
  }
  // Garbage bytes and an unfinished tail both lead to this reason; like checksum errors, they add
  // no quality event.
  if (fr.invalid > 0) reasons.insert(kParseFailure);
  json channels = json::object();
  for (auto& [name, digest] : lists_) channels[name] = digest.to_json();
  json out = json{
      {"family", "core"},
      {"framing", fr.to_json()},
      {"channels", channels},
      {"sample_count", sample_count_},
      {"marker_count", marker_count_},
      {"markers", markers_},
      {"anchors", anchors_},
      {"file_header", file_header_ ? *file_header_ : json(nullptr)},
      {"warnings", warnings_},
      {"quality",
       {{"pass", reasons.empty()},
        {"reasons", reason_words(reasons)},
        {"counters",
         {{"records_ok", records_ok_},
          {"records_bad", records_bad_},
          {"markers", qc_markers_},
          {"gaps_detected", 0},
          {"crc_errors", crc}}}}},
      {"labels", nullptr},
  };
  extra_ = json{{"qc_events", events},
                {"seen",
                 {{"ads", seen_[0]},
                  {"battery", seen_[1]},
                  {"pressure", seen_[2]},
                  {"magneto", seen_[3]},
                  {"motion", seen_[4]}}},
                {"ads_channel_map", map_json(map_)}};
  return out;
}

json CoreModel::record_road(const SidecarFacts& sidecar) const {
  // Needed only as an argument for sidecar_event(); this report lists events, not reasons.
  std::set<int> reasons;
  json events = json::array();
  if (json e = sidecar_event(sidecar, "session", reasons); !e.is_null()) events.push_back(e);
  for (json e : qc_events_) {
    e["source"] = "session";
    events.push_back(e);
  }
  // Anchors may arrive out of order, and the conversion needs ascending ticks. The stable sort
  // keeps arrival order among equal ticks.
  auto sorted = anchor_points_;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  json attached = json::array();
  auto attach = [&](std::uint32_t t) {
    auto v = tick_to_unix_us(t, sorted);
    attached.push_back({{"tick", t}, {"time_us", v ? json(*v) : json(nullptr)}});
  };
  // The three groups may overlap: a stream with a single sample lists its tick three times.
  for (auto t : first_ticks_) attach(t);
  for (auto t : mid_ticks_) attach(t);
  for (auto t : last_ticks_) attach(t);
  // Zero entries come first so that kinds without records still appear.
  json kinds = {{"Sample", 0}, {"Marker", 0}, {"Metadata", 0}, {"ClockAnchor", 0}};
  for (const auto& [k, n] : kinds_) kinds[k] = n;
  return json{{"event_counts", kinds},
              {"warnings", warnings_},
              {"qc_events", events},
              {"attached_times", attached},
              {"missing_expected_channel_families", json::array()}};
}

void WristModel::garbage(std::size_t n) {
  fr_.invalid += n;
  fr_.skipped_bytes += n;
}

void WristModel::tail(std::size_t n) {
  if (n > 0) tail_ = true;
}

void WristModel::record(const Rec& r, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  ++fr_.packets;
  if (!crc_ok(r)) ++fr_.crc_errors;
  fr_.end_offset = offset + bytes.size();
  const auto p = bytes.subspan(4);
  if (!crc_ok(r)) warnings_.push_back("crc mismatch at offset " + std::to_string(offset));
  // Wrist ticks are signed on the wire; negative ones become 0 so that they fit the unsigned tick
  // type.
  auto clamped = [&](std::size_t at) -> std::uint64_t {
    const std::int32_t t = get_i32(p, at);
    return t < 0 ? 0 : static_cast<std::uint64_t>(t);
  };
  switch (r.tag) {
    case 'C':
      if (p.size() >= 12) {
        anchors_.push_back({{"tick", clamped(0)}, {"time_us", get_i64(p, 4)}});
        anchor_points_.emplace_back(clamped(0), get_i64(p, 4));
      }
      break;
    case 'D':
      if (r.flag) {
        if (auto v = payload_json(p)) metadata_.push_back({{"name", "bootstrap_d"}, {"value", *v}});
        break;
      }
      // Both sizes include the checksum. The 12-byte form ends with ref, whose top byte is the
      // checksum; the 20-byte form adds a sequence number at byte 12, then padding.
      if (p.size() == 12 || p.size() == 20) {
        Sample s{clamped(0), get_i32(p, 4), get_i32(p, 8), std::nullopt};
        if (p.size() == 20) s.seq = static_cast<std::uint32_t>(clamped(12));
        samples_.push_back(s);
      } else {
        warnings_.push_back(at_offset("unexpected wrist D payload size", p.size(), offset));
      }
      break;
    case 'H':
      if (r.flag) {
        if (auto v = payload_json(p)) metadata_.push_back({{"name", "bootstrap_h"}, {"value", *v}});
      }
      break;
    case 'I':
      if (p.size() >= 4)
        markers_.push_back({{"label", payload_text(p.subspan(4))}, {"tick", clamped(0)}});
      break;
    default:
      break;
  }
}

// Expects anchors sorted by tick. Interpolates between two anchors and extrapolates outside them
// at 1000 microseconds per tick.
std::optional<std::int64_t> tick_to_unix_us(
    std::uint64_t t, const std::vector<std::pair<std::uint64_t, std::int64_t>>& a) {
  if (a.empty()) return std::nullopt;
  auto lin = [&](const std::pair<std::uint64_t, std::int64_t>& p) {
    // Unsigned arithmetic wraps where signed overflow would be undefined, and still handles ticks
    // before the anchor: from (1000, 5000000), tick 900 gives dt = -100 and 4900000.
    const auto dt = static_cast<std::int64_t>(t - p.first);
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(dt) * 1000u +
                                     static_cast<std::uint64_t>(p.second));
  };
  if (a.size() == 1 || t <= a[0].first) return lin(a[0]);
  for (std::size_t i = 0; i + 1 < a.size(); ++i) {
    if (a[i].first <= t && t <= a[i + 1].first) {
      if (a[i].first == a[i + 1].first) return a[i].second;
      const double num = static_cast<double>(t - a[i].first);
      const double den = static_cast<double>(a[i + 1].first - a[i].first);
      const auto dtime = static_cast<std::int64_t>(static_cast<std::uint64_t>(a[i + 1].second) -
                                                   static_cast<std::uint64_t>(a[i].second));
      // Between (1000, 5000000) and (2000, 6100000), tick 1500 is halfway and gives 5550000.
      const double v =
          std::round(static_cast<double>(a[i].second) + num / den * static_cast<double>(dtime));
      if (std::isnan(v)) return 0;
      // The literal rounds to 2^63 as a double, so this catches the values whose conversion to
      // int64 would be undefined.
      if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
      if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
      return static_cast<std::int64_t>(v);
    }
  }
  return lin(a.back());
}

json WristModel::inspect(const SidecarFacts& sidecar) {
  FramerCounts fr = fr_;
  if (tail_) ++fr.invalid;
  const std::string source = "session";
  std::set<int> reasons;
  json events = json::array();
  if (json e = sidecar_event(sidecar, source, reasons); !e.is_null()) events.push_back(e);
  if (fr.crc_errors > 0) reasons.insert(kCrc);
  if (fr.invalid > 0) reasons.insert(kParseFailure);
  std::uint64_t ok = 0, bad = 0, gaps = 0;
  std::optional<std::uint64_t> prev_tick;
  std::optional<std::uint32_t> prev_seq;
  // Local digests start afresh on each call, so unlike CoreModel's this inspect() can be repeated.
  ChannelDigest ticks, sig, ref, seq, time_ms;
  auto sorted = anchor_points_;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  json attached = json::array();
  for (std::size_t i = 0; i < samples_.size(); ++i) {
    const Sample& s = samples_[i];
    if (prev_tick && s.tick < *prev_tick) {
      reasons.insert(kTickRegression);
      ++bad;
      events.push_back(
          qc_event(s.tick, source,
                   "tick " + std::to_string(s.tick) + " < previous " + std::to_string(*prev_tick),
                   kTickRegression));
    }
    ++ok;
    prev_tick = s.tick;
    if (s.seq) {
      // One jump is one gap however many numbers it skips: 5 to 8 counts once. Repeated or falling
      // numbers are not gaps, and samples without a number leave prev_seq as it was.
      if (prev_seq && *s.seq > static_cast<std::uint32_t>(*prev_seq + 1u)) {
        reasons.insert(kGaps);
        ++gaps;
        events.push_back(qc_event(
            s.tick, source,
            "seq gap " + std::to_string(*prev_seq) + " -> " + std::to_string(*s.seq), kGaps));
      }
      prev_seq = s.seq;
    }
    ticks.push(static_cast<std::int32_t>(std::min<std::uint64_t>(s.tick, 2147483647)));
    sig.push(s.sig);
    ref.push(s.ref);
    if (s.seq) seq.push(static_cast<std::int32_t>(*s.seq));
    // Picks the first and last three samples without duplicates. Adding 3 to i avoids the unsigned
    // wrap that size() - 3 would give for short lists.
    if (i < 3 || i + 3 >= samples_.size()) {
      auto t = tick_to_unix_us(s.tick, sorted);
      attached.push_back({{"tick", s.tick}, {"time_us", t ? json(*t) : json(nullptr)}});
    }
  }
  json channels = {{"tick", ticks.to_json()},
                   {"sig_raw", sig.to_json()},
                   {"eda_raw", json()},
                   {"ref_raw", ref.to_json()},
                   {"seq", seq.to_json()}};
  // Copied because a second sig.to_json() would call on a digest that is already finished.
  channels["eda_raw"] = channels["sig_raw"];
  json out = json{
      {"family", "wrist"},
      {"framing", fr.to_json()},
      {"channels", channels},
      {"sample_count", samples_.size()},
      {"marker_count", markers_.size()},
      {"markers", markers_},
      {"anchors", anchors_},
      {"file_header", nullptr},
      {"warnings", warnings_},
      {"quality",
       {{"pass", reasons.empty()},
        {"reasons", reason_words(reasons)},
        {"counters",
         {{"records_ok", ok},
          {"records_bad", bad},
          {"markers", markers_.size()},
          {"gaps_detected", gaps},
          {"crc_errors", fr.crc_errors}}}}},
      {"labels", nullptr},
  };
  extra_ = json{{"qc_events", events},
                {"metadata", metadata_},
                {"attached_times", attached},
                {"missing_expected_channel_families", json::array()}};
  return out;
}

}  // namespace kvdsynth
