/*
 * Receives device datagrams over UDP, decodes them and feeds the messages into the ingest channel.
 * Both public listeners share one loop and differ in their log texts and decode function. The loop
 * waits until the socket is readable, drains a batch with one system call, stamps the whole batch
 * with one clock reading, then decodes and sends each datagram in order. It ends with an error
 * when the socket fails, and without one when the channel refuses a message.
 */
#include "tzor/ops_runtime/ingest.hpp"
#include "tzor/base/hash.hpp"

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "tzor/base/clock.hpp"
#include "tzor/base/log.hpp"
#include "tzor/base/process.hpp"
#include "tzor/base/text.hpp"
#include "tzor/ops_protocol/datagram.hpp"
#include "tzor/ops_protocol/frames.hpp"

namespace tzor::ops_runtime {

namespace asio = boost::asio;
using asio::ip::udp;
namespace proto = ops_protocol;
namespace msg = ops_protocol::ingest;

namespace {

// Shared by every listener instance of the process; they wrap like the counters they mirror.
std::atomic<std::uint32_t> packet_diag_counter{0};
std::atomic<std::uint32_t> parse_error_diag_counter{0};

void log_packet_diag(std::uint32_t count, const proto::DevicePacket& p, std::size_t len) {
  std::string m =
      "udp diag packet count=" + std::to_string(count) + " src=" + p.source +
      " len=" + std::to_string(len) + " gw=" + std::to_string(p.gw_id) +
      " device=" + std::to_string(p.device_id) + " seq=" + std::to_string(p.seq) +
      " proto=" + std::to_string(p.protocol_version) + " hr=" + base::optional_text(p.hr_bpm) +
      " rr=" + base::optional_text(p.rr_ms) + " motion=" + std::to_string(p.motion) +
      " motion_activity=" + std::to_string(p.motion_activity) +
      " battery=" + std::to_string(p.battery) + " flags=0x" + base::hex_lower(p.flags, 2);
  base::log::info(kIngestLogTarget, m);
}

// Shows at most the first 12 bytes, while len gives the full size; an empty datagram prints [].
void log_parse_error_diag(std::uint32_t count, std::string_view source,
                          std::span<const std::uint8_t> bytes) {
  std::string first = "[";
  const std::size_t n = bytes.size() < 12 ? bytes.size() : 12;
  for (std::size_t i = 0; i < n; ++i) {
    if (i != 0) first += ", ";
    first += base::hex_lower(bytes[i], 2);
  }
  first += "]";
  std::string m = "udp diag parse_err count=" + std::to_string(count) +
                  " src=" + std::string(source) + " len=" + std::to_string(bytes.size()) +
                  " first_bytes=" + first;
  base::log::info(kIngestLogTarget, m);
}

// Callers count from 1, so with every = 100 the counts 1 to 12, 100, 200 and so on are logged: the
// start in full, then a sample.
bool diag_due(std::uint32_t count, std::uint32_t every) {
  return count < 13 || count % every == 0;
}

// Takes host:port, where host is an address or a name; a name may give several addresses, of which
// the first is used.
std::expected<udp::endpoint, std::string> resolve_bind(asio::any_io_executor ex,
                                                       const std::string& bind) {
  // The last colon is the separator, so [::1]:5000 splits into [::1] and 5000.
  auto colon = bind.rfind(':');
  if (colon == std::string::npos || colon + 1 == bind.size())
    return std::unexpected("invalid socket address syntax: " + bind);
  std::string host = bind.substr(0, colon);
  std::string port = bind.substr(colon + 1);
  // make_address does not accept the brackets.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  // The resolver would wrap a port above 65535 into another port; refuse it instead.
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(port) > 65535)
    return std::unexpected("invalid port in socket address: " + bind);
  // One to five digits with a value up to 65535 are left here, so stoul cannot throw and the cast
  // loses nothing.
  const auto port_number = static_cast<std::uint16_t>(std::stoul(port));
  boost::system::error_code parse_ec;
  const auto address = asio::ip::make_address(host, parse_ec);
  if (!parse_ec) return udp::endpoint(address, port_number);
  udp::resolver resolver(ex);
  boost::system::error_code ec;
  // This call blocks the thread while the name is looked up; it runs before the socket is opened.
  auto results = resolver.resolve(host, port, udp::resolver::numeric_service, ec);
  if (ec) return std::unexpected(ec.message());
  if (results.empty()) return std::unexpected("no address found for " + bind);
  return results.begin()->endpoint();
}

using Decode = IngestMessage (*)(std::span<const std::uint8_t>, std::string, std::int64_t);

// The kernel's default receive buffer (about 200 KiB) holds a few milliseconds of a thousand
// devices' traffic; 8 MiB rides out a processor that waits on a busy disk. The kernel caps the
// request at net.core.rmem_max, so the size granted is what gets logged.
constexpr int kReceiveBufferBytes = 8 * 1024 * 1024;
// Datagrams per system call: one call drains a burst instead of one call per datagram.
constexpr unsigned kReceiveBatch = 64;

// A refused request is not an error: the listener goes on with the buffer it has. The result is
// only logged, and 0 means the size could not be read. Linux doubles the size it is asked for and
// reports the doubled figure.
int ask_receive_buffer(int fd) {
  const int want = kReceiveBufferBytes;
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &want, sizeof want);
  int got = 0;
  socklen_t len = sizeof got;
  if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &got, &len) != 0) return 0;
  return got;
}

