#pragma once
// The addresses the studio advertises for its API binds: a wildcard or direct-link bind is
// replaced by a private LAN address of this machine away from the gateway subnet 192.168.7.0/24,
// else by loopback. Also the host name offered to outside applications.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <tzor/base/process.hpp>
#include <tzor/json/typed.hpp>

namespace tzor::studio {

struct IpAddrInfoRecord {
  std::optional<std::string> family;
  std::optional<std::string> local;
  static const json::Doc<IpAddrInfoRecord>& json_doc();
};

struct IpAddrInterfaceRecord {
  std::optional<std::string> ifname;
  std::optional<std::vector<IpAddrInfoRecord>> addr_info;
  static const json::Doc<IpAddrInterfaceRecord>& json_doc();
};

// The output of `ip -j -4 addr show up`, read lossily; any fault discards the whole list.
std::expected<std::vector<IpAddrInterfaceRecord>, std::string> read_ip_addr_output(
    std::string_view out);

struct Candidate {
  std::string ifname;
  std::string address;
  friend bool operator==(const Candidate&, const Candidate&) = default;
};

// "inet" addresses not starting with "127.", in printed order.
std::vector<Candidate> ip_addr_candidates(const std::vector<IpAddrInterfaceRecord>& records);
// The word after "dev" on the first "default " line of `ip route show default`.
std::optional<std::string> default_interface(std::string_view route_output);

// The decision: the bind unchanged unless its host is 0.0.0.0, :: or 192.168.7.*; then a
// private IPv4 candidate on the default interface, on any interface, any candidate outside the
// gateway subnet, else "127.0.0.1:" + port.
std::string choose_display_bind(const std::string& bind, const std::vector<Candidate>& candidates,
                                const std::optional<std::string>& default_ifname);

// What the resolution runs, replaceable in tests.
struct NetworkProbe {
  // Runs a program with a time limit (the `ip` and `hostname` runs). The bootstrap calls it
  // from several threads at once.
  std::function<std::expected<base::ProgramResult, std::string>(const std::vector<std::string>&,
                                                                std::chrono::milliseconds)>
      run = base::run_program;
  // The outgoing-interface probe target; nothing is ever sent to it.
  std::string probe_target = "8.8.8.8:80";
};

// TZOR_DISPLAY_PROBE_TARGET when set.
NetworkProbe network_probe_from_env();

std::string resolve_display_bind(const std::string& bind, const NetworkProbe& probe);

// `hostname`'s trimmed output when it exits 0 with valid, non-blank UTF-8.
std::optional<std::string> system_host_name(const NetworkProbe& probe);

}  // namespace tzor::studio
