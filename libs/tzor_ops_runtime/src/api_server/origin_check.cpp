/*
 * Decides whether a request's Origin is served and which access-control-allow-origin value answers
 * it. A lookup normalises the text and compares it with the operator's list and the studio's own
 * origins; on a miss the own origins are rebuilt from configuration, bound ports and network
 * interfaces, and the lookup runs once more. The mutex m_ guards the gathered origins, the bound
 * ports and the time of the last gather. It is never held across a co_await, and the rebuild reads
 * the runtime state before taking it.
 */
#include "api_server/origin_check.hpp"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cstdlib>

#include "tzor/base/text.hpp"
#include "tzor/base/unicode.hpp"

namespace tzor::ops_runtime::api {
namespace {

// A miss within this time of the last gather is refused from the list already held, so a run of
// unknown origins does not walk the interfaces and take the runtime lock for each request.
constexpr auto kRegatherAfter = std::chrono::seconds(1);

// The host (as an origin writes it) and port of a bind text ("0.0.0.0:18080", "[::1]:8787");
// a wildcard host or a port 0 is left out.
void add_bind(std::string_view text, OwnOrigins& own) {
  // The last colon is the split, so the colons inside "[::1]:8787" stay with the host.
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return;
  auto host = text.substr(0, colon);
  auto port_text = text.substr(colon + 1);
  unsigned port = 0;
  // Five digits at most keep the value under 100000, so the sum cannot overflow; "70000" passes
  // here and is dropped by the 65535 limit below.
  bool digits = !port_text.empty() && port_text.size() <= 5;
  for (char c : port_text) {
    digits = digits && c >= '0' && c <= '9';
    if (digits) port = port * 10 + static_cast<unsigned>(c - '0');
  }
  if (digits && port > 0 && port <= 65535) own.ports.push_back(static_cast<std::uint16_t>(port));
  if (!host.empty() && host != "0.0.0.0" && host != "[::]")
    own.hosts.push_back(base::lower_ascii(host));
}

// This machine's interface addresses, as origins write them (link-local IPv6 ones need a zone,
// which no origin carries).
void add_interfaces(OwnOrigins& own) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return;
  for (auto* i = list; i != nullptr; i = i->ifa_next) {
    // getifaddrs lists interfaces without an address too, with a null ifa_addr.
    if (i->ifa_addr == nullptr) continue;
    if (i->ifa_addr->sa_family == AF_INET) {
      const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      boost::asio::ip::address_v4 v4(ntohl(a->sin_addr.s_addr));
      own.hosts.push_back(v4.to_string());
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      const auto* a = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
      boost::asio::ip::address_v6::bytes_type bytes;
      std::copy(std::begin(a->sin6_addr.s6_addr), std::end(a->sin6_addr.s6_addr), bytes.begin());
      boost::asio::ip::address_v6 v6(bytes);
      if (!v6.is_link_local()) own.hosts.push_back("[" + v6.to_string() + "]");
    }
  }
  ::freeifaddrs(list);
}

}  // namespace

std::string normal_origin(std::string_view origin) {
  auto o = base::trim(origin);
  if (!o.empty() && o.back() == '/') o.remove_suffix(1);
  return base::lower_ascii(o);
}

AllowedOrigins allowed_origins_from_text(std::string_view text) {
  AllowedOrigins a;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    auto item = normal_origin(
        text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
    if (item == "*")
      a.any = true;
    else if (!item.empty() && std::find(a.listed.begin(), a.listed.end(), item) == a.listed.end())
      a.listed.push_back(std::move(item));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return a;
}

AllowedOrigins allowed_origins_from_env() {
  const char* v = std::getenv("TZOR_API_ALLOWED_ORIGINS");
  return v ? allowed_origins_from_text(v) : AllowedOrigins{};
}

std::vector<std::string> own_origin_texts(const OwnOrigins& own) {
  std::vector<std::string> out{std::string(kWindowOrigin)};
  auto add = [&](std::string text) {
    if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
  };
  for (const auto& host : own.hosts)
    for (auto port : own.ports) {
      add("http://" + host + ":" + std::to_string(port));
      // Browsers leave the default port out of an http origin, so both spellings must match.
      if (port == 80) add("http://" + host);
    }
  return out;
}

OriginCheck::OriginCheck(HostNames names, AllowedOrigins allowed)
    : names_(std::move(names)), allowed_(std::move(allowed)) {}

void OriginCheck::listening_on(std::uint16_t port) {
  std::lock_guard lk(m_);
  bound_ports_.push_back(port);
  // Without this, a page on the new port could be refused for up to a second after an earlier
  // gather.
  gathered_.reset();  // gathered again at the next origin not found
}

// Compares exactly, so the caller passes text from normal_origin().
bool OriginCheck::known(const std::string& origin) const {
  if (allowed_.any) return true;
  if (std::find(allowed_.listed.begin(), allowed_.listed.end(), origin) != allowed_.listed.end())
    return true;
  std::lock_guard lk(m_);
  return std::find(own_.begin(), own_.end(), origin) != own_.end();
}

boost::asio::awaitable<bool> OriginCheck::allows(std::string_view origin, const AppState& state) {
  const std::string o = normal_origin(origin);
  if (known(o)) co_return true;
  {
    // The lock ends with this block because gather() locks m_ itself, and a std::mutex cannot be
    // locked twice by one thread.
    std::lock_guard lk(m_);
    if (gathered_ && std::chrono::steady_clock::now() - *gathered_ < kRegatherAfter)
      co_return false;
  }
  co_await gather(state);
  co_return known(o);
}

// The origin is echoed trimmed but in its own case, since browsers compare this header exactly. No
// lookup happens here; refusing is the work of allows().
std::string OriginCheck::cors_origin(const std::string* origin) const {
  if (origin == nullptr || allowed_.any) return "*";
  return std::string(base::trim(*origin));
}

boost::asio::awaitable<void> OriginCheck::gather(const AppState& state) {
  OwnOrigins own;
  own.hosts = {"127.0.0.1", "[::1]"};
  for (const auto& n : names_.names) own.hosts.push_back(n);
  // The runtime guard ends with this block, before the interfaces are walked and m_ is taken.
  if (state.runtime) {
    auto g = co_await state.runtime->async_read();
    const auto& c = g->config;
    for (const auto* text :
         {&c.api_bind, &c.api_display_bind, &c.external_api_bind, &c.external_api_display_bind})
      add_bind(*text, own);
    for (const auto* bound : {&g->api_listening, &g->external_api_listening})
      if (*bound) add_bind(**bound, own);
  }
  add_interfaces(own);
  std::lock_guard lk(m_);
  own.ports.insert(own.ports.end(), bound_ports_.begin(), bound_ports_.end());
  // Sorting comes first because unique drops only neighbouring duplicates, and a bound port is
  // often a configured one too.
  std::sort(own.ports.begin(), own.ports.end());
  own.ports.erase(std::unique(own.ports.begin(), own.ports.end()), own.ports.end());
  own_ = own_origin_texts(own);
  gathered_ = std::chrono::steady_clock::now();
}

}  // namespace tzor::ops_runtime::api
