/*
 * Works out which address of this machine to show in place of a wildcard or gateway-subnet bind,
 * and reads the host name. resolve_display_bind gathers the facts: a local address found through a
 * UDP socket, and the output of two `ip` runs. These become a list of candidates and the name of a
 * default interface, from which choose_display_bind picks without touching the system. If either
 * run fails, the socket's address is the only possible candidate.
 */
#include "live_ops/network_identity.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <future>

#include <boost/asio/ip/address.hpp>

#include <tzor/base/unicode.hpp>

namespace tzor::studio {
namespace {

using namespace std::chrono_literals;
// Applies to each program run separately; the two `ip` runs may overlap, so their waits need not
// add up.
constexpr auto kProgramLimit = 5s;

// A plain text test, so it can also be asked of a bind host that is a name and not an address.
bool in_gateway_subnet(std::string_view a) {
  return a.starts_with("192.168.7.");
}

// A dotted IPv4 text in 10/8, 172.16/12 or 192.168/16.
bool private_ipv4(std::string_view a) {
  in_addr v{};
  if (::inet_pton(AF_INET, std::string(a).c_str(), &v) != 1) return false;
  const std::uint32_t h = ntohl(v.s_addr);
  const unsigned o1 = h >> 24, o2 = (h >> 16) & 0xFF;
  return o1 == 10 || (o1 == 172 && o2 >= 16 && o2 <= 31) || (o1 == 192 && o2 == 168);
}

bool usable(std::string_view a) {
  return !in_gateway_subnet(a) && private_ipv4(a);
}

struct HostPort {
  std::string host;
  std::uint16_t port;
};

// Digits only. The limit of five characters keeps the sum at 99999 or less, so it cannot overflow
// before the range check; "65535" is read, "65536" is refused, and "00080" gives 80.
std::optional<std::uint16_t> read_u16(std::string_view s, bool allow_plus) {
  if (allow_plus && !s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.size() > 5) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

// Splits at the last colon, since an IPv6 host contains colons itself: "[::]:8080" gives host "::"
// and port 8080. Text without a colon or a readable port gives nothing.
std::optional<HostPort> split_bind(std::string_view bind) {
  const auto colon = bind.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = bind.substr(0, colon);
  const std::string_view port_text = bind.substr(colon + 1);
  // As an IP socket address first: the host in its standard form.
  std::string_view ip = host;
  const bool bracketed = ip.size() >= 2 && ip.front() == '[' && ip.back() == ']';
  if (bracketed) ip = ip.substr(1, ip.size() - 2);
  boost::system::error_code ec;
  const auto addr = boost::asio::ip::make_address(std::string(ip), ec);
  // Brackets must enclose IPv6, and a bare host must be IPv4. Anything else falls through to the
  // looser reading below.
  if (!ec && (bracketed ? addr.is_v6() : addr.is_v4())) {
    if (auto port = read_u16(port_text, false)) return HostPort{addr.to_string(), *port};
  }
  // The looser reading takes host names and a plus sign before the port, so "localhost:+8080"
  // gives "localhost" and 8080. The host is not checked further.
  auto port = read_u16(port_text, true);
  if (!port) return std::nullopt;
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  return HostPort{std::string(host), *port};
}

// The local address the system would use towards the target; nothing is sent.
std::optional<std::string> probe_local_address(const std::string& target) {
  // The target must be a dotted IPv4 address with a port; a host name is not looked up and gives
  // nothing.
  const auto colon = target.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  auto port = read_u16(std::string_view(target).substr(colon + 1), false);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  if (!port || ::inet_pton(AF_INET, target.substr(0, colon).c_str(), &to.sin_addr) != 1)
    return std::nullopt;
  to.sin_port = htons(*port);
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  sockaddr_in local{};
  socklen_t len = sizeof local;
  char text[INET_ADDRSTRLEN] = {};
  // Connecting a datagram socket only fixes its peer and makes the system choose a route, after
  // which getsockname reports the chosen source address. The order matters: before the connect,
  // the local address is still the wildcard. Any failing step leaves `out` empty, and the socket
  // is closed either way.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
      ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) != nullptr)
    out = text;
  ::close(fd);
  return out;
}

// A program that could not start, ran out of time or exited non-zero counts as failed, whatever it
// printed.
bool ran_ok(const std::expected<base::ProgramResult, std::string>& r) {
  return r && !r->timed_out && r->exit_code == 0;
}

}  // namespace

const json::Doc<IpAddrInfoRecord>& IpAddrInfoRecord::json_doc() {
  using T = IpAddrInfoRecord;
  static const json::Doc<T> d("IpAddrInfoRecord", {
                                                      json::field<&T::family>("family"),
                                                      json::field<&T::local>("local"),
                                                  });
  return d;
}

