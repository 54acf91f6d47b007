#pragma once
// invoke_handler: matches a page's command name against the table of 100 commands and runs a
// synchronous body at once or starts an asynchronous one as a task.
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/command.hpp"
#include "dispatch/shared_state.hpp"

namespace tzor::studio {

enum class ArgKind {
  App,
  State,
  Text,
  OptText,
  U16,
  OptU32,
  U64,
  OptU64,
  Json,
  Record,
  OptRecordList
};

struct ArgSpec {
  ArgKind kind;
  std::string_view key;     // empty for App and State
  std::string_view record;  // record type name for Record / OptRecordList
};

enum class CommandKind { Sync, Async };

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  std::vector<ArgSpec> args;  // reading order; synchronous commands only
};

// All 100 commands; names are unique and matched byte for byte.
const std::vector<CommandSpec>& command_table();
const CommandSpec* find_command(std::string_view name);

// The arguments of a synchronous command after the frame has read them all.
class SyncArgs {
 public:
  const json::Value* find(std::string_view key) const;  // nullptr when absent
  std::string text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  std::uint64_t number(std::string_view key) const;
  std::optional<std::uint64_t> opt_number(std::string_view key) const;
  const json::Value& value(std::string_view key) const;
  SidecarState* sidecar() const { return sidecar_; }
  const std::string& window_label() const { return window_label_; }

 private:
  friend class Dispatcher;
  std::map<std::string, json::Value, std::less<>> values_;
  SidecarState* sidecar_ = nullptr;
  std::string window_label_;
};

using SyncBody = std::function<std::expected<json::Value, std::string>(const SyncArgs&)>;
// Answers the JSON text itself, so a record written whole keeps its member order.
using SyncTextBody = std::function<std::expected<std::string, std::string>(const SyncArgs&)>;
using AsyncBody = std::function<void(CommandMessage message)>;
// Starts a task on the asynchronous runtime; nothing waits for it.
using TaskRunner = std::function<void(std::function<void()>)>;

class Dispatcher {
 public:
  explicit Dispatcher(TaskRunner runner, std::shared_ptr<SidecarState> sidecar = nullptr);

  // False when the name is not a command of that kind in the table.
  bool register_sync(std::string_view name, SyncBody body);
  bool register_sync_text(std::string_view name, SyncTextBody body);
  bool register_async(std::string_view name, AsyncBody body);
  // A synchronous command whose body runs on `pool` once the frame has read its arguments, so
  // a body that waits (a child process, a folder walk) never holds the shell's thread.
  bool register_sync_pooled(std::string_view name, SyncTextBody body, TaskRunner pool);
  bool is_registered(std::string_view name) const;

  // Handled: the message's answer has been taken (answered, or owned by a started task).
  // Not handled: the message is left as it was; the shell answers "Command {} not found".
  bool invoke_handler(CommandMessage& message) const;

 private:
  TaskRunner runner_;
  std::shared_ptr<SidecarState> sidecar_;
  std::map<std::string, SyncTextBody, std::less<>> sync_;
  std::map<std::string, AsyncBody, std::less<>> async_;
  std::map<std::string, TaskRunner, std::less<>> pooled_;
};

// "Command {} not found"
std::string command_not_found_text(std::string_view name);

}  // namespace tzor::studio
