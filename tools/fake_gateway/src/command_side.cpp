/*
 * Runs a scripted command endpoint on a loopback UDP port picked by the system. One worker thread
 * takes each datagram, tries to decode it as a single-device command, passes the record to the
 * scenario, stores it and then sends the scenario's replies to the sender. The stored lines are
 * shared with the reading methods under m_, and cv_ wakes callers that wait for a count. The
 * socket is bound and its port read before the thread starts.
 */
#include "tzor/fake_gateway/command_side.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tzor/json/value.hpp"
#include "tzor/json/write.hpp"

#include "loopback_udp.hpp"

namespace tzor::fake_gateway {

namespace {

using detail::steady_now_ns;

// Upper case only: 'F' gives 15, while 'f' gives -1 and makes the decoder refuse the line.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Spacing is exact and the id is decimal: "GWCORE1 SEND SINGLE 7 0 5253" gives id 7 and payload
// "RS". Nothing after " 0 " gives an empty payload, not a refusal.
std::optional<SingleCommand> decode_single_command(std::string_view line) {
  constexpr std::string_view kPrefix = "GWCORE1 SEND SINGLE ";
  if (!line.starts_with(kPrefix)) return std::nullopt;
  line.remove_prefix(kPrefix.size());
  auto sp = line.find(' ');
  if (sp == std::string_view::npos || sp == 0) return std::nullopt;
  std::uint32_t id = 0;
  for (char c : line.substr(0, sp)) {
    if (c < '0' || c > '9') return std::nullopt;
    id = id * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit keeps id at 65535 or less before the next multiplication, so a
    // long run of digits cannot wrap.
    if (id > 65535) return std::nullopt;
  }
  line.remove_prefix(sp);
  if (!line.starts_with(" 0 ")) return std::nullopt;
  line.remove_prefix(3);
  if (line.size() % 2 != 0) return std::nullopt;
  SingleCommand cmd{static_cast<std::uint16_t>(id), {}};
  for (std::size_t i = 0; i < line.size(); i += 2) {
    int hi = hex_value(line[i]), lo = hex_value(line[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    cmd.payload.push_back(static_cast<char>(hi * 16 + lo));
  }
  return cmd;
}

std::string encode_command_status(const CommandStatusReply& r) {
  json::Value doc = json::Value::object({{"kind", json::Value("gateway_core_command_status")}});
  if (r.request_id) doc["request_id"] = json::Value(static_cast<unsigned long long>(*r.request_id));
  if (r.target_device_id)
    doc["target_device_id"] = json::Value(static_cast<long long>(*r.target_device_id));
  if (!r.status.empty()) doc["status"] = json::Value(r.status);
  if (!r.phase.empty()) doc["phase"] = json::Value(r.phase);
  if (!r.result.empty()) doc["result"] = json::Value(r.result);
  if (!r.message.empty()) doc["message"] = json::Value(r.message);
  std::string text = json::to_string(doc);
  // The pad member costs 9 bytes besides its text in compact JSON: a 60-byte text padded to 100
  // gets 31 x's. The test also keeps the unsigned subtraction from wrapping.
  if (r.pad_to_bytes > text.size() + 10) {
    doc["pad"] = json::Value(std::string(r.pad_to_bytes - text.size() - 9, 'x'));
    text = json::to_string(doc);
  }
  return text;
}

CommandGateway::CommandGateway(Scenario scenario) : scenario_(std::move(scenario)) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { run(); });
}

CommandGateway::~CommandGateway() {
  // The thread uses fd_ until it is joined, so the close comes last.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

void CommandGateway::run() {
  char buf[4096];
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    // The 20 ms limit lets the loop see stop_ when no datagram arrives.
    if (::poll(&p, 1, 20) <= 0) continue;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    auto n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) continue;
    ReceivedLine rec{std::string(buf, static_cast<std::size_t>(n)), steady_now_ns(), {}};
    rec.command = decode_single_command(rec.line);
    rec.from_port = ntohs(from.sin_port);
    // The scenario runs without m_ held, so it may call lines(). The record is stored before the
    // replies leave, so a client that has its reply also finds its line.
    std::vector<std::string> replies = scenario_ ? scenario_(rec) : std::vector<std::string>{};
    {
      std::lock_guard lk(m_);
      lines_.push_back(rec);
    }
    cv_.notify_all();
    // Replies go only to loopback senders: the gateway never answers beyond this machine.
    if ((ntohl(from.sin_addr.s_addr) >> 24) != 127) continue;
    for (const auto& r : replies)
      ::sendto(fd_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
  }
}

std::vector<ReceivedLine> CommandGateway::lines() const {
  std::lock_guard lk(m_);
  return lines_;
}

// Counts every line since construction, decoded or not; false means the limit passed first.
bool CommandGateway::wait_for_lines(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lk(m_);
  return cv_.wait_for(lk, limit, [&] { return lines_.size() >= n; });
}

std::string CommandGateway::report() const {
  std::lock_guard lk(m_);
  json::Value list = json::Value::array();
  std::int64_t first = lines_.empty() ? 0 : lines_.front().steady_ns;
  for (const auto& l : lines_)
    list.push_back(json::Value::object(
        {{"line", json::Value(l.line)},
         {"t_ms", json::Value(static_cast<double>(l.steady_ns - first) / 1e6)}}));
  return json::to_string(json::Value::object({{"lines", std::move(list)}}));
}

}  // namespace tzor::fake_gateway
