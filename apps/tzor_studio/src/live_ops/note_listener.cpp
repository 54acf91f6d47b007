/*
 * Turns control events that carry a participant note into marker requests for one device.
 * on_control_command runs on each payload: it drops events that do not qualify, derives the label
 * and a repeatable marker id, and hands the sending to a task. That task waits for a permit from a
 * first-come semaphore, sends, and gives the permit back. A failed send is logged and not reported
 * to the event's origin.
 */
#include "live_ops/note_listener.hpp"

#include "live_ops/marker_commands.hpp"

#include <array>
#include <thread>

#include <tzor/base/hash.hpp>
#include <tzor/base/text.hpp>
#include <tzor/base/unicode.hpp>
#include <tzor/json/read.hpp>

#include "logging/studio_log.hpp"

namespace tzor::studio {
namespace {

constexpr const char* kTarget = "tzor_studio::live_ops";

// The first `n` characters of valid UTF-8 text.
std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The first byte of a character tells its length, so the cut falls between characters; the min
    // below guards against running past the end.
    i += b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  }
  return std::string(s.substr(0, std::min(i, s.size())));
}

// Accepts null, so the result of a failed lookup can be passed straight in.
const json::Value* string_at(const json::Value* v) {
  return v != nullptr && v->is_string() ? v : nullptr;
}

// Created on first use and shared by all listeners that bring no semaphore of their own, so the
// limit holds across the process.
FifoSemaphore& process_permits() {
  static FifoSemaphore s(64);
  return s;
}

}  // namespace

std::optional<NoteMarker> note_marker_from_control_event(std::string_view command_lower,
                                                         const json::Value& event) {
  if (command_lower != "note" && command_lower != "participant_note") return std::nullopt;
  const json::Value* value = event.find("value");
  if (value == nullptr || !value->is_object()) return std::nullopt;
  const json::Value* note = value->find("note");
  const json::Value* text = string_at(note);
  // The note may be the text itself or an object holding it, as in {"note": {"text": "dizzy"}}.
  if (text == nullptr && note != nullptr) text = string_at(note->find("text"));
  if (text == nullptr) text = string_at(value->find("participant_note"));
  if (text == nullptr) text = string_at(value->find("text"));
  if (text == nullptr) return std::nullopt;
  // The first string found decides: if it is blank, there is no marker, even when a later field
  // has text.
  const std::string_view trimmed = base::trim(text->as_string());
  if (trimmed.empty()) return std::nullopt;
  return NoteMarker{kParticipantNoteMarkerCode, first_chars(trimmed, 32)};
}

std::uint32_t note_marker_id(std::int64_t note_id, std::uint16_t device_id) {
  std::array<std::uint8_t, 10> bytes{};
  const auto u = static_cast<std::uint64_t>(note_id);
  // Bytes are laid out by shifting, so the id does not depend on the machine's byte order: note id
  // 258 starts with 2, 1 and then zeros.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(u >> (8 * i));
  bytes[8] = static_cast<std::uint8_t>(device_id);
  bytes[9] = static_cast<std::uint8_t>(device_id >> 8);
  const auto id = static_cast<std::uint32_t>(base::siphash13(std::span(bytes)));
  return id == 0 ? 1 : id;
}

std::expected<void, std::string> send_marker_to_gateway(const MarkerRequest& request,
                                                        const LiveOpsState& ops) {
  MarkerSendArgs args;
  args.target_mode = request.target_mode;
  args.device_ids = request.devices;
  args.marker_code = request.code;
  args.label = request.label;
  args.sent_by = request.sender;
  if (request.marker_id != 0) args.marker_id = request.marker_id;
  // The listener has no window handle: the page learns of the marker from the next snapshot.
  auto r = send_tracked_marker(args, ops, nullptr);
  if (!r) return std::unexpected(r.error());
  return {};
}

// Each caller takes a ticket and passes only when its number is up and a permit is free, so a
// latecomer cannot overtake. With one permit, ticket 1 waits until ticket 0 has passed and a
// permit is released.
void FifoSemaphore::acquire() {
  std::unique_lock lk(m_);
  const std::uint64_t ticket = next_ticket_++;
  cv_.wait(lk, [&] { return ticket == serving_ && permits_ > 0; });
  --permits_;
  ++serving_;
  lk.unlock();
  // The next ticket may already have a permit waiting. All waiters are woken because only one
  // particular thread can go on, and waking a single one might pick another.
  cv_.notify_all();
}

void FifoSemaphore::release() {
  {
    std::lock_guard lk(m_);
    ++permits_;
  }
  cv_.notify_all();
}

void on_control_command(const std::string& payload, const LiveOpsState& ops,
                        const NoteListenerDeps& deps) {
  auto event = json::parse(payload);
  if (!event || !event->is_object()) return;
  const json::Value* c = event->find("command");
  const std::string command =
      base::lower_ascii(base::trim(c != nullptr && c->is_string() ? c->as_string() : ""));
  // Events from this source produce no marker here, whatever note they carry.
  if (const json::Value* s = event->find("source");
      s != nullptr && s->is_string() && s->as_string() == "client:studio-control-board")
    return;
  const json::Value* d = event->find("device_id");
  // Only a non-negative JSON integer up to 65535 passes, so the cast below loses nothing; the
  // string "7" is refused.
  if (d == nullptr || d->kind() != json::Kind::Unsigned || d->as_unsigned() > 65535) return;
  const auto device = static_cast<std::uint16_t>(d->as_unsigned());
  auto marker = note_marker_from_control_event(command, *event);
  if (!marker) return;

  // A note without an integer id falls back to the event's time, so a repeated event still
  // names the same marker.
  std::int64_t note_id = 0;
  const json::Value* value = event->find("value");
  const json::Value* note = value ? value->find("note") : nullptr;
  const json::Value* id = note ? note->find("note_id") : nullptr;
  if (id == nullptr || !id->is_integer()) id = event->find("ts_ms");
  if (id != nullptr && id->kind() == json::Kind::Unsigned)
    note_id = static_cast<std::int64_t>(id->as_unsigned());
  else if (id != nullptr && id->kind() == json::Kind::Negative)
    note_id = id->as_negative();

  MarkerRequest request{"single",
                        {device},
                        marker->code,
                        marker->label,
                        "runtime_participant_note_marker",
                        std::nullopt,
                        note_marker_id(note_id, device)};
  // Tasks keep this plain pointer, so a semaphore supplied by the caller must outlive every task
  // started with it.
  FifoSemaphore* permits = deps.permits ? deps.permits : &process_permits();
  // Captures copies, because the task may still run after this call has returned and its locals
  // are gone.
  auto task = [request = std::move(request), ops, send = deps.send, permits, command, device]() {
    // Waiting happens inside the task, so with a thread per note a full semaphore does not hold up
    // the listener.
    permits->acquire();
    // Gives the permit back when the task's scope ends, after the send and any logging.
    struct Release {
      FifoSemaphore* p;
      ~Release() { p->release(); }
    } release{permits};
    if (auto r = send(request, ops); !r)
      log_warn(kTarget, "runtime participant note marker send failed for command " + command +
                            " device " + std::to_string(device) + ": " + r.error());
  };
  if (deps.spawn)
    deps.spawn(std::move(task));
  else
    std::thread(std::move(task)).detach();
}

void register_note_listener(Shell& shell, LiveOpsState ops, NoteListenerDeps deps) {
  (void)shell.listen("ingress/control-command", [ops = std::move(ops), deps = std::move(deps)](
                                                    std::string_view, const std::string& payload) {
    on_control_command(payload, ops, deps);
  });
}

}  // namespace tzor::studio
