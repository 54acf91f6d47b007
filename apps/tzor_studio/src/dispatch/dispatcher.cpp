#include "dispatch/dispatcher.hpp"

#include <fmt/format.h>

#include <tzor/json/write.hpp>

#include "dispatch/args.hpp"

namespace tzor::studio {

std::string command_not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

const json::Value* SyncArgs::find(std::string_view key) const {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : &it->second;
}

std::string SyncArgs::text(std::string_view key) const {
  const auto* v = find(key);
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

std::optional<std::string> SyncArgs::opt_text(std::string_view key) const {
  const auto* v = find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

std::uint64_t SyncArgs::number(std::string_view key) const {
  const auto* v = find(key);
  return v != nullptr && v->kind() == json::Kind::Unsigned ? v->as_unsigned() : 0;
}

std::optional<std::uint64_t> SyncArgs::opt_number(std::string_view key) const {
  const auto* v = find(key);
  if (v == nullptr || v->kind() != json::Kind::Unsigned) return std::nullopt;
  return v->as_unsigned();
}

const json::Value& SyncArgs::value(std::string_view key) const {
  static const json::Value kNull;
  const auto* v = find(key);
  return v != nullptr ? *v : kNull;
}

Dispatcher::Dispatcher(TaskRunner runner, std::shared_ptr<SidecarState> sidecar)
    : runner_(std::move(runner)), sidecar_(std::move(sidecar)) {}

bool Dispatcher::register_sync(std::string_view name, SyncBody body) {
  const auto* spec = find_command(name);
  if (spec == nullptr || spec->kind != CommandKind::Sync) return false;
  sync_[std::string(name)] =
      [body = std::move(body)](const SyncArgs& a) -> std::expected<std::string, std::string> {
    auto r = body(a);
    if (!r) return std::unexpected(std::move(r.error()));
    return json::to_string(*r);
  };
  return true;
}

bool Dispatcher::register_sync_text(std::string_view name, SyncTextBody body) {
  const auto* spec = find_command(name);
  if (spec == nullptr || spec->kind != CommandKind::Sync) return false;
  sync_[std::string(name)] = std::move(body);
  return true;
}

bool Dispatcher::register_sync_pooled(std::string_view name, SyncTextBody body, TaskRunner pool) {
  if (!register_sync_text(name, std::move(body))) return false;
  pooled_[std::string(name)] = std::move(pool);
  return true;
}

bool Dispatcher::register_async(std::string_view name, AsyncBody body) {
  const auto* spec = find_command(name);
  if (spec == nullptr || spec->kind != CommandKind::Async) return false;
  async_[std::string(name)] = std::move(body);
  return true;
}

bool Dispatcher::is_registered(std::string_view name) const {
  return sync_.contains(name) || async_.contains(name);
}

namespace {

// Reads one argument into `out`; the full argument error text on failure.
std::expected<void, std::string> read_arg(const ArgReader& r, const ArgSpec& a,
                                          std::map<std::string, json::Value, std::less<>>& out) {
  auto put = [&](auto&& result) -> std::expected<void, std::string> {
    if (!result) return std::unexpected(result.error());
    if constexpr (requires { result->has_value(); }) {
      if (result->has_value()) out[std::string(a.key)] = json::Value(**result);
    } else {
      out[std::string(a.key)] = json::Value(*result);
    }
    return {};
  };
  switch (a.kind) {
    case ArgKind::App:
    case ArgKind::State:
      return {};
    case ArgKind::Text:
      return put(r.text(a.key));
    case ArgKind::OptText:
      return put(r.opt_text(a.key));
    case ArgKind::U16:
      return put(r.u16(a.key));
    case ArgKind::OptU32:
      return put(r.opt_u32(a.key));
    case ArgKind::U64:
      return put(r.u64(a.key));
    case ArgKind::OptU64:
      return put(r.opt_u64(a.key));
    case ArgKind::Json:
      return put(r.value(a.key));
    case ArgKind::Record: {
      static constexpr std::string_view kNoFields[] = {""};
      return put(r.record(a.key, a.record, std::span(kNoFields, 0)));
    }
    case ArgKind::OptRecordList: {
      static constexpr std::string_view kFilterFields[] = {"name", "extensions"};
      std::span<const std::string_view> fields;
      if (a.record == "DialogFilterInput") fields = kFilterFields;
      auto list = r.opt_record_list(a.key, a.record, fields);
      if (!list) return std::unexpected(list.error());
      if (!list->is_null()) out[std::string(a.key)] = std::move(*list);
      return {};
    }
  }
  return {};
}

}  // namespace

bool Dispatcher::invoke_handler(CommandMessage& message) const {
  const CommandSpec* spec = find_command(message.name);
  if (spec == nullptr) return false;

  if (spec->kind == CommandKind::Async) {
    auto it = async_.find(message.name);
    if (it == async_.end()) return false;
    // The task owns the whole message; arguments are read there, not on this thread.
    auto owned = std::make_shared<CommandMessage>(std::move(message));
    message.answer.reset();
    AsyncBody body = it->second;
    runner_([owned, body]() mutable { body(std::move(*owned)); });
    return true;
  }

  auto it = sync_.find(message.name);
  if (it == sync_.end()) return false;
  auto answer = std::move(message.answer);
  SyncArgs args;
  args.window_label_ = message.window_label;
  ArgReader reader(message);
  for (const ArgSpec& a : spec->args) {
    if (a.kind == ArgKind::State) {
      if (!sidecar_) {
        if (answer)
          answer->error(
              invalid_args_text("state", message.name, "state SidecarState is not registered"));
        return true;
      }
      args.sidecar_ = sidecar_.get();
      continue;
    }
    if (auto ok = read_arg(reader, a, args.values_); !ok) {
      if (answer) answer->error(ok.error());
      return true;
    }
  }
  if (auto pool = pooled_.find(message.name); pool != pooled_.end()) {
    auto job = [body = it->second, args = std::make_shared<SyncArgs>(std::move(args)),
                answer = std::shared_ptr<Answer>(std::move(answer))] {
      auto result = body(*args);
      if (!answer) return;
      if (result)
        answer->ok_json(std::move(*result));
      else
        answer->error(result.error());
    };
    pool->second(std::move(job));
    return true;
  }
  auto result = it->second(args);
  if (answer) {
    if (result)
      answer->ok_json(std::move(*result));
    else
      answer->error(result.error());
  }
  return true;
}

}  // namespace tzor::studio
