#pragma once
// Participant notes recorded through the API become event markers on the participant's device:
// the listener filters the control events, a task per note sends the marker, at most 64 at once.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <tzor/json/value.hpp>

#include "dispatch/dispatcher.hpp"
#include "dispatch/live_ops_state.hpp"
#include "shell/shell.hpp"

namespace tzor::studio {

inline constexpr std::uint16_t kParticipantNoteMarkerCode = 4901;

struct NoteMarker {
  std::uint16_t code = 0;
  std::string label;  // at most 32 characters
  friend bool operator==(const NoteMarker&, const NoteMarker&) = default;
};

// For "note" and "participant_note" only: the first string of value.note, value.note.text,
// value.participant_note, value.text, trimmed; nothing when that is empty.
std::optional<NoteMarker> note_marker_from_control_event(std::string_view command_lower,
                                                         const json::Value& event);

// What the marker sender is asked to deliver.
struct MarkerRequest {
  std::string target_mode;  // "single"
  std::vector<std::uint16_t> devices;
  std::uint16_t code = 0;
  std::string label;
  std::string sender;
  std::optional<std::string> group;
  std::uint32_t marker_id = 0;
  friend bool operator==(const MarkerRequest&, const MarkerRequest&) = default;
};

// The delivering side needs a non-zero id and retries one logical marker under one id, so the
// id is derived from the note: low 32 bits of SipHash-1-3 (zero key) over the note id (LE i64)
// and the device id (LE u16); 0 becomes 1.
std::uint32_t note_marker_id(std::int64_t note_id, std::uint16_t device_id);

using MarkerSender =
    std::function<std::expected<void, std::string>(const MarkerRequest&, const LiveOpsState&)>;
// Sends the note marker through the marker commands' sender (no events are emitted).
std::expected<void, std::string> send_marker_to_gateway(const MarkerRequest& request,
                                                        const LiveOpsState& ops);

// A counting semaphore serving its waiters in arrival order.
class FifoSemaphore {
 public:
  explicit FifoSemaphore(std::size_t permits) : permits_(permits) {}
  void acquire();
  void release();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::size_t permits_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

struct NoteListenerDeps {
  MarkerSender send = send_marker_to_gateway;
  TaskRunner spawn;                  // empty: a thread of its own per note
  FifoSemaphore* permits = nullptr;  // empty: the process-wide one of 64
};

// Filters one "ingress/control-command" payload and starts the marker task for a note.
void on_control_command(const std::string& payload, const LiveOpsState& ops,
                        const NoteListenerDeps& deps);

// Listens on the shell for "ingress/control-command" for the life of the application.
void register_note_listener(Shell& shell, LiveOpsState ops, NoteListenerDeps deps = {});

}  // namespace tzor::studio
