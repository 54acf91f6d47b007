#pragma once
// invoke_handler: matches a page's command name against the table of 100 commands, reads the
// command's arguments into its record (dispatch/command_args.hpp) and runs a synchronous body at
// once or starts an asynchronous one as a task.
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <vector>

#include <tzor/json/write.hpp>

#include "dispatch/answer_on_pool.hpp"
#include "dispatch/command.hpp"
#include "dispatch/command_args.hpp"
#include "dispatch/live_command_env.hpp"
#include "dispatch/shared_state.hpp"

namespace tzor::studio {

enum class CommandKind { Sync, Async };

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  std::type_index args_type;  // the record its arguments are read into
  std::vector<ArgSpec> args;  // in reading order
};

// All 100 commands, built from their argument records (dispatch/command_records.hpp); names are
// unique and matched byte for byte.
const std::vector<CommandSpec>& command_table();
const CommandSpec* find_command(std::string_view name);

// Starts a task on the asynchronous runtime; nothing waits for it.
using TaskRunner = std::function<void(std::function<void()>)>;

// A record of no arguments: its body takes the message alone.
template <class Args>
inline constexpr bool kWithoutArgs = std::is_base_of_v<NoArgs, Args>;

class Dispatcher {
 public:
  explicit Dispatcher(TaskRunner runner, std::shared_ptr<SidecarState> sidecar = nullptr);

  // Each takes the command's record, which names the command, and is false when the record is
  // not the table's record of a command of that kind. A synchronous body takes `const Args&`
  // and answers a json::Value (a text body: the JSON text itself, so a record written whole
  // keeps its member order) or the error text; an asynchronous one takes the message and,
  // unless the record has no arguments, the record.
  template <class Args, class Body>
  bool register_sync(Body body) {
    return add_sync(Args::kName, typeid(Args), sync_body<Args, false>(std::move(body)), {});
  }
  template <class Args, class Body>
  bool register_sync_text(Body body) {
    return add_sync(Args::kName, typeid(Args), sync_body<Args, true>(std::move(body)), {});
  }
  // A synchronous command whose body runs on `pool` once the frame has read its arguments, so
  // a body that waits (a child process, a folder walk) never holds the shell's thread.
  template <class Args, class Body>
  bool register_sync_pooled(Body body, TaskRunner pool) {
    return add_sync(Args::kName, typeid(Args), sync_body<Args, true>(std::move(body)),
                    std::move(pool));
  }
  template <class Args, class Body>
  bool register_async(Body body) {
    return add_async(Args::kName, typeid(Args), async_body<Args>(std::move(body)));
  }
  // An asynchronous command whose body takes the registered live-ops state after its record
  // (or after the message alone without arguments): the frame refuses a missing state with the
  // one argument error every such command answers, so no body fetches the state itself.
  template <class Args, class Body>
  bool register_live(const LiveCommandEnv& env, Body body) {
    return register_async<Args>(live_body<Args>(env.state, std::move(body)));
  }
  // An asynchronous command whose body is a coroutine on the command pool, answered with the
  // JSON text or error text it ends with; a program without a pool answers
  // pool_missing_text(name). The body takes the message's record, or nothing without arguments.
  template <class Args, class Body>
  bool register_pooled(boost::asio::any_io_executor pool, Body body) {
    if constexpr (kWithoutArgs<Args>) {
      return register_async<Args>(
          [pool, body = std::move(body)](CommandMessage m) { answer_on_pool(pool, m, body()); });
    } else {
      return register_async<Args>([pool, body = std::move(body)](CommandMessage m, Args a) {
        answer_on_pool(pool, m, body(std::move(a)));
      });
    }
  }
  // Both: the state is refused first, then a missing pool; the coroutine takes the record
  // (unless it has no arguments) and the state.
  template <class Args, class Body>
  bool register_live_pooled(const LiveCommandEnv& env, Body body) {
    if constexpr (kWithoutArgs<Args>) {
      return register_live<Args>(
          env, [pool = env.pool, body = std::move(body)](CommandMessage m, LiveOpsState ops) {
            answer_on_pool(pool, m, body(std::move(ops)));
          });
    } else {
      return register_live<Args>(env, [pool = env.pool, body = std::move(body)](
                                          CommandMessage m, Args a, LiveOpsState ops) {
        answer_on_pool(pool, m, body(std::move(a), std::move(ops)));
      });
    }
  }
  bool is_registered(std::string_view name) const;
  // How often a body was registered under `name` with the command's own kind and record, and
  // the names whose registration was refused, so the program's whole table can be checked.
  int registrations(std::string_view name) const;
  const std::vector<std::string>& refused() const { return refused_; }