std::string source_text(const sockaddr_storage& from, socklen_t len) {
  udp::endpoint ep;
  // Checked before the copy, which would otherwise run past the endpoint's storage; the caller
  // then gets an empty source.
  if (len > ep.capacity()) return {};
  std::memcpy(ep.data(), &from, len);
  ep.resize(len);
  return endpoint_text(ep.address().to_string(), ep.address().is_v6(), ep.port());
}

// One recvmmsg call's worth of datagrams, with the buffers and addresses it fills, set up once.
struct ReceiveBatch {
  // Slot i owns the kDatagramBufferSize bytes that start at i * kDatagramBufferSize. The iov
  // entries point into buffers, so buffers must never be resized, and a copy of the object would
  // still receive into the original's memory.
  ReceiveBatch() : buffers(kReceiveBatch * kDatagramBufferSize, 0) {
    for (unsigned i = 0; i < kReceiveBatch; ++i) {
      iov[i].iov_base = buffers.data() + i * kDatagramBufferSize;
      iov[i].iov_len = kDatagramBufferSize;
    }
  }
  // Ready datagrams without waiting (0 when none); -1 with errno on a socket error.
  int receive(int fd) {
    // The kernel overwrites the headers, including the address length, so they are rebuilt before
    // each call; a length left over from the last datagram would limit the room for the next
    // address.
    for (unsigned i = 0; i < kReceiveBatch; ++i) {
      headers[i] = mmsghdr{};
      headers[i].msg_hdr.msg_name = &from[i];
      headers[i].msg_hdr.msg_namelen = sizeof from[i];
      headers[i].msg_hdr.msg_iov = &iov[i];
      headers[i].msg_hdr.msg_iovlen = 1;
    }
    for (;;) {
      // MSG_DONTWAIT applies to this call alone, whatever mode the socket is in. A signal that
      // interrupts the call just repeats it.
      const int n = ::recvmmsg(fd, headers.data(), kReceiveBatch, MSG_DONTWAIT, nullptr);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      return -1;
    }
  }
  // A datagram longer than its buffer arrives cut to the buffer's length (MSG_TRUNC set).
  std::span<const std::uint8_t> bytes(unsigned i) const {
    // Valid only for i below the count receive returned, and only until the next receive
    // overwrites the buffer.
    return {buffers.data() + i * kDatagramBufferSize, headers[i].msg_len};
  }
  std::string source(unsigned i) const {
    return source_text(from[i], headers[i].msg_hdr.msg_namelen);
  }

  std::vector<std::uint8_t> buffers;
  std::array<iovec, kReceiveBatch> iov{};
  std::array<sockaddr_storage, kReceiveBatch> from{};
  std::array<mmsghdr, kReceiveBatch> headers{};
};