const json::Doc<IpAddrInterfaceRecord>& IpAddrInterfaceRecord::json_doc() {
  using T = IpAddrInterfaceRecord;
  static const json::Doc<T> d("IpAddrInterfaceRecord", {
                                                           json::field<&T::ifname>("ifname"),
                                                           json::field<&T::addr_info>("addr_info"),
                                                       });
  return d;
}

std::expected<std::vector<IpAddrInterfaceRecord>, std::string> read_ip_addr_output(
    std::string_view out) {
  auto r = json::read<std::vector<IpAddrInterfaceRecord>>(base::lossy_utf8(out));
  if (!r) return std::unexpected(r.error().text());
  return std::move(*r);
}

std::vector<Candidate> ip_addr_candidates(const std::vector<IpAddrInterfaceRecord>& records) {
  std::vector<Candidate> out;
  for (const auto& i : records) {
    if (!i.addr_info) continue;
    for (const auto& a : *i.addr_info)
      if (a.family == "inet" && a.local && !a.local->starts_with("127."))
        out.push_back({i.ifname.value_or(""), *a.local});
  }
  return out;
}

std::optional<std::string> default_interface(std::string_view route_output) {
  std::size_t start = 0;
  while (start <= route_output.size()) {
    auto end = route_output.find('\n', start);
    if (end == std::string_view::npos) end = route_output.size();
    std::string_view line = route_output.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = base::trim_start(line);
    if (line.starts_with("default ")) {
      const auto words = base::split_white_space(line);
      for (std::size_t i = 0; i + 1 < words.size(); ++i)
        if (words[i] == "dev") return std::string(words[i + 1]);
    }
    if (end == route_output.size()) break;
    start = end + 1;
  }
  return std::nullopt;
}

std::string choose_display_bind(const std::string& bind, const std::vector<Candidate>& candidates,
                                const std::optional<std::string>& default_ifname) {
  auto hp = split_bind(bind);
  // A bind that cannot be split is returned as it came, not treated as an error.
  if (!hp) return bind;
  if (hp->host != "0.0.0.0" && hp->host != "::" && !in_gateway_subnet(hp->host)) return bind;
  const std::string port = std::to_string(hp->port);
  if (default_ifname)
    for (const auto& c : candidates)
      if (c.ifname == *default_ifname && usable(c.address)) return c.address + ":" + port;
  for (const auto& c : candidates)
    if (usable(c.address)) return c.address + ":" + port;
  // Private addresses were tried above, so what matches here is a candidate outside the private
  // ranges.
  for (const auto& c : candidates)
    if (!in_gateway_subnet(c.address)) return c.address + ":" + port;
  return "127.0.0.1:" + port;
}

NetworkProbe network_probe_from_env() {
  NetworkProbe p;
  if (const char* t = std::getenv("TZOR_DISPLAY_PROBE_TARGET"); t != nullptr && *t != '\0')
    p.probe_target = t;
  return p;
}

std::string resolve_display_bind(const std::string& bind, const NetworkProbe& probe) {
  std::optional<Candidate> probed;
  if (auto local = probe_local_address(probe.probe_target); local && usable(*local))
    probed = Candidate{"default-route", *local};
  // The two reads are independent: they run at once (on this thread when no other is had).
  auto route_run = std::async(std::launch::async | std::launch::deferred, [&probe] {
    return probe.run({"ip", "route", "show", "default"}, kProgramLimit);
  });
  const auto addrs = probe.run({"ip", "-j", "-4", "addr", "show", "up"}, kProgramLimit);
  // Waits for the route run, or performs it here if it was deferred. The task refers to `probe`,
  // so it has to finish before this function returns.
  const auto route = route_run.get();
  std::vector<Candidate> candidates;
  std::optional<std::string> ifname;
  // Both outputs are needed, as the interface name is only useful together with the address list.
  // If the list cannot be read, it stays empty and a wildcard bind ends up at loopback.
  if (ran_ok(addrs) && ran_ok(route)) {
    if (auto records = read_ip_addr_output(addrs->out)) candidates = ip_addr_candidates(*records);
    ifname = default_interface(route->out);
  } else {
    // The probed candidate carries the same made-up interface name as `ifname`, so the first pass
    // of choose_display_bind finds it.
    if (probed) candidates.push_back(*probed);
    ifname = "default-route";
  }
  return choose_display_bind(bind, candidates, ifname);
}

std::optional<std::string> system_host_name(const NetworkProbe& probe) {
  auto r = probe.run({"hostname"}, kProgramLimit);
  if (!ran_ok(r) || !base::is_valid_utf8(r->out)) return std::nullopt;
  const auto name = base::trim(r->out);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

}  // namespace tzor::studio
