#pragma once
// One Core device behind the fake gateway, as the studio's pages and API rely on it: the reply
// text it gives to each relayed command (recording start and stop, the study information
// transaction with its fingerprints, the Study Leader lock, features and rates), the recording
// state that follows those commands (idle until started, acquiring while recording, finalizing
// for a while after a stop, then idle with its finalize counter one higher) and the marker
// acknowledgements it reports in its next summaries. Pure: the caller passes the time.
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace tzor::fake_gateway {

enum class Recording { idle, acquiring, finalizing };

// Marker acknowledgement codes a summary carries: 1 stored in the recording, 6 not stored (the
// device was not recording when the marker came). 3 is a refused authentication, which the
// studio retries.
inline constexpr std::uint8_t kMarkerStored = 1;
inline constexpr std::uint8_t kMarkerNotRecording = 6;

// Summary flag bits.
inline constexpr std::uint8_t kFlagAcquiring = 0x01;
inline constexpr std::uint8_t kFlagSdOk = 0x04;
inline constexpr std::uint8_t kFlagHrValid = 0x08;
inline constexpr std::uint8_t kFlagFinalizing = 0x20;

// How long a stopped recording stays finalizing before the file is closed.
inline constexpr std::int64_t kFinalizeMs = 1500;

// 32-bit FNV-1a over each field followed by the separator byte 0xFF, as 8 lower-case hex digits.
std::string study_fingerprint(std::initializer_list<std::string_view> fields);

class DeviceModel {
 public:
  explicit DeviceModel(bool recording = false) {
    if (recording) recording_ = Recording::acquiring;
  }

  // The device's reply to one command (the payload the gateway relayed), after applying it.
  std::string reply(std::string_view command, std::int64_t now_ms);

  Recording recording(std::int64_t now_ms);
  std::uint8_t summary_flags(std::int64_t now_ms);
  std::uint32_t finalize_seq(std::int64_t now_ms);

  // A marker the gateway admitted for this device: acknowledged in the next summary.
  void admit_marker(std::uint32_t marker_id, std::int64_t now_ms);
  struct MarkerAck {
    std::uint32_t marker_id = 0;
    std::uint8_t status = 0;
  };
  // The acknowledgement the next summary carries, taken off the queue; none when none waits.
  std::optional<MarkerAck> take_marker_ack();

 private:
  // The study and Study Leader commands; none for any other command.
  std::optional<std::string> study_reply(std::string_view command);
  void settle(std::int64_t now_ms);

  Recording recording_ = Recording::idle;
  std::int64_t finalized_at_ms_ = 0;
  std::uint32_t finalize_seq_ = 0;
  std::deque<MarkerAck> acks_;

  struct Ids {
    std::string subject, study, session;
  };
  struct Context {
    std::string distance, comment;
  };
  std::string leader_ = "disabled";
  std::optional<std::uint32_t> tx_;
  std::optional<Ids> staged_ids_;
  std::optional<Context> staged_context_;
  std::optional<Ids> ids_;
  std::optional<Context> context_;
  std::uint64_t generation_ = 0;
  std::string full_fp_ = "00000000";
  std::string stable_fp_ = "00000000";
  std::string session_;
  bool ready_ = false;
};

}  // namespace tzor::fake_gateway
