/*
 * Reads a transport from JSON and switches the runtime to it. The handler applies the change under
 * the state's write lock, takes the resulting control state as text, releases the lock, then emits
 * the update events and answers with the transport's word. A refused change answers its error and
 * emits nothing.
 */
#include "live_ops/transport_commands.hpp"

#include <tzor/json/write.hpp>

#include "dispatch/args.hpp"
#include "dispatch/command_records.hpp"

namespace tzor::studio {

std::expected<ops_runtime::Transport, std::string> parse_transport_word(std::string_view word) {
  if (word == "ethernet") return ops_runtime::Transport::Ethernet;
  if (word == "mock") return ops_runtime::Transport::Mock;
  return std::unexpected("unknown variant `" + std::string(word) +
                         "`, expected `ethernet` or `mock`");
}

std::expected<ops_runtime::Transport, std::string> read_transport_value(const json::Value& v) {
  if (v.is_string()) return parse_transport_word(v.as_string());
  if (!v.is_object()) return std::unexpected(invalid_type_reason(v, "string or map"));
  // Must come before begin() is dereferenced below: an empty object has no first member.
  if (v.as_object().size() != 1)
    return std::unexpected(invalid_value_reason(v, "map with a single key"));
  // {"mock":null} gives word "mock" and a null value, so it reads as Mock. The value is checked
  // first: {"foo":1} is reported for its value, not for the unknown word.
  const auto& [word, value] = *v.as_object().begin();
  if (!value.is_null()) return std::unexpected(invalid_type_reason(value, "unit"));
  return parse_transport_word(word);
}

void register_transport_commands(Dispatcher& d, const LiveCommandEnv& env) {
  d.register_live<cmd::SetActiveTransport>(
      env, [env](CommandMessage m, cmd::SetActiveTransport a, LiveOpsState ops) {
        // Filled under the lock so that the emitted control state belongs to this change and not
        // to a later one.
        std::string control;
        {
          auto state = ops.runtime->write();
          auto r = ops_runtime::apply_transport_change_locked(*state, *a.transport, a.drain_other,
                                                              cmd::SetActiveTransport::kName);
          if (!r) return m.answer->error(r.error());
          control = ops_runtime::to_json(state->ingress_control);
        }
        std::string word_json;
        json::append_escaped(word_json, ops_runtime::to_text(*a.transport));
        // Without a sink the switch still stands and is still answered.
        if (base::EventSink* sink = env.events ? env.events() : nullptr) {
          (void)sink->emit("devices/updated", "null");
          (void)sink->emit("gateways/updated", "null");
          (void)sink->emit("ingress/control-state", control);
          (void)sink->emit("score/updated", "null");
          (void)sink->emit("transport/active", word_json);
        }
        m.answer->ok_json(word_json);
      });
}

}  // namespace tzor::studio
