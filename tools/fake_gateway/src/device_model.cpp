/*
 * Plays one device: text commands drive its recording state and a staged study set-up, and each
 * command gets one reply string. There is no timer; callers pass the time in, and the methods that
 * depend on the recording state call settle first to end a finalization that is due. Study values
 * gathered after STUDY_BEGIN stay apart from the current ones until STUDY_COMMIT puts them in
 * force together. Nothing here takes a lock, so calls on one object must be serialized by the
 * caller.
 */
#include "tzor/fake_gateway/device_model.hpp"

#include <array>
#include <charconv>
#include <cstdio>
#include <vector>

namespace tzor::fake_gateway {
namespace {

// Cuts spaces and control bytes such as CR and LF at both ends. The unsigned casts keep bytes from
// 0x80 up from comparing as negative and being cut too.
std::string_view trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Keeps empty fields: "7||a" gives "7", "" and "a". Empty text gives one empty field, so the
// result always has a front().
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto at = s.find(sep, start);
    out.emplace_back(
        s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// A transaction id as the page writes it: decimal, 1..4294967295.
std::optional<std::uint32_t> tx_id(std::string_view text) {
  std::uint32_t v = 0;
  // from_chars reports 4294967296 as out of range and takes no sign for an unsigned value; the end
  // check refuses trailing text such as "12a".
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || v == 0)
    return std::nullopt;
  return v;
}

// "!NAME=value;" -> value, when the command has that name.
std::optional<std::string_view> argument_of(std::string_view command, std::string_view name) {
  // The 3 stands for '!', '=' and ';'. It keeps the index at name.size() below in range and still
  // admits an empty value, as in "!AB=;".
  if (command.size() < name.size() + 3 || command.front() != '!' || command.back() != ';')
    return std::nullopt;
  command.remove_prefix(1);
  command.remove_suffix(1);
  // The '=' must follow the name directly, so a longer name that merely starts with this one does
  // not match.
  if (!command.starts_with(name) || command[name.size()] != '=') return std::nullopt;
  return command.substr(name.size() + 1);
}

}  // namespace

// A 32-bit FNV-1a hash over the fields in order, written as eight lower-case hex digits; the ninth
// char of the buffer holds the terminating null.
std::string study_fingerprint(std::initializer_list<std::string_view> fields) {
  std::uint32_t h = 2166136261u;
  auto mix = [&h](unsigned char b) {
    h ^= b;
    h *= 16777619u;
  };
  for (auto f : fields) {
    for (unsigned char c : f) mix(c);
    // Closes each field, so that {"ab", "c"} and {"a", "bc"} feed different bytes to the hash.
    mix(0xff);
  }
  std::array<char, 9> out{};
  std::snprintf(out.data(), out.size(), "%08x", h);
  return out.data();
}

void DeviceModel::settle(std::int64_t now_ms) {
  // The change happens on the first call at or after the deadline, and leaving the finalizing
  // state here raises the sequence once per finished recording.
  if (recording_ == Recording::finalizing && now_ms >= finalized_at_ms_) {
    recording_ = Recording::idle;
    ++finalize_seq_;
  }
}

Recording DeviceModel::recording(std::int64_t now_ms) {
  settle(now_ms);
  return recording_;
}

std::uint8_t DeviceModel::summary_flags(std::int64_t now_ms) {
  settle(now_ms);
  std::uint8_t f = kFlagSdOk | kFlagHrValid;
  if (recording_ == Recording::acquiring) f |= kFlagAcquiring;
  if (recording_ == Recording::finalizing) f |= kFlagFinalizing;
  return f;
}

std::uint32_t DeviceModel::finalize_seq(std::int64_t now_ms) {
  settle(now_ms);
  return finalize_seq_;
}

void DeviceModel::admit_marker(std::uint32_t marker_id, std::int64_t now_ms) {
  settle(now_ms);
  // The status is fixed by the state at admission; a recording that stops before the ack is taken
  // does not change it.
  acks_.push_back(
      {marker_id, recording_ == Recording::acquiring ? kMarkerStored : kMarkerNotRecording});
}

std::optional<DeviceModel::MarkerAck> DeviceModel::take_marker_ack() {
  if (acks_.empty()) return std::nullopt;
  MarkerAck a = acks_.front();
  acks_.pop_front();
  return a;
}

std::string DeviceModel::reply(std::string_view command, std::int64_t now_ms) {
  settle(now_ms);
  const std::string_view cmd = trim(command);
  // The upper-case copy serves matching only. study_reply gets the text as typed, so study
  // commands are case-sensitive and ids keep their case.
  const std::string up = upper(cmd);
  if (up == "R") {
    if (recording_ == Recording::acquiring) return "ACQ_START_ALREADY_ACTIVE";
    if (recording_ == Recording::finalizing) return "ACQ_START_BLOCKED_FINALIZING";
    recording_ = Recording::acquiring;
    return "ACQ_START_REQUESTED";
  }
  if (up == "S") {
    // Only a running recording moves to finalizing. A repeated stop gets the same reply but does
    // not push the deadline back.
    if (recording_ == Recording::acquiring) {
      recording_ = Recording::finalizing;
      finalized_at_ms_ = now_ms + kFinalizeMs;
    }
    return "ACQ_STOP_REQUESTED";
  }
  if (auto study = study_reply(cmd)) return *study;
  if (up == "!FEATURES;")
    return "FEATURES STUDYLEADER_STATE=true,SUBJECT_ID=true,STUDY_ID=true,ESPNOW_RATE_MS=10";
  if (up == "!SUBJECT_ID;") return "SUBJECT_ID " + (ids_ ? ids_->subject : "MOCK_SUBJECT");
  if (up == "!STUDY_ID;") return "STUDY_ID " + (ids_ ? ids_->study : "MOCK_STUDY");
  if (up.find("ESPNOW_RATE_MS") != std::string::npos) return "ESPNOW_RATE_MS 10";
  if (up == "!ESPNOW_LIVE_ECG=OFF;") return "ESPNOW_LIVE_ECG=OFF";
  if (up == "!ESPNOW_LIVE_ECG;") return "ESPNOW_LIVE_ECG=ON;remaining_sec=300";
  // The OFF form has to be matched before this, or it would come back as remaining_sec=OFF.
  // "!ESPNOW_LIVE_ECG=60;" gives remaining_sec=60.
  if (auto sec = argument_of(up, "ESPNOW_LIVE_ECG"))
    return "ESPNOW_LIVE_ECG=ON;remaining_sec=" + std::string(*sec);
  return "OK " + (cmd.empty() ? std::string("COMMAND") : std::string(cmd));
}

// No value means the text is not a study command, and reply goes on to its other forms.
std::optional<std::string> DeviceModel::study_reply(std::string_view cmd) {
  if (cmd == "!STUDYLEADER_STATE;") return "STUDYLEADER_STATE=" + upper(leader_);
  if (argument_of(cmd, "STUDYLEADER_UNLOCK")) {
    leader_ = "unlocked";
    return "STUDYLEADER_STATE=UNLOCKED";
  }
  if (cmd == "!STUDYLEADER_LOCK=1;") {
    leader_ = "locked";
    return "STUDYLEADER_STATE=LOCKED";
  }
  if (cmd == "!STUDY_STATUS;")
    return "STUDY_STATUS=v1;g=" + std::to_string(generation_) + ";fp=" + full_fp_ +
           ";ready=" + (ready_ ? "1" : "0");
  if (cmd == "!STUDY_STATUS_V2;")
    return "STUDY_STATUS_V2=OK;g=" + std::to_string(generation_) + ";sf=" + stable_fp_ +
           ";s=" + (ready_ ? session_ : "") + ";ready=" + (ready_ ? "1" : "0");
  if (auto arg = argument_of(cmd, "STUDY_BEGIN")) {
    if (leader_ == "locked") return "STUDY_SETUP=REJECTED:STUDY_LOCKED";
    auto tx = tx_id(*arg);
    if (!tx) return "STUDY_BEGIN=INVALID_TX";
    // With transaction 5 open, a begin for 6 is BUSY, while another begin for 5 starts over with
    // nothing staged.
    if (tx_ && *tx_ != *tx) return "STUDY_BEGIN=BUSY";
    tx_ = tx;
    staged_ids_.reset();
    staged_context_.reset();
    return "STUDY_BEGIN=OK";
  }
  // The transaction steps that name one: NOT_ACTIVE without one, WRONG_TX for another.
  auto step = [this](std::string_view name, std::string_view arg,
                     std::vector<std::string>& parts) -> std::optional<std::string> {
    parts = split(arg, '|');
    if (!tx_) return std::string(name) + "=NOT_ACTIVE";
    // An unreadable id yields no value, which differs from the open transaction's id and so counts
    // as WRONG_TX.
    if (tx_id(parts.front()) != tx_) return std::string(name) + "=WRONG_TX";
    return std::nullopt;
  };
  std::vector<std::string> parts;
  if (auto arg = argument_of(cmd, "STUDY_IDS")) {
    if (auto refused = step("STUDY_IDS", *arg, parts)) return *refused;
    // The transaction id and three values, as in "5|P1|ST|S1"; a '|' inside a value changes the
    // count and is refused.
    if (parts.size() != 4) return "STUDY_IDS=MALFORMED";
    staged_ids_ = Ids{parts[1], parts[2], parts[3]};
    return "STUDY_IDS=OK";
  }
  if (auto arg = argument_of(cmd, "STUDY_CONTEXT")) {
    if (auto refused = step("STUDY_CONTEXT", *arg, parts)) return *refused;
    if (parts.size() != 3) return "STUDY_CONTEXT=MALFORMED";
    staged_context_ = Context{parts[1], parts[2]};
    return "STUDY_CONTEXT=OK";
  }
  if (auto arg = argument_of(cmd, "STUDY_COMMIT")) {
    if (auto refused = step("STUDY_COMMIT", *arg, parts)) return *refused;
    // The transaction stays open here, so the missing step can be sent and the commit repeated.
    if (!staged_ids_ || !staged_context_) return "STUDY_COMMIT=INCOMPLETE";
    ids_ = *staged_ids_;
    context_ = *staged_context_;
    ++generation_;
    // The full fingerprint covers the session and the stable one leaves it out: the same study
    // under a new session changes fp but keeps sf.
    full_fp_ = study_fingerprint(
        {ids_->subject, ids_->study, ids_->session, context_->comment, context_->distance});
    stable_fp_ =
        study_fingerprint({ids_->subject, ids_->study, context_->comment, context_->distance});
    session_ = ids_->session;
    ready_ = true;
    tx_.reset();
    staged_ids_.reset();
    staged_context_.reset();
    return "STUDY_COMMIT=OK;g=" + std::to_string(generation_) + ";fp=" + full_fp_ +
           ";sf=" + stable_fp_ + ";s=" + session_;
  }
  if (auto arg = argument_of(cmd, "STUDY_SESSION_SET")) {
    if (!ready_) return "STUDY_SESSION_SET=NOT_READY";
    // Works outside a transaction and leaves the generation and the stable fingerprint alone. A
    // commit fills ids_ and context_ before setting ready_, so both can be dereferenced here.
    session_ = std::string(*arg);
    ids_->session = session_;
    full_fp_ = study_fingerprint(
        {ids_->subject, ids_->study, session_, context_->comment, context_->distance});
    return "STUDY_SESSION_SET=OK;g=" + std::to_string(generation_) + ";sf=" + stable_fp_ +
           ";s=" + session_;
  }
  if (auto arg = argument_of(cmd, "STUDY_ABORT")) {
    if (auto refused = step("STUDY_ABORT", *arg, parts)) return *refused;
    // Drops only the staged values; a study committed earlier stays in force.
    tx_.reset();
    staged_ids_.reset();
    staged_context_.reset();
    return "STUDY_ABORT=OK";
  }
  return std::nullopt;
}

}  // namespace tzor::fake_gateway
