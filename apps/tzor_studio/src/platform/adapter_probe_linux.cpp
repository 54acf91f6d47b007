/*
 * Walks the system's interface address list once, renders each matching entry as its own JSON
 * object and joins the objects at the end. The records hold copies, so the list can be freed
 * before they are joined.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

#include <tzor/json/write.hpp>

#include "platform/adapter_probe.hpp"

namespace tzor::studio {

std::expected<std::string, std::string> probe_adapters_linux() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::unexpected(std::string(std::strerror(errno)));
  std::vector<std::string> records;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // An entry may carry no address at all, so the pointer is tested before the family is read.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    if ((a->ifa_flags & IFF_UP) == 0) continue;
    char host[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    int prefix = 0;
    if (a->ifa_netmask != nullptr)
      prefix = std::popcount(
          ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr));
    std::string rec;
    json::Writer w(rec);
    w.begin_object();
    w.key("interface_name").string(a->ifa_name != nullptr ? a->ifa_name : "");
    w.key("host_ipv4").string(host);
    w.key("prefix_len").u64(static_cast<std::uint64_t>(prefix));
    // IFF_UP is the administrative state and IFF_RUNNING the operational one, so an enabled port
    // with no cable is still listed, with false here.
    w.key("has_carrier").boolean((a->ifa_flags & IFF_RUNNING) != 0);
    w.end_object();
    records.push_back(std::move(rec));
  }
  ::freeifaddrs(list);
  if (records.empty()) return std::string();
  if (records.size() == 1) return records.front();
  std::string out = "[";
  for (std::size_t i = 0; i < records.size(); ++i) out += (i ? "," : "") + records[i];
  return out + "]";
}

}  // namespace tzor::studio
