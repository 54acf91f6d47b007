#include "dispatch/dispatcher.hpp"

#include <fmt/format.h>

namespace tzor::studio {

std::string command_not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

std::string state_missing_text(std::string_view command) {
  return invalid_args_text("state", command, "state SidecarState is not registered");
}

Dispatcher::Dispatcher(TaskRunner runner, std::shared_ptr<SidecarState> sidecar)
    : runner_(std::move(runner)), sidecar_(std::move(sidecar)) {}

bool Dispatcher::add_sync(std::string_view name, std::type_index args, SyncEntry entry,
                          TaskRunner pool) {
  const auto* spec = find_command(name);
  if (spec == nullptr || spec->kind != CommandKind::Sync || spec->args_type != args) {
    refused_.emplace_back(name);
    return false;
  }
  ++registrations_[std::string(name)];
  sync_[std::string(name)] = std::move(entry);
  if (pool) pooled_[std::string(name)] = std::move(pool);
  return true;
}

bool Dispatcher::add_async(std::string_view name, std::type_index args, AsyncEntry entry) {
  const auto* spec = find_command(name);
  if (spec == nullptr || spec->kind != CommandKind::Async || spec->args_type != args) {
    refused_.emplace_back(name);
    return false;
  }
  ++registrations_[std::string(name)];
  async_[std::string(name)] = std::move(entry);
  return true;
}

bool Dispatcher::is_registered(std::string_view name) const {
  return sync_.contains(name) || async_.contains(name);
}

int Dispatcher::registrations(std::string_view name) const {
  auto it = registrations_.find(name);
  return it == registrations_.end() ? 0 : it->second;
}

bool Dispatcher::invoke_handler(CommandMessage& message) const {
  const CommandSpec* spec = find_command(message.name);
  if (spec == nullptr) return false;

  if (spec->kind == CommandKind::Async) {
    auto it = async_.find(message.name);
    if (it == async_.end()) return false;
    // The task owns the whole message; arguments are read there, not on this thread.
    auto owned = std::make_shared<CommandMessage>(std::move(message));
    message.answer.reset();
    AsyncEntry body = it->second;
    runner_(
        [owned, body, sidecar = sidecar_]() mutable { body(std::move(*owned), sidecar.get()); });
    return true;
  }

  auto it = sync_.find(message.name);
  if (it == sync_.end()) return false;
  auto answer = std::shared_ptr<Answer>(std::move(message.answer));
  auto job = it->second(message, sidecar_.get());
  if (!job) {
    if (answer) answer->error(std::move(job.error()));
    return true;
  }
  auto run = [job = std::move(*job), answer, sidecar = sidecar_] {
    auto result = job();
    if (!answer) return;
    if (result)
      answer->ok_json(std::move(*result));
    else
      answer->error(std::move(result.error()));
  };
  if (auto pool = pooled_.find(message.name); pool != pooled_.end()) {
    pool->second(std::move(run));
    return true;
  }
  run();
  return true;
}

}  // namespace tzor::studio
