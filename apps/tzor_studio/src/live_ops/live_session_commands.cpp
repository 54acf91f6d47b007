/*
 * Runs the operator's session commands against the shared runtime state and, for sessions and
 * aliases, the store. A handler that touches the state holds its lock for a short block, changes
 * or copies what it needs, and emits events and answers only after the release. Plain and
 * with-event commands call the same body and differ in what they announce after success. The log
 * tail stands apart: it needs a path, not the live state.
 */
#include "live_ops/live_session_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <tzor/base/unicode.hpp>
#include <tzor/json/write.hpp>
#include <tzor/ops_runtime/activity_logger.hpp>
#include <tzor/ops_runtime/sessions.hpp>
#include <tzor/ops_runtime/snapshot.hpp>
#include <tzor/ops_store/live.hpp>
#include <tzor/ops_store/store.hpp>

#include "dispatch/args.hpp"
#include "dispatch/command_records.hpp"

namespace tzor::studio {
namespace {

using ops_runtime::now_ms;

// Sends bare notices with null as their payload. The sink is looked up on each call, so one that
// appears after registration is still used. With no provider or no sink nothing is sent, and a
// failed emit does not fail the command.
void emit_all(const LiveCommandEnv& env, std::initializer_list<std::string_view> names) {
  base::EventSink* sink = env.events ? env.events() : nullptr;
  if (sink == nullptr) return;
  for (auto name : names) (void)sink->emit(name, "null");
}

// Best effort: when no logger can be had, the event is dropped and the caller is not told.
void record_activity(ops_runtime::ActivityEvent event) {
  if (auto logger = ops_runtime::FileActivityLogger::new_arc()) logger->record(std::move(event));
}

// The temporary read guard lasts until the id has been copied out, so the caller goes on without
// the lock.
std::int64_t session_id(const LiveOpsState& ops) {
  return ops.runtime->read()->session.id;
}

void answer_null(CommandMessage& m, const std::expected<void, std::string>& r) {
  if (r)
    m.answer->ok_json("null");
  else
    m.answer->error(r.error());
}

}  // namespace

// The runtime's session change: its row is written with no lock of the state held, so ingest
// carries on meanwhile; the live session takes it once it is stored.
std::expected<void, std::string> start_live_session(const LiveOpsState& ops,
                                                    const std::string& name) {
  auto r = ops_runtime::start_session(ops.runtime, ops.store_path, name);
  if (!r) return std::unexpected(std::move(r.error().message));
  return {};
}

std::expected<void, std::string> stop_live_session(const LiveOpsState& ops) {
  auto r = ops_runtime::stop_session(ops.runtime, ops.store_path);
  if (!r) return std::unexpected(std::move(r.error().message));
  return {};
}

// One write lock covers the whole reset, so no reader sees the devices gone but the old score
// still there. Aliases, configuration, the session and the timeline are left as they are.
void clear_live_transient(const LiveOpsState& ops) {
  auto state = ops.runtime->write();
  state->devices.clear();
  state->gateways.clear();
  state->mock_device_ids.clear();
  state->mock_gateway_ids.clear();
  state->score.points.clear();
  state->score.current = 0.0;
  state->score.last_updated_ms = 0;
}

void apply_thresholds(ops_runtime::RuntimeConfig& c, std::uint8_t min_quality,
                      std::uint64_t active_age_ms, std::uint64_t idle_age_ms,
                      std::uint64_t stale_age_ms, std::uint64_t seq_restart_gap_ms) {
  // Values out of range are moved to the nearest bound, not refused: a quality of 130 becomes 100,
  // an idle age of 200 becomes 500.
  c.min_quality = std::min<std::uint8_t>(min_quality, 100);
  c.active_age_ms = std::max<std::uint64_t>(active_age_ms, 500);
  c.idle_age_ms = std::max<std::uint64_t>(idle_age_ms, 500);
  // Must come after the idle line. With idle 200 and stale 300, the stored idle age is 500 and
  // stale is raised to 500; compared with the raw 200, stale would stay at 300, below idle.
  c.stale_age_ms = std::max(stale_age_ms, c.idle_age_ms);
  c.seq_restart_gap_ms = std::max<std::uint64_t>(seq_restart_gap_ms, 1000);
}

std::expected<std::string, std::string> read_log_tail(const std::filesystem::path& path,
                                                      std::uint64_t max_bytes) {
  std::error_code ec;
  // The error_code overload returns false instead of throwing, so a path that cannot be examined
  // also gives the empty answer. Pipes are turned away here too, before open could block on one.
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return std::string();
  auto fail = [&path](int err) {
    return std::unexpected("failed reading log " + base::lossy_utf8(path.string()) + ": " +
                           std::strerror(err));
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close() may overwrite errno.
    const int err = errno;
    ::close(fd);
    return fail(err);
  }
  // Only the end is read: the log may be large, the answer is the same.
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // For a file of 10000 bytes and a limit of 4096, reading starts at offset 5904; a file of 1000
  // bytes is read whole from 0. The size is taken once, so text appended meanwhile is left out.
  const std::uint64_t want = std::min(size, max_bytes);
  std::string bytes(static_cast<std::size_t>(want), '\0');
  std::size_t got = 0;
  auto offset = static_cast<off_t>(size - want);
  // pread may return fewer bytes than asked for, so the loop goes on from where the last read
  // ended.
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(err);
    }
    // End of file before the expected count: the file was shortened after fstat. What was read so
    // far is still the answer.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    offset += n;
  }
  ::close(fd);
  // Drops the zero bytes left over when the file came up short.
  bytes.resize(got);
  // The start offset can fall inside a multi-byte character, so the bytes may not be valid UTF-8
  // even when the whole file is.
  return base::lossy_utf8(bytes);
}

