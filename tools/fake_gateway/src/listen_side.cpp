/*
 * Runs a gateway on a loopback address, with a command socket and an optional power socket served
 * by one thread. A command datagram goes through the script, is recorded, gets its replies and is
 * then offered to the speed test; a power datagram is judged and recorded without a reply. Both
 * records sit under m_, and cv_ wakes the waiting callers. Delays and speed streams run on that
 * same thread, so they hold up the next datagram. named_script supplies ready-made scripts,
 * several of them built on a GatewayModel.
 */
#include "tzor/fake_gateway/listen_side.hpp"
#include "tzor/fake_gateway/speed_side.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <sstream>

#include <tzor/base/hash.hpp>
#include <tzor/json/value.hpp>
#include <tzor/json/write.hpp>
#include <tzor/ops_protocol/gateway_power.hpp>

#include "loopback_udp.hpp"

namespace tzor::fake_gateway {
namespace {

using detail::bind_udp;
using detail::is_loopback;
using detail::loopback_endpoint;
using detail::steady_now_ns;

// "127.0.0.1:14550"
std::optional<sockaddr_in> loopback_target(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string port = text.substr(colon + 1);
  // Allowing only one to five digits means stoul cannot throw; a port such as 70000 passes here
  // and is refused by the range check.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const unsigned long p = std::stoul(port);
  if (p == 0 || p > 65535) return std::nullopt;
  return loopback_endpoint(text.substr(0, colon), static_cast<std::uint16_t>(p));
}

std::string address_text(const in_addr& a) {
  char ip[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, ip, sizeof ip);
  return ip;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The key as the gateway holds it: plain hex digit pairs.
std::optional<std::string> key_bytes(const std::string& hex) {
  // An empty or odd-length text gives no key, and judge_power then does no tag check.
  if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::vector<Outgoing> to_sender(std::vector<std::string> texts) {
  std::vector<Outgoing> out;
  for (auto& t : texts) out.push_back({std::move(t)});
  return out;
}

// The next address up: 127.x.y.N -> 127.x.y.N+1.
std::string next_address(const std::string& address) {
  in_addr a{};
  ::inet_pton(AF_INET, address.c_str(), &a);
  a.s_addr = htonl(ntohl(a.s_addr) + 1);
  return address_text(a);
}

}  // namespace

std::string encode_reply(const ReplyFields& f) {
  // Only kind is always present; each other member appears just when its field is set, so a script
  // can leave out whatever it wants the client to miss.
  json::Value doc = json::Value::object({{"kind", json::Value(f.kind)}});
  if (f.phase) doc["phase"] = json::Value(*f.phase);
  if (f.status) doc["status"] = json::Value(*f.status);
  if (f.setting) doc["setting"] = json::Value(*f.setting);
  if (f.source_device_id) doc["source_device_id"] = json::Value(*f.source_device_id);
  if (f.target_device_id) doc["target_device_id"] = json::Value(*f.target_device_id);
  if (f.request_id) doc["request_id"] = json::Value(static_cast<unsigned long long>(*f.request_id));
  return json::to_string(doc);
}

ListeningGateway::ListeningGateway(Options options, Script script)
    : options_(std::move(options)), script_(std::move(script)) {
  auto command = loopback_endpoint(options_.address, options_.command_port);
  // An early return leaves ok_ unset and no thread running; the destructor still closes a command
  // socket that was bound before the power socket failed.
  if (!command) return;
  command_fd_ = bind_udp(*command);
  if (command_fd_ < 0) return;
  // Port 0 means no power side, and run then polls the command socket alone.
  if (options_.power_port != 0) {
    power_fd_ = bind_udp(*loopback_endpoint(options_.address, options_.power_port));
    if (power_fd_ < 0) return;
  }
  ok_ = true;
  thread_ = std::thread([this] { run(); });
}

ListeningGateway::~ListeningGateway() {
  // stop_ also reaches a running speed stream, which can end early instead of holding up the join.
  // The sockets are closed only once the thread no longer uses them.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (command_fd_ >= 0) ::close(command_fd_);
  if (power_fd_ >= 0) ::close(power_fd_);
}

std::vector<Datagram> ListeningGateway::command_datagrams() const {
  std::lock_guard g(m_);
  return commands_;
}

std::vector<PowerDatagram> ListeningGateway::power_datagrams() const {
  std::lock_guard g(m_);
  return power_;
}

// Counts from construction, not from this call, so a count already reached returns at once.
bool ListeningGateway::wait_for_commands(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lk(m_);
  return cv_.wait_for(lk, limit, [&] { return commands_.size() >= n; });
}

bool ListeningGateway::wait_for_power(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lk(m_);
  return cv_.wait_for(lk, limit, [&] { return power_.size() >= n; });
}

// Tells two power-off forms apart: a binary datagram of fixed size starting with "CG", and a text
// line of four words. Anything else is still recorded, with none of the fields below filled in.
PowerDatagram ListeningGateway::judge_power(Datagram d) const {
  PowerDatagram p;
  const std::string& b = d.bytes;
  if (b.size() == ops_protocol::kPowerOffDatagramSize && b.starts_with("CG")) {
    p.binary = true;
    p.gw_id = static_cast<std::uint8_t>(b[5]);
    if (auto key = key_bytes(options_.control_key_hex)) {
      // The tag is computed over a prefix byte and the datagram with its own four tag bytes set to
      // zero. The prefix shifts the datagram by one, hence the 1 in the index below.
      std::string message(1, static_cast<char>(ops_protocol::kPowerOffMacPrefix));
      message += b;
      for (std::size_t i = 0; i < 4; ++i) message[1 + ops_protocol::kPowerOffTagOffset + i] = 0;
      const auto mac = base::hmac_sha256(*key, message);
      p.tag_ok = true;
      // The datagram carries only the first four bytes of the HMAC-SHA256 value, and a single
      // differing byte clears tag_ok.
      for (std::size_t i = 0; i < 4; ++i)
        if (static_cast<std::uint8_t>(b[ops_protocol::kPowerOffTagOffset + i]) != mac[i])
          p.tag_ok = false;
    }
  } else {
    const auto w = words(b);
    // The checks run left to right: digits only and at most three of them, so stoul cannot throw
    // and the 255 limit keeps the cast exact.
    if (w.size() == 4 && w[0] == "GWCTL1" && w[1] == "OFF" &&
        w[2].find_first_not_of("0123456789") == std::string::npos && w[2].size() <= 3 &&
        std::stoul(w[2]) <= 255) {
      p.gw_id = static_cast<std::uint8_t>(std::stoul(w[2]));
      // Rebuilding the line catches what splitting hides: a doubled blank or a trailing newline
      // leaves word_ok false, although gw_id is still filled in.
      p.word_ok = !options_.off_word.empty() && w[3] == options_.off_word &&
                  b == "GWCTL1 OFF " + w[2] + " " + w[3];
    }
  }
  // b refers to the bytes inside d, so the move has to come after the last use of b.
  p.datagram = std::move(d);
  return p;
}

void ListeningGateway::send(const std::vector<Outgoing>& out, const Datagram& sender) {
  for (const auto& o : out) {
    // Each delay runs from the previous reply, so two replies with 5 ms each leave about 5 and 10
    // ms after the start.
    if (o.delay.count() > 0) std::this_thread::sleep_for(o.delay);
    std::optional<sockaddr_in> to;
    if (o.to == Outgoing::To::Ingest) {
      // Without an ingest target the address stays empty and the reply is dropped, not sent to the
      // requester.
      if (options_.ingest_target) to = loopback_target(*options_.ingest_target);
    } else {
      to = loopback_endpoint(sender.from_address, sender.from_port);
    }
    if (!to) continue;  // never beyond this machine
    int fd = command_fd_;
    int own = -1;
    if (o.from_address) {
      // Port 0 lets the system choose the source port, so the client sees another address and
      // usually another port. This socket lives for one datagram only.
      auto from = loopback_endpoint(*o.from_address, 0);
      if (!from) continue;
      own = bind_udp(*from);
      if (own < 0) continue;
      fd = own;
    }
    (void)::sendto(fd, o.bytes.data(), o.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&*to),
                   sizeof *to);
    if (own >= 0) ::close(own);
  }
}

void ListeningGateway::run() {
  // Larger than any UDP payload over IPv4, so no datagram is cut short.
  std::array<char, 65536> buf{};
  while (!stop_) {
    std::array<pollfd, 2> p{pollfd{command_fd_, POLLIN, 0}, pollfd{power_fd_, POLLIN, 0}};
    const nfds_t count = power_fd_ >= 0 ? 2 : 1;
    if (::poll(p.data(), count, 20) <= 0) continue;
    for (nfds_t i = 0; i < count; ++i) {
      if ((p[i].revents & POLLIN) == 0) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n =
          ::recvfrom(p[i].fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) continue;
      Datagram d{std::string(buf.data(), static_cast<std::size_t>(n)), steady_now_ns(),
                 address_text(from.sin_addr), ntohs(from.sin_port)};
      // Called on this thread without m_ held and before the datagram is recorded, so the callback
      // may read the records but does not find this datagram yet.
      if (options_.on_datagram)
        options_.on_datagram(p[i].fd == power_fd_ ? "power" : "command", d.bytes);
      if (p[i].fd == power_fd_) {
        auto judged = judge_power(std::move(d));
        {
          std::lock_guard g(m_);
          power_.push_back(std::move(judged));
        }
        cv_.notify_all();
        continue;
      }
      // The script also runs outside the lock. Recording comes before sending, so a client that
      // has its reply finds its datagram in command_datagrams().
      std::vector<Outgoing> out = script_ ? script_(d) : std::vector<Outgoing>{};
      {
        std::lock_guard g(m_);
        commands_.push_back(d);
      }
      cv_.notify_all();
      // Replies go only to loopback senders: the gateway never answers beyond this machine.
      if (is_loopback(from.sin_addr)) send(out, d);
      // A speed-test request on the same port gets its stream (other lines return at once).
      if (is_loopback(from.sin_addr))
        stream_speed_test(command_fd_, &from, sizeof from, d.bytes, {}, &stop_);
    }
  }
}

std::string ListeningGateway::report() const {
  std::lock_guard g(m_);
  json::Value commands = json::Value::array();
  // Times count from the first command datagram, which is at 0; with none received the list is
  // empty and the value goes unused.
  const std::int64_t first = commands_.empty() ? 0 : commands_.front().steady_ns;
  for (const auto& c : commands_)
    commands.push_back(json::Value::object(
        {{"bytes", json::Value(c.bytes)},
         {"t_ms", json::Value(static_cast<double>(c.steady_ns - first) / 1e6)}}));
  json::Value power = json::Value::array();
  // Power entries give the length and the verdicts but not the bytes themselves.
  for (const auto& p : power_)
    power.push_back(json::Value::object(
        {{"binary", json::Value(p.binary)},
         {"gw_id", json::Value(static_cast<unsigned>(p.gw_id))},
         {"len", json::Value(static_cast<unsigned long long>(p.datagram.bytes.size()))},
         {"tag_ok", json::Value(p.tag_ok)},
         {"word_ok", json::Value(p.word_ok)}}));
  return json::to_string(
      json::Value::object({{"commands", std::move(commands)}, {"power", std::move(power)}}));
}

// An unknown name gives no value, which differs from "silent", a script that runs and returns no
// replies.
std::optional<ListeningGateway::Script> named_script(std::string_view name,
                                                     const std::string& own_address,
                                                     std::shared_ptr<GatewayModel> model) {
  using Script = ListeningGateway::Script;
  if (!model) model = std::make_shared<GatewayModel>();
  // The copied shared_ptr keeps the model alive as long as the script, and its state carries over
  // from one datagram to the next.
  auto answers = [model](const Datagram& d) { return model->answer_line(d.bytes); };
  if (name == "silent") return Script([](const Datagram&) { return std::vector<Outgoing>{}; });
  if (name == "status" || name == "config")
    return Script([answers](const Datagram& d) { return to_sender(answers(d)); });
  if (name == "ingest")
    return Script([answers](const Datagram& d) {
      auto out = to_sender(answers(d));
      // The replies are the same as for "status"; only their destination changes.
      for (auto& o : out) o.to = Outgoing::To::Ingest;
      return out;
    });
  // The second address is worked out once, when the script is built. With replies A and B the
  // order is A, A from the second address, B, B from the second address.
  if (name == "two-gateways")
    return Script([answers, second = next_address(own_address)](const Datagram& d) {
      std::vector<Outgoing> out;
      for (auto& text : answers(d)) {
        out.push_back({text});
        // The same reply from a second gateway on the next address, a moment later.
        Outgoing other{text, Outgoing::To::Sender, second, std::chrono::milliseconds(5)};
        out.push_back(std::move(other));
      }
      return out;
    });
  // Answers every datagram the same way without asking the model, so commands change no device
  // state here.
  if (name == "not-json") return Script([](const Datagram&) { return to_sender({"status: ok"}); });
  if (name == "blank")
    return Script([answers](const Datagram& d) {
      auto texts = answers(d);
      // A datagram of white space alone goes ahead of the real replies, and is sent even when the
      // model has none.
      texts.insert(texts.begin(), " \r\n\t");
      return to_sender(std::move(texts));
    });
  if (name == "oversized")
    return Script([](const Datagram&) {
      ReplyFields f;
      f.phase = "result";
      // The status text alone is 1500 bytes, so the whole datagram is longer than that.
      f.status = std::string(1500, 'x');
      return to_sender({encode_reply(f)});
    });
  return std::nullopt;
}

}  // namespace tzor::fake_gateway
