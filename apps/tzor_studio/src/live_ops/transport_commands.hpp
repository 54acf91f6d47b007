#pragma once
// Switching the active transport ("ethernet" or "mock") from the desktop.
#include <expected>
#include <string>

#include "dispatch/dispatcher.hpp"
#include "dispatch/live_command_env.hpp"

namespace tzor::studio {

// "ethernet" or "mock" exactly; else "unknown variant `{word}`, expected `ethernet` or `mock`".
std::expected<ops_runtime::Transport, std::string> parse_transport_word(std::string_view word);
// The word as a JSON value: a string, or an object of one member named by the word whose value
// is null; otherwise the reason it does not read.
std::expected<ops_runtime::Transport, std::string> read_transport_value(const json::Value& v);

template <>
struct ArgCodec<ops_runtime::Transport> {
  static std::expected<ops_runtime::Transport, std::string> read(const json::Value& v) {
    return read_transport_value(v);
  }
};

void register_transport_commands(Dispatcher& dispatcher, const LiveCommandEnv& env);

}  // namespace tzor::studio
