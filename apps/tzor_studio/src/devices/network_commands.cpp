/*
 * Lets a live command change the API host name held in the runtime configuration. The registered
 * handler passes the patch on, the name is reduced to one plain lower-case label, and the answer
 * is a snapshot taken under the same write lock as the change.
 */
#include "devices/network_commands.hpp"

#include <tzor/base/log.hpp>
#include <tzor/base/text.hpp>
#include <tzor/base/unicode.hpp>
#include <tzor/json/typed.hpp>
#include <tzor/ops_runtime/snapshot.hpp>

#include "dispatch/args.hpp"
#include "dispatch/command_records.hpp"

namespace tzor::studio {
namespace {

constexpr const char* kTarget = "tzor_studio::live_ops::commands";

// Compares explicit ranges so the result does not depend on the C locale, and bytes of 0x80 and
// above never match.
bool ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

// Suffixes are stripped before the cuts, so the order shows in the result: "Studio.local" gives
// "studio", but "Studio.local:8080" gives "studio-local".
std::string normalize_local_host(std::string_view text) {
  std::string_view s = base::trim(text);
  if (s.empty()) return {};
  while (s.ends_with(".local")) s.remove_suffix(6);
  while (s.ends_with(".LOCAL")) s.remove_suffix(6);
  if (auto slash = s.find('/'); slash != std::string_view::npos) s = s.substr(0, slash);
  if (auto colon = s.find(':'); colon != std::string_view::npos) s = s.substr(0, colon);
  std::string out;
  for (unsigned char c : s) {
    // A multi-byte UTF-8 character thus yields one "-" from its lead byte: "Café1" becomes
    // "caf-1".
    if ((c & 0xC0) == 0x80) continue;  // the rest of a character already replaced
    out += ascii_alnum(c) ? static_cast<char>(c) : '-';
  }
  const auto first = out.find_first_not_of('-');
  if (first == std::string::npos) return {};
  out = out.substr(first, out.find_last_not_of('-') - first + 1);
  // An overlong name is rejected, not shortened; the length is measured after the dashes are
  // trimmed.
  if (out.size() > 63) return {};
  return base::lower_ascii(out);
}

std::string set_local_network_config(const LocalNetworkConfigPatch& patch,
                                     const LiveOpsState& ops) {
  ops_runtime::RuntimeSnapshot snapshot;
  {
    auto state = ops.runtime->write();
    // An absent name leaves the setting as it is, while one that normalizes to nothing clears it.
    if (patch.api_hostname) {
      std::string name = normalize_local_host(*patch.api_hostname);
      if (name.empty())
        state->config.api_hostname.reset();
      else
        state->config.api_hostname = std::move(name);
    }
    // Copied while the lock is held, so no other writer can slip in between; the JSON is built
    // after the lock is released.
    snapshot = state->snapshot();
    if (snapshot.api_hostname)
      base::log::info(kTarget, "api hostname updated: " + *snapshot.api_hostname);
  }
  return ops_runtime::to_json(snapshot);
}

void register_network_commands(Dispatcher& d, const LiveCommandEnv& env) {
  d.register_live<cmd::SetLocalNetworkConfig>(
      env, [](CommandMessage m, cmd::SetLocalNetworkConfig a, LiveOpsState ops) {
        m.answer->ok_json(set_local_network_config(*a.patch, ops));
      });
}

}  // namespace tzor::studio
