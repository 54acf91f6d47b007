/*
 * Finds the computer's adapter on the gateway's direct network and logs network tests. Probe
 * output is parsed as JSON, each entry becomes an AdapterRecord, and the first that fits is
 * returned with the configured gateway address. The cached variant keeps a found adapter in state
 * shared through LiveOpsState, guarded by that cache's mutex.
 */
#include "devices/direct_link.hpp"

#include <mutex>

#include <tzor/json/read.hpp>
#include <tzor/json/write.hpp>
#include <tzor/ops_runtime/activity_logger.hpp>
#include <tzor/ops_runtime/gateway_link.hpp>
#include <tzor/ops_runtime/state.hpp>

#include "logging/central_log_store.hpp"

namespace tzor::studio {
namespace {

// The pointer refers into v and is valid only as long as v is; null covers both a missing key and
// a value that is not text.
const std::string* text_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m != nullptr && m->is_string() ? &m->as_string() : nullptr;
}

}  // namespace

std::optional<AdapterRecord> parse_adapter_record(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  const std::string* name = text_member(value, "interface_name");
  const std::string* host = text_member(value, "host_ipv4");
  const json::Value* prefix = value.find("prefix_len");
  if (name == nullptr || host == nullptr || prefix == nullptr) return std::nullopt;
  // Only an integer written without fraction or exponent reads as Unsigned.
  if (prefix->kind() != json::Kind::Unsigned) return std::nullopt;
  // Copies the texts, so the record outlives the parsed value. Carrier starts as true and only a
  // boolean member overrides it.
  AdapterRecord r{*name, *host, prefix->as_unsigned(), true};
  if (const json::Value* c = value.find("has_carrier"); c != nullptr && c->is_bool())
    r.has_carrier = c->as_bool();
  return r;
}

std::optional<DirectLinkAdapter> choose_direct_link_adapter(std::string_view probe_output,
                                                            const std::string& gateway_ipv4) {
  auto parsed = json::parse(probe_output);
  if (!parsed) return std::nullopt;
  std::vector<json::Value> candidates;
  if (parsed->is_array())
    candidates = parsed->as_array();
  else if (parsed->is_object())
    candidates.push_back(*parsed);
  else
    return std::nullopt;
  // An entry that does not parse is skipped and does not spoil the rest; probe order decides
  // between several matches.
  for (const auto& c : candidates) {
    auto r = parse_adapter_record(c);
    if (!r) continue;
    if (r->has_carrier && r->prefix_len == 24 && r->host_ipv4.size() >= 10 &&
        r->host_ipv4.starts_with("192.168.7.") && r->host_ipv4 != "192.168.7.1")
      return DirectLinkAdapter{r->interface_name, r->host_ipv4, gateway_ipv4};
  }
  return std::nullopt;
}

std::optional<DirectLinkAdapter> detect_direct_link_adapter(const AdapterProbe& probe,
                                                            const std::string& gateway_ipv4) {
  if (!probe) return std::nullopt;
  auto out = probe();
  if (!out) return std::nullopt;
  return choose_direct_link_adapter(*out, gateway_ipv4);
}

std::optional<DirectLinkAdapter> cached_direct_link_adapter(const LiveOpsState& ops) {
  const std::string& gateway = ops.gateway_send.direct_gateway_ipv4;
  return cached_direct_link_adapter(
      ops, [&gateway] { return detect_direct_link_adapter(probe_adapters_linux, gateway); },
      std::chrono::steady_clock::now);
}

std::optional<DirectLinkAdapter> cached_direct_link_adapter(
    const LiveOpsState& ops, const DirectLinkDetector& detect,
    const std::function<std::chrono::steady_clock::time_point()>& now) {
  auto& cache = *ops.direct_link_cache;
  // Taken before the lock, so a caller that waited may hold a time earlier than the entry's. The
  // age is then negative and is clamped to 0, which counts as fresh.
  const auto t = now();
  std::lock_guard lk(cache.lock);
  if (cache.entry) {
    // Whole seconds, rounded down: 4.9 s gives 4 and is served from the cache, 5.0 s gives 5 and
    // detects again.
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(t - cache.entry->first);
    if (std::max<std::int64_t>(0, age.count()) <= 4) return cache.entry->second;
  }
  auto found = detect ? detect() : std::nullopt;
  if (found)
    cache.entry = std::make_pair(t, *found);
  else
    cache.entry.reset();
  return found;
}

std::string to_json(const DirectLinkAdapter& a) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("interface_name").string(a.interface_name);
  w.key("host_ipv4").string(a.host_ipv4);
  w.key("gateway_ipv4").string(a.gateway_ipv4);
  w.end_object();
  return out;
}

// The two records are independent: without a logger the details line is still written, and the
// line's result is deliberately dropped.
void log_network_test(std::string_view kind, const std::string& target,
                      const json::Value& details) {
  if (auto logger = ops_runtime::FileActivityLogger::new_arc())
    logger->record(
        {ops_runtime::activity::GatewayCmd{target, std::string(kind), ops_runtime::now_ms()}});
  if (!details.is_object() || details.as_object().empty()) return;
  if (auto store = log_store())
    (void)write_log_line(*store, ops_runtime::LogCategory::Activity, details);
}

}  // namespace tzor::studio