// Handlers outlive this call, so those that need `env` capture it by value.
void register_live_session_commands(Dispatcher& d, const LiveCommandEnv& env) {
  d.register_live<cmd::StartSession>(env,
                                     [](CommandMessage m, cmd::StartSession a, LiveOpsState ops) {
                                       answer_null(m, start_live_session(ops, a.name));
                                     });
  d.register_live<cmd::StopSession>(
      env, [env](CommandMessage m, LiveOpsState ops) { answer_null(m, stop_live_session(ops)); });
  d.register_live<cmd::StartSessionWithEvent>(
      env, [env](CommandMessage m, cmd::StartSession a, LiveOpsState ops) {
        const std::int64_t id = session_id(ops);
        auto r = start_live_session(ops, a.name);
        if (r) {
          emit_all(env, {"session/updated"});
          record_activity({ops_runtime::activity::SessionStart{std::to_string(id), now_ms()}});
        }
        answer_null(m, r);
      });
  // The id is read before the stop, so the activity record carries the one the state held until
  // then. A failed stop emits and records nothing, and only its error is answered.
  d.register_live<cmd::StopSessionWithEvent>(env, [env](CommandMessage m, LiveOpsState ops) {
    const std::int64_t id = session_id(ops);
    auto r = stop_live_session(ops);
    if (r) {
      emit_all(env, {"session/updated"});
      record_activity({ops_runtime::activity::SessionStop{std::to_string(id), now_ms()}});
    }
    answer_null(m, r);
  });
  d.register_live<cmd::ClearTransient>(env, [env](CommandMessage m, LiveOpsState ops) {
    clear_live_transient(ops);
    m.answer->ok_json("null");
  });
  d.register_live<cmd::ClearTransientWithEvent>(env, [env](CommandMessage m, LiveOpsState ops) {
    clear_live_transient(ops);
    emit_all(env, {"devices/updated", "gateways/updated", "score/updated"});
    m.answer->ok_json("null");
  });
  // The inner block ends the write lock before the event goes out, so a listener that reads the
  // state at once does not wait for this handler.
  d.register_live<cmd::MarkEvent>(env, [env](CommandMessage m, cmd::MarkEvent a, LiveOpsState ops) {
    {
      auto state = ops.runtime->write();
      ops_runtime::push_timeline_entry(*state, "info", "mark", a.message);
    }
    emit_all(env, {"alerts/raised"});
    m.answer->ok_json("null");
  });

  // The text is built under the read lock, so it shows one consistent moment; the answer is sent
  // after the release.
  d.register_live<cmd::GetSnapshot>(env, [env](CommandMessage m, LiveOpsState ops) {
    std::string text;
    {
      auto state = ops.runtime->read();
      text = ops_runtime::to_json(state->snapshot());
    }
    m.answer->ok_json(std::move(text));
  });
  // This state is small enough to copy, so the JSON is written with the lock already released.
  d.register_live<cmd::GetIngressControlState>(env, [env](CommandMessage m, LiveOpsState ops) {
    ops_runtime::IngressControlState copy;
    {
      auto state = ops.runtime->read();
      copy = state->ingress_control;
    }
    m.answer->ok_json(ops_runtime::to_json(copy));
  });
  d.register_live<cmd::SetThresholds>(
      env, [env](CommandMessage m, cmd::SetThresholds a, LiveOpsState ops) {
        {
          auto state = ops.runtime->write();
          apply_thresholds(state->config, a.min_quality, a.active_age_ms, a.idle_age_ms,
                           a.stale_age_ms, a.seq_restart_gap_ms);
          ops_runtime::push_timeline_entry(*state, "info", "config", "thresholds updated");
        }
        emit_all(env, {"score/updated", "session/updated"});
        m.answer->ok_json("null");
      });
  d.register_live<cmd::SetDebugIgnoreQualityGate>(
      env, [env](CommandMessage m, cmd::SetDebugIgnoreQualityGate a, LiveOpsState ops) {
        // The guard is a temporary that ends with this statement, so the lock is released before
        // the events go out.
        ops.runtime->write()->config.debug_ignore_quality_gate = a.enabled;
        emit_all(env, {"score/updated", "session/updated"});
        m.answer->ok_json("null");
      });

  d.register_live<cmd::GetDeviceAliases>(env, [env](CommandMessage m, LiveOpsState ops) {
    std::map<std::uint16_t, std::string> aliases;
    {
      auto state = ops.runtime->read();
      aliases = state->device_aliases;
    }
    std::string out;
    json::Writer w(out);
    w.begin_object();
    // JSON keys must be strings, so the ids are written as text. The map is ordered by number,
    // which puts "2" before "10".
    for (const auto& [id, alias] : aliases) w.key(std::to_string(id)).string(alias);
    w.end_object();
    m.answer->ok_json(std::move(out));
  });
  d.register_live<cmd::SetDeviceAlias>(
      env, [env](CommandMessage m, cmd::SetDeviceAlias a, LiveOpsState ops) {
        // Stays empty when the alias is absent or only blanks, and an empty one means "clear" in
        // both the store and the state.
        std::optional<std::string> alias;
        if (a.alias) {
          auto trimmed = base::trim(*a.alias);
          if (!trimmed.empty()) alias = std::string(trimmed);
        }
        const std::int64_t now = now_ms();
        {
          // The store comes first: if it fails, the early return leaves the state unchanged and
          // memory does not show an alias that was not saved. The block also ends the connection
          // before the state lock is taken.
          auto conn = ops_store::open_store(ops.store_path);
          if (!conn) return m.answer->error(conn.error().message);
          if (auto r = ops_store::upsert_device_alias(*conn, a.device_id, alias, now); !r)
            return m.answer->error(r.error().message);
        }
        {
          // An alias lives in two places: the table by id, which also covers devices not seen now,
          // and the live device's own entry. Both change under one lock, so they agree for any
          // reader.
          auto state = ops.runtime->write();
          auto live = state->devices.find(a.device_id);
          if (alias) {
            state->device_aliases[a.device_id] = *alias;
            if (live != state->devices.end()) live->second.alias = *alias;
          } else {
            state->device_aliases.erase(a.device_id);
            if (live != state->devices.end()) live->second.alias.reset();
          }
          ops_runtime::push_timeline_entry(
              *state, "info", "config",
              (alias ? "alias set for device " : "alias cleared for device ") +
                  std::to_string(a.device_id));
        }
        emit_all(env, {"devices/updated", "session/updated"});
        m.answer->ok_json("null");
      });
  // Registers one handler per path setting. The unnamed first parameter only lets the compiler
  // deduce the argument type. `d` may be held by reference because this lambda is called only
  // within the registration; the inner handler lives longer and so keeps its own copies, the
  // message included.
  auto path_setter = [&d, env]<class Args>(
                         Args, std::optional<std::string> ops_runtime::RuntimeConfig::*field,
                         std::string_view message) {
    d.register_live<Args>(env, [env, field, message = std::string(message)](
                                   CommandMessage m, Args a, LiveOpsState ops) {
      {
        auto state = ops.runtime->write();
        state->config.*field = a.path;
        ops_runtime::push_timeline_entry(*state, "info", "config", message);
      }
      emit_all(env, {"session/updated"});
      m.answer->ok_json("null");
    });
  };
  path_setter(cmd::SetLogoPath{}, &ops_runtime::RuntimeConfig::logo_path, "logo path updated");
  path_setter(cmd::SetCoreIconPath{}, &ops_runtime::RuntimeConfig::core_icon_path,
              "core icon path updated");

  // With no provider the path is empty, and the answer is then an empty string, not an error.
  d.register_async<cmd::ReadLogTail>([env](CommandMessage m, cmd::ReadLogTail a) {
    const auto path = env.startup_log ? env.startup_log() : std::filesystem::path();
    auto tail = read_log_tail(path, a.max_bytes.value_or(4096));
    if (!tail) return m.answer->error(tail.error());
    // Log text needs JSON quoting, so it goes through a Value, not ok_json, which takes finished
    // JSON.
    m.answer->ok(json::Value(*tail));
  });
}

}  // namespace tzor::studio
