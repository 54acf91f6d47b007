/*
 * Builds and broadcasts gateway power-off messages in two forms: a binary datagram carrying a
 * shortened HMAC-SHA256 tag, and a legacy text line carrying a configured word. Both paths open a
 * socket of their own, fetch their secret at call time, parse the broadcast address and send once.
 * Only after a successful send do they write the timeline entry and emit events. No reply is
 * awaited, so success means that the system took the datagram, not that a gateway acted on it. The
 * first failing step ends the call with its error text.
 */
#include "devices/gateway_power.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <tzor/base/hash.hpp>
#include <tzor/ops_runtime/activity_logger.hpp>
#include <tzor/ops_runtime/gateway_link.hpp>

namespace tzor::studio {
namespace {

// Call it straight after the failing system call, before anything else can overwrite errno.
std::string os_error() {
  return std::strerror(errno);
}

// Owns one descriptor and closes it on destruction; copying is deleted because two owners would
// close the same descriptor. Call open() once, before send(). If open() fails after the socket was
// created, the destructor still closes it.
class BroadcastSocket {
 public:
  BroadcastSocket() = default;
  ~BroadcastSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  BroadcastSocket(const BroadcastSocket&) = delete;
  BroadcastSocket& operator=(const BroadcastSocket&) = delete;