  // Handled: the message's answer has been taken (answered, or owned by a started task).
  // Not handled: the message is left as it was; the shell answers "Command {} not found".
  bool invoke_handler(CommandMessage& message) const;

 private:
  using Result = std::expected<std::string, std::string>;
  // Reads the arguments; the body to run with them, or the argument error text.
  using SyncEntry = std::function<std::expected<std::function<Result()>, std::string>(
      const CommandMessage&, SidecarState*)>;
  using AsyncEntry = std::function<void(CommandMessage, SidecarState*)>;

  template <class Args, bool Text, class Body>
  static SyncEntry sync_body(Body body) {
    return [body = std::move(body)](
               const CommandMessage& m,
               SidecarState* sidecar) -> std::expected<std::function<Result()>, std::string> {
      auto args = read_args<Args>(m, sidecar);
      if (!args) return std::unexpected(std::move(args.error()));
      return std::function<Result()>([body, args = std::move(*args)]() -> Result {
        if constexpr (Text) {
          return body(args);
        } else {
          auto r = body(args);
          if (!r) return std::unexpected(std::move(r.error()));
          return json::to_string(*r);
        }
      });
    };
  }

  template <class Args, class Body>
  static AsyncEntry async_body(Body body) {
    return [body = std::move(body)](CommandMessage m, SidecarState* sidecar) {
      if constexpr (kWithoutArgs<Args> && std::is_invocable_v<Body&, CommandMessage>) {
        body(std::move(m));
      } else {
        auto args = read_args<Args>(m, sidecar);
        // The frame's one answer for every refused argument of an asynchronous command.
        if (!args) return m.answer->error(std::move(args.error()));
        body(std::move(m), std::move(*args));
      }
    };
  }

  template <class Args, class Body>
  static auto live_body(std::function<std::optional<LiveOpsState>()> state, Body body) {
    if constexpr (kWithoutArgs<Args>) {
      return [state = std::move(state), body = std::move(body)](CommandMessage m) {
        auto ops = state ? state() : std::nullopt;
        if (!ops) return m.answer->error(live_state_missing_text(m.name));
        body(std::move(m), std::move(*ops));
      };
    } else {
      return [state = std::move(state), body = std::move(body)](CommandMessage m, Args a) {
        auto ops = state ? state() : std::nullopt;
        if (!ops) return m.answer->error(live_state_missing_text(m.name));
        body(std::move(m), std::move(a), std::move(*ops));
      };
    }
  }

  bool add_sync(std::string_view name, std::type_index args, SyncEntry entry, TaskRunner pool);
  bool add_async(std::string_view name, std::type_index args, AsyncEntry entry);

  TaskRunner runner_;
  std::shared_ptr<SidecarState> sidecar_;
  std::map<std::string, SyncEntry, std::less<>> sync_;
  std::map<std::string, AsyncEntry, std::less<>> async_;
  std::map<std::string, TaskRunner, std::less<>> pooled_;
  std::map<std::string, int, std::less<>> registrations_;
  std::vector<std::string> refused_;
};

// "Command {} not found"
std::string command_not_found_text(std::string_view name);

}  // namespace tzor::studio
