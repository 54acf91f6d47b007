/*
 * Writes changed participant rows to the store on the blocking pool and turns failures into API
 * errors, with helpers for revisions, roster errors and a device's gateway address. A caller may
 * open the connection ahead and hand it in; a write without one opens its own inside the job. The
 * fullest form also updates the runtime state and releases the participant lock, in a fixed order:
 * store write, change in memory, unlock, then the deferred checkpoint.
 */
#include "api_server/participant_mutation.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "tzor/base/blocking_pool.hpp"
#include "tzor/base/unicode.hpp"
#include "tzor/ops_store/store.hpp"

namespace tzor::ops_runtime::api {
namespace {

constexpr const char* kPersistCode = "internal_error_persist_participants";

// inet_pton returns 1 only for a complete dotted address, so text with a port or a host name gives
// false.
bool is_ipv4(const std::string& text) {
  in_addr addr{};
  return ::inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

bool is_port(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  // The scan above leaves only digits, so from_chars can fail only on a number too large for
  // unsigned, which ec reports. "65535" passes and "65536" does not; 0 is accepted.
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc{} && end == text.data() + text.size() && value <= 65535;
}

}  // namespace

// A function-local static is built on first use, even when threads race for it, so it does not
// depend on the initialisation order of other globals.
base::FifoMutex& participant_mutation_lock() {
  static base::FifoMutex lock;
  return lock;
}

boost::asio::awaitable<std::expected<void, ApiError>> persist_participant_table(
    std::vector<ops_store::ParticipantRowWrite> rows, const AppState& state,
    std::string_view context) {
  co_return co_await persist_participant_table(std::move(rows), state, context, std::nullopt);
}

namespace {

// The answer of a participant write job: the pool's failure to run it, the store's failure, or
// success.
template <class Job>
std::expected<void, ApiError> persistence_outcome(const Job& job, std::string_view context) {
  // Two results are nested: the outer one tells whether the pool ran the job, the inner one how
  // the store answered. The outer is tested first because the inner exists only when the job ran.
  if (!job)
    return std::unexpected(ApiError{
        500, std::string(context) + " participant persistence task failed: " + job.error().message,
        kPersistCode});
  if (!*job)
    return std::unexpected(ApiError{
        500, std::string(context) + " participant persistence failed: " + job->error().message,
        kPersistCode});
  return {};
}

}  // namespace

// Gives nullopt both when the pool fails and when the store does not open, without saying which.
// Passing that nullopt on to persist_participant_table makes it try the open again, and that
// attempt reports its error.
boost::asio::awaitable<std::optional<ops_store::Connection>> open_for_participant_write(
    const AppState& state) {
  auto open = [path = state.store_path.string()]() -> std::optional<ops_store::Connection> {
    auto conn = ops_store::reuse_store(path);
    if (!conn) return std::nullopt;
    return std::move(*conn);
  };
  auto job = co_await base::default_blocking_pool().run(std::move(open));
  if (!job) co_return std::nullopt;
  co_return std::move(*job);
}

boost::asio::awaitable<std::expected<void, ApiError>> persist_participant_table(
    std::vector<ops_store::ParticipantRowWrite> rows, const AppState& state,
    std::string_view context, std::optional<ops_store::Connection> opened) {
  std::string path = state.store_path.string();
  // A named job, not a temporary in the co_await operand: g++ 12 destroys such temporaries twice.
  auto write = [path, rows = std::move(rows),
                opened =
                    std::move(opened)]() mutable -> std::expected<void, ops_store::StoreError> {
    // Opened here only when the caller brought no connection, so that the blocking open also runs
    // on the pool thread.
    if (!opened) {
      auto conn = ops_store::reuse_store(path);
      if (!conn) return std::unexpected(conn.error());
      opened = std::move(*conn);
    }
    return ops_store::persist_participants(*opened, rows);
  };
  co_return persistence_outcome(co_await base::default_blocking_pool().run(std::move(write)),
                                context);
}

// The job owns the path, the runtime pointer, the rows, the commit and the guard, so the store and
// the memory change under one hold of the participant lock. `commit` runs on a pool thread with
// the runtime state locked for writing, so it must not take that lock again.
boost::asio::awaitable<std::expected<void, ApiError>> persist_participant_table(
    std::vector<ops_store::ParticipantRowWrite> rows, const AppState& state,
    std::string_view context, std::optional<ops_store::Connection> opened,
    std::move_only_function<void(RuntimeState&)> commit, base::FifoMutex::Guard held) {
  // A named job, not a temporary in the co_await operand: g++ 12 destroys such temporaries twice.
  // A job the pool never runs drops `held` with it.
  auto write = [path = state.store_path.string(), runtime = state.runtime, rows = std::move(rows),
                opened = std::move(opened), commit = std::move(commit),
                held = std::move(held)]() mutable -> std::expected<void, ops_store::StoreError> {
    // A default std::expected<void> means success, so a failed open has to set the error
    // explicitly, or the commit below would run without a write.
    std::expected<void, ops_store::StoreError> written;
    if (!opened) {
      if (auto conn = ops_store::reuse_store(path))
        opened = std::move(*conn);
      else
        written = std::unexpected(conn.error());
    }
    // A checkpoint that comes due in this commit syncs the disk after the lock is released: every
    // other change of participant state would wait for those syncs.
    std::optional<ops_store::CheckpointAfter> later;
    // The deferral is set up before the write because the commit that may make a checkpoint due
    // happens inside it.
    if (opened) {
      later.emplace(*opened);
      written = ops_store::persist_participants(*opened, rows);
    }
    // Memory follows the store: a failed write leaves the runtime state as it was. The write lock
    // is taken only now, so readers do not wait for the disk, and it is released at the end of
    // this block.
    if (written) {
      auto g = runtime->write();
      commit(*g);
    }
    // Unlocked after the commit, so the next holder finds memory and store in step, and before
    // finish(), so that it does not wait for the syncs. A failed write comes through here too.
    held.unlock();
    if (later) later->finish();
    return written;
  };
  co_return persistence_outcome(co_await base::default_blocking_pool().run(std::move(write)),
                                context);
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t out = 0;
  // Addition overflows only when both operands have the same sign, so the sign of b tells which
  // end was passed: the maximum plus 1 stays the maximum, the minimum plus -1 stays the minimum.
  if (__builtin_add_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  return out;
}

// Previous 7 with floor 3 gives 8, previous 7 with floor 20 gives 20, and no previous with floor 0
// gives 1.
std::int64_t next_revision(std::optional<std::int64_t> previous, std::int64_t floor) noexcept {
  std::int64_t candidate = previous ? saturating_add(*previous, 1) : 1;
  return std::max(candidate, floor);
}

// Names that cannot be accepted answer 400, an unknown participant 404, conflicts with the present
// state 409 and storage trouble 500. The switch has no default, so a compiler can warn about an
// unhandled code; the return after it still answers such a value with 500.
ApiError roster_error_response(std::string_view action,
                               const ops_store::ParticipantRecordError& e) {
  using C = ops_store::ParticipantRecordErrc;
  std::string prefix = std::string(action) + ": ";
  switch (e.code) {
    case C::EmptyDisplayName:
    case C::DisplayNameTooLong:
    case C::NonPrintableDisplayName:
      return ApiError{400, prefix + e.text()};
    case C::Storage:
      return ApiError{500, prefix + "storage failure: " + e.text()};
    case C::NotFound:
      return ApiError{404, prefix + e.text() + " (uid=" + e.text_arg + ")"};
    case C::TerminalState:
      return ApiError{409, prefix + "participant " + e.text_arg + " is Done \u2014 unassign first"};
    case C::DeviceOccupied:
      return ApiError{409, prefix + "device " + std::to_string(e.device_id) +
                               " is already wearing " + e.text_arg};
    case C::StatusNotAllowed:
      return ApiError{409, prefix + e.text()};
  }
  return ApiError{500, prefix + e.text()};
}

// Starts as Done with revision 0, so next_revision() makes its first change revision 1 unless the
// floor is higher.
Participant default_participant_for_id(std::string_view participant_id) {
  Participant p;
  p.participant_id = std::string(participant_id);
  p.status = ParticipantStatus::Done;
  p.phase_status = PhaseStatus::Done;
  p.assignment_revision = 0;
  return p;
}

std::optional<std::string> resolve_device_gateway_addr(const RuntimeState& state,
                                                       std::uint16_t device_id) {
  auto device = state.devices.find(device_id);
  if (device == state.devices.end()) return std::nullopt;
  auto gateway = state.gateways.find(device->second.gw_last);
  if (gateway == state.gateways.end()) return std::nullopt;
  std::string text(base::trim(gateway->second.last_source_addr));
  if (text.empty()) return std::nullopt;
  if (is_ipv4(text)) return text;
  // "a.b.c.d:port"; a bracketed IPv6 socket address fails the IPv4 test of its host part.
  auto colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string host = text.substr(0, colon);
  if (!is_port(std::string_view(text).substr(colon + 1)) || !is_ipv4(host)) return std::nullopt;
  return host;
}

}  // namespace tzor::ops_runtime::api