  // Bound to 0.0.0.0 on a port the system picks, broadcast allowed.
  std::expected<void, std::string> open() {
    // SOCK_CLOEXEC keeps the descriptor from passing to programs this process starts.
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return std::unexpected(os_error());
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
      return std::unexpected(os_error());
    const int yes = 1;
    // Linux refuses a send to a broadcast address with EACCES unless this option is set.
    if (::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &yes, sizeof yes) != 0)
      return std::unexpected(os_error());
    return {};
  }
  std::expected<void, std::string> send(const void* bytes, std::size_t size,
                                        const sockaddr_in& to) {
    if (::sendto(fd_, bytes, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
      return std::unexpected(os_error());
    return {};
  }

 private:
  int fd_ = -1;
};

std::expected<sockaddr_in, std::string> power_destination(const std::string& address,
                                                          std::uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  // Takes dotted IPv4 only; a host name is refused, not resolved.
  if (::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1)
    return std::unexpected("invalid socket address syntax");
  return to;
}

// The byte-level UTF-8 check of one two-byte pair, in the decoder's own words.
std::optional<std::string> pair_utf8_error(unsigned char a, unsigned char b) {
  auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  // The sequence length a lead byte announces; 0 marks bytes that cannot start a character, namely
  // continuation bytes, C0, C1 and F5 upwards.
  auto lead_length = [](unsigned char c) -> int {
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 0;
  };
  // The pair is judged on its own, so a character cut off by its end is incomplete: 61 C3 fails at
  // index 1 and E2 82 at index 0, while C3 A9 is a whole character and passes.
  const int first = lead_length(a);
  if (first == 0) return "invalid utf-8 sequence of 1 bytes from index 0";
  if (first == 1) {
    if (lead_length(b) == 1) return std::nullopt;
    if (lead_length(b) == 0) return "invalid utf-8 sequence of 1 bytes from index 1";
    return "incomplete utf-8 byte sequence from index 1";
  }
  // Second bytes the lead allows (overlong and surrogate forms excluded).
  bool fits = continuation(b);
  if (a == 0xE0) fits = b >= 0xA0 && b <= 0xBF;
  if (a == 0xED) fits = b >= 0x80 && b <= 0x9F;
  if (a == 0xF0) fits = b >= 0x90 && b <= 0xBF;
  // Keeps four-byte forms at or below U+10FFFF.
  if (a == 0xF4) fits = b >= 0x80 && b <= 0x8F;
  if (!fits) return "invalid utf-8 sequence of 1 bytes from index 0";
  if (first == 2) return std::nullopt;
  return "incomplete utf-8 byte sequence from index 0";
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes the lowest byte first: 0x1234 over 2 bytes becomes 34 12. The caller must keep at + bytes
// within the datagram.
void put_le(PowerOffDatagram& d, std::size_t at, std::uint64_t v, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) d[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void note_power_off(const LiveOpsState& ops, base::EventSink* events, const std::string& message) {
  {
    // The inner block releases the write lock before the events go out, so a listener that reads
    // the state is not blocked by it.
    auto state = ops.runtime->write();
    ops_runtime::push_timeline_entry(*state, "warn", "control", message);
  }
  if (events != nullptr) {
    (void)events->emit("gateways/updated", "null");
    (void)events->emit("alerts/raised", "null");
  }
}

}  // namespace

GatewayPowerSecrets gateway_power_secrets_from_env() {
  GatewayPowerSecrets s;
  // getenv returns null for an unset variable, and a string must not be built from null; the
  // member then keeps its default.
  if (const char* key = std::getenv("TZOR_GATEWAY_CONTROL_KEY")) s.control_key_hex = key;
  if (const char* word = std::getenv("TZOR_GATEWAY_OFF_WORD")) s.off_word = word;
  return s;
}

// Turns each pair of hex digits into one byte, and needs at least 32 digits because keys under 16
// bytes are refused. The length is checked last, so a bad digit in a short key is reported as a
// bad digit.
std::expected<std::vector<std::uint8_t>, std::string> parse_auth_key_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::unexpected("invalid auth key hex length");
  std::vector<std::uint8_t> key;
  key.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const auto a = static_cast<unsigned char>(text[i]);
    const auto b = static_cast<unsigned char>(text[i + 1]);
    // Comes before the digit check so that broken UTF-8 gets its own error text; valid non-ASCII
    // characters fail below as invalid digits.
    if (auto e = pair_utf8_error(a, b)) return std::unexpected(*e);
    std::string_view digits = text.substr(i, 2);
    // A leading plus is accepted in a pair, so "+7" is the byte 7; "++" still fails on its second
    // character.
    if (digits.front() == '+') digits.remove_prefix(1);
    int value = 0;
    for (char c : digits) {
      const int d = hex_digit(c);
      if (d < 0) return std::unexpected("invalid digit found in string");
      value = value * 16 + d;
    }
    // Two digits give at most 255, so the cast loses nothing: "f0" is 15 * 16 + 0 = 240.
    key.push_back(static_cast<std::uint8_t>(value));
  }
  if (key.size() < 16) return std::unexpected("auth key too short");
  return key;
}

// Fills the header, then t1 at offset 9 and t2 at offset 17, and writes the tag last because it is
// computed over the other bytes.
PowerOffDatagram power_off_datagram(std::uint8_t gw_id, std::int64_t t1, std::int64_t t2,
                                    const std::vector<std::uint8_t>& key) {
  PowerOffDatagram d{'C', 'G', 0x01, 0x01, 0x00, gw_id, 0x00, 0x01, 0x01};
  // The gateway id is XORed into the top byte of t1, which little-endian order puts at offset 16.
  // With id 2 and a t1 whose top byte is zero, that byte is 0x02.
  put_le(d, 9, static_cast<std::uint64_t>(t1) ^ (static_cast<std::uint64_t>(gw_id) << 56), 8);
  // Only the low 32 bits of t2 are sent: 0x18F12345678 becomes 0x12345678, on the wire 78 56 34
  // 12.
  put_le(d, 17, static_cast<std::uint64_t>(t2) & 0xFFFFFFFFu, 4);
  // The prefix byte enters the MAC but is not part of the datagram. The MAC input also spans the
  // tag's own bytes as they are before being filled in.
  std::string message(1, static_cast<char>(ops_protocol::kPowerOffMacPrefix));
  message.append(reinterpret_cast<const char*>(d.data()), d.size());
  const auto mac = base::hmac_sha256(
      std::string_view(reinterpret_cast<const char*>(key.data()), key.size()), message);
  // Only the first 4 of the MAC's 32 bytes are sent.
  for (std::size_t i = 0; i < 4; ++i) d[ops_protocol::kPowerOffTagOffset + i] = mac[i];
  return d;
}

std::string power_off_line(std::uint8_t gw_id, std::string_view word) {
  // to_string prints the 8-bit id as a number, where appending it directly would add a character;
  // id 3 gives "GWCTL1 OFF 3 " and then the word.
  return "GWCTL1 OFF " + std::to_string(gw_id) + " " + std::string(word);
}

std::expected<void, std::string> power_off_gateway(std::uint8_t gw_id, const LiveOpsState& ops,
                                                   base::EventSink* events,
                                                   const GatewayPowerEnv& env) {
  if (gw_id == 0) return std::unexpected("invalid gateway id");
  // The order of the steps decides which error is reported: socket first, then key, then address.
  // Nothing is sent until all three have succeeded.
  BroadcastSocket socket;
  if (auto r = socket.open(); !r) return r;
  auto key = parse_auth_key_hex(env.secrets().control_key_hex);
  if (!key) return std::unexpected(key.error());
  auto to = power_destination(ops.gateway_send.broadcast_address, env.port);
  if (!to) return std::unexpected(to.error());
  const std::int64_t t1 = ops_runtime::now_ms();
  const std::int64_t t2 = ops_runtime::now_ms();
  const auto datagram = power_off_datagram(gw_id, t1, t2, *key);
  // The datagram goes alone: a clear-text line after it would let anyone who captured it replay
  // the legacy form and skip the authentication.
  if (auto r = socket.send(datagram.data(), datagram.size(), *to); !r) return r;
  // Placed after the send so that a failed one leaves no timeline entry and raises no event.
  note_power_off(ops, events, "gateway " + std::to_string(gw_id) + " power-off command sent");
  return {};
}

std::expected<void, std::string> power_off_gateway_legacy(std::uint8_t gw_id,
                                                          const LiveOpsState& ops,
                                                          base::EventSink* events,
                                                          const GatewayPowerEnv& env) {
  BroadcastSocket socket;
  if (auto r = socket.open(); !r) return r;
  const std::string word = env.secrets().off_word;
  // An empty word ends the call before any datagram is sent.
  if (word.empty()) return std::unexpected("gateway power-off word is not configured");
  auto to = power_destination(ops.gateway_send.broadcast_address, env.port);
  if (!to) return std::unexpected(to.error());
  const std::string line = power_off_line(gw_id, word);
  if (auto r = socket.send(line.data(), line.size(), *to); !r) return r;
  note_power_off(ops, events,
                 "gateway " + std::to_string(gw_id) + " legacy power-off command sent");
  // The record holds the gateway id and a fixed action name, so the word itself does not reach the
  // activity log.
  if (auto logger = ops_runtime::FileActivityLogger::new_arc())
    logger->record({ops_runtime::activity::GatewayCmd{std::to_string(gw_id), "power_off",
                                                      ops_runtime::now_ms()}});
  return {};
}

}  // namespace tzor::studio