// bind, sender and options are taken by value so that the coroutine owns them across its
// suspensions. The two texts are views and must outlive it; the callers pass literals.
asio::awaitable<std::expected<void, ListenerError>> run_listener(
    std::string bind, IngestSender sender, ListenerOptions options, std::string_view bound_text,
    std::string_view stopped_text, Decode decode) {
  auto ex = co_await asio::this_coro::executor;
  auto ep = resolve_bind(ex, bind);
  if (!ep) co_return std::unexpected(ListenerError{ep.error()});
  udp::socket socket(ex);
  boost::system::error_code ec;
  socket.open(ep->protocol(), ec);
  if (!ec) base::set_close_on_exec(socket.native_handle());  // never a started program's
  // Each step runs only if the one before succeeded, so ec still holds the first failure when it
  // is checked.
  if (!ec) socket.bind(*ep, ec);
  if (ec) co_return std::unexpected(ListenerError{ec.message()});
  base::log::info(kIngestLogTarget, std::string(bound_text) + bind);
  const int granted = ask_receive_buffer(socket.native_handle());
  base::log::info(kIngestLogTarget,
                  "udp receive buffer " + std::to_string(granted) + " bytes on " + bind);
  // Reports the port really bound, which matters when bind asks for port 0 and the kernel picks
  // one. Datagrams that arrive from here on queue in the socket until the loop starts.
  if (options.on_bound) options.on_bound(socket.local_endpoint(ec).port());

  // Allocated once and reused for each round; on the heap, its arrays (the addresses alone take 64
  // * 128 bytes = 8 KiB) stay out of the coroutine frame.
  auto batch = std::make_unique<ReceiveBatch>();
  for (;;) {
    co_await socket.async_wait(udp::socket::wait_read,
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::unexpected(ListenerError{ec.message()});
    // 0 is possible after a wakeup and just leads to the next wait. With more than 64 datagrams
    // queued the rest stay in the socket, and the next wait finishes at once.
    const int n = batch->receive(socket.native_handle());
    // Nothing has run since the failed call, so errno is still its error.
    if (n < 0)
      co_return std::unexpected(
          ListenerError{std::error_code(errno, std::system_category()).message()});
    // Every datagram of the call had arrived by now; sends below may block, so no clock after.
    const std::int64_t now = base::now_ms();
    for (unsigned i = 0; i < static_cast<unsigned>(n); ++i) {
      IngestMessage m = decode(batch->bytes(i), batch->source(i), now);
      // Waits on the thread while the channel is full: each listener has a thread of its own,
      // and the socket buffer takes the overflow meanwhile.
      if (!sender.send(std::move(m))) {
        // The rest of the batch is dropped, and the caller sees a normal end, not an error.
        base::log::error(kIngestLogTarget, stopped_text);
        co_return std::expected<void, ListenerError>{};
      }
    }
  }
}

}  // namespace

// The capacity is bounded, which is what makes a listener wait when the reader falls behind.
IngestChannel make_ingest_channel() {
  return base::make_channel<IngestMessage>(kIngestChannelCapacity);
}

std::string endpoint_text(const std::string& address, bool is_v6, std::uint16_t port) {
  if (is_v6) return "[" + address + "]:" + std::to_string(port);
  return address + ":" + std::to_string(port);
}

// Decodes one datagram and logs a sample of the summaries and parse errors; other roads pass
// through without a log line. The std::get calls rely on the road matching the message's type and
// would throw otherwise.
IngestMessage decode_ingest_datagram(std::span<const std::uint8_t> bytes, std::string source,
                                     std::int64_t now_ms) {
  // source is moved away here, so the log calls below take it from the decoded message.
  proto::DecodedDatagram d = proto::decode_datagram(bytes, std::move(source), now_ms);
  if (d.road == proto::DatagramRoad::Summary) {
    const auto& p = std::get<msg::Packet>(d.message);
    // fetch_add returns the old value, so the first packet counts as 1 and concurrent listeners
    // get different numbers. Relaxed order is enough because the counter guards no other data.
    const std::uint32_t count = packet_diag_counter.fetch_add(1, std::memory_order_relaxed) + 1;
    if (diag_due(count, 100)) log_packet_diag(count, p.packet, p.raw_len);
  } else if (d.road == proto::DatagramRoad::ParseError) {
    const auto& e = std::get<msg::ParseError>(d.message);
    const std::uint32_t count =
        parse_error_diag_counter.fetch_add(1, std::memory_order_relaxed) + 1;
    // first() requires raw_len to be no larger than the datagram.
    if (diag_due(count, 50)) log_parse_error_diag(count, e.source, bytes.first(e.raw_len));
  }
  return std::move(d.message);
}

// Nothing is bound until the returned awaitable is awaited; the arguments have moved into it by
// then.
asio::awaitable<std::expected<void, ListenerError>> run_udp_listener(std::string bind,
                                                                     IngestSender sender,
                                                                     ListenerOptions options) {
  return run_listener(std::move(bind), std::move(sender), std::move(options),
                      "udp listener bound on ", "udp listener stopped", &decode_ingest_datagram);
}

// Uses the protocol decoder directly, so these datagrams neither count towards nor appear in the
// sampled diagnostics.
asio::awaitable<std::expected<void, ListenerError>> run_live_ecg_listener(std::string bind,
                                                                          IngestSender sender,
                                                                          ListenerOptions options) {
  return run_listener(std::move(bind), std::move(sender), std::move(options),
                      "live ecg udp listener bound on ", "live ecg udp listener stopped",
                      &proto::decode_live_ecg_datagram);
}

}  // namespace tzor::ops_runtime
