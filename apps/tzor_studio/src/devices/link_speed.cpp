/*
 * Measures how fast a gateway can stream datagrams to this program. The command coroutine runs a
 * quick trial and, when the request fixes no packet size, a longer confirm trial, reporting
 * progress around each. A trial sends one request line, drains the answering stream in batches and
 * keeps only raw counts, which a pure function then turns into rates, loss and a stable flag. The
 * chosen trial supplies the figures of the final result. Trials run strictly one after another,
 * each with its own socket and stream id, so they share no state.
 */
#include "devices/link_speed.hpp"

// g++ 12 wrongly reports Asio's coroutine frame allocator as a new/delete mismatch at -O2.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <tzor/base/process.hpp>
#include <tzor/json/value.hpp>
#include <tzor/ops_protocol/gateway_speed_test.hpp>

#include "devices/direct_link.hpp"

namespace tzor::studio {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Bounds each wait for data, so the receive loop gets back to its deadline and silence checks even
// when nothing arrives.
constexpr milliseconds kReadTimeout{25};
constexpr int kSpeedTestReceiveBuffer = 4 << 20;
constexpr milliseconds kWriteTimeout{250};
// Both graces are added to the requested duration. A 900 ms trial may leave on a quiet read after
// 1400 ms if data has come, and stops at 2900 ms in any case.
constexpr milliseconds kHardGrace{2000};
constexpr milliseconds kSilenceGrace{500};
constexpr std::uint64_t kConfirmMs = 2000;
constexpr milliseconds kQuickPause{120};
constexpr milliseconds kConfirmPause{180};

std::string fixed(double v, int decimals) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

// Low 32 bits of the wall clock in microseconds, so trials started at different moments get
// different ids; the value wraps after about 71.6 minutes. The receive loop uses it to drop
// packets that belong to another stream. A clock before 1970 gives 0.
std::uint32_t stream_id_now() {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return us < 0 ? 0 : static_cast<std::uint32_t>(static_cast<std::uint64_t>(us) & 0xFFFFFFFFu);
}

// Suspends the coroutine without holding a thread. The wait's error comes back as a value and is
// dropped, so a cancelled timer ends the pause early instead of throwing.
asio::awaitable<void> pause(milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace

// Pure arithmetic on the counts, so it can be checked without a network. When the end record was
// seen, the gateway's own totals are the reference; otherwise the local counts stand in for them.
SpeedTestTrial speed_test_measures(const std::string& setup_label, std::uint64_t packet_size,
                                   const SpeedTestCounts& c) {
  using seconds_d = std::chrono::duration<double>;
  SpeedTestTrial t;
  t.setup_label = setup_label;
  t.packet_size_bytes = packet_size;
  t.received_packets = c.received_packets;
  const auto elapsed_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(c.elapsed).count());
  t.duration_ms = c.end_seen ? c.gateway_ms : elapsed_ms;
  // With 1000 packets reported and 990 received, 10 are lost and the loss is 1.0%. Without the end
  // record, sent equals received, so the loss reads 0%, or 100% when nothing arrived.
  t.sent_packets = c.end_seen ? c.gateway_packets : c.received_packets;
  // The counts are unsigned, so the comparison keeps a received count above the reported one, as
  // duplicates could cause, from wrapping to a huge loss.
  t.lost_packets = t.sent_packets > t.received_packets ? t.sent_packets - t.received_packets : 0;
  t.loss_percent = t.sent_packets == 0 ? 100.0
                                       : 100.0 * static_cast<double>(t.lost_packets) /
                                             static_cast<double>(t.sent_packets);
  // The span between first and last packet leaves out the wait before the stream began. When that
  // span is zero the whole elapsed time is used, and the 1 ms floor below keeps the division
  // finite. For example, 1,472,000 bytes over 0.5 s give 23.552 Mbps.
  double window = c.data_window > Clock::duration::zero() ? seconds_d(c.data_window).count()
                                                          : seconds_d(c.elapsed).count();
  window = std::max(window, 0.001);
  t.download_mbps = static_cast<double>(c.received_bytes) * 8.0 / window / 1000000.0;
  const double gateway_bytes = static_cast<double>(c.end_seen ? c.gateway_bytes : c.received_bytes);
  // The gateway's rate divides by the trial's duration, not by the receive window; a duration of 0
  // ms falls back to the download rate to avoid dividing by zero.
  t.gateway_send_mbps =
      t.duration_ms == 0
          ? t.download_mbps
          : gateway_bytes * 8.0 / (static_cast<double>(t.duration_ms) / 1000.0) / 1000000.0;
  // Both limits are inclusive: 49 of 50 packets is a 2.0% loss and still stable, while 19 packets
  // without loss are too few.
  t.stable = t.received_packets >= 20 && t.loss_percent <= 2.0;
  return t;
}

// Tries three filters in order and stops at the first that matches a trial, so steadiness outranks
// speed: a stable trial at 60 Mbps beats one at 90 Mbps with 5% loss. An empty list also yields 0,
// so the caller must make sure there is a trial before indexing with the result.
std::size_t best_speed_test_trial(const std::vector<SpeedTestTrial>& trials) {
  const auto pick = [&](auto&& allowed) -> std::optional<std::size_t> {
    std::optional<std::size_t> best;
    // Using >= instead of > lets a later trial replace an earlier one of equal speed.
    for (std::size_t i = 0; i < trials.size(); ++i)
      if (allowed(trials[i]) && (!best || trials[i].download_mbps >= trials[*best].download_mbps))
        best = i;
    return best;
  };
  if (auto b = pick([](const SpeedTestTrial& t) { return t.stable; })) return *b;
  if (auto b = pick([](const SpeedTestTrial& t) {
        return t.received_packets >= 1 && t.loss_percent <= 10.0;
      }))
    return *b;
  return pick([](const SpeedTestTrial&) { return true; }).value_or(0);
}

std::string speed_test_trial_summary(const SpeedTestTrial& t) {
  return t.setup_label + ": " + fixed(t.download_mbps, 2) + " Mbps, loss " +
         fixed(t.loss_percent, 1) + "%" + (t.stable ? ", stable" : ", not stable");
}

// The strings are taken by value because the coroutine suspends, and its frame must own them until
// it finishes. Address, socket, send and receive failures come back as error text; a gateway that
// sends nothing is not an error but a trial with zero packets.
asio::awaitable<std::expected<SpeedTestTrial, std::string>> run_gateway_speed_test(
    std::string gateway_ipv4, std::uint16_t port, std::uint64_t packet_size,
    std::uint64_t duration_ms, std::string setup_label) {
  auto ex = co_await asio::this_coro::executor;
  boost::system::error_code ec;
  const auto gateway = asio::ip::make_address_v4(gateway_ipv4, ec);
  if (ec) co_return std::unexpected("failed to start gateway speed test: " + ec.message());
  // Each setup step runs only if the one before succeeded, so the check after them reports the
  // first failure. Port 0 lets the system choose a free local port, which is where the stream is
  // received.
  udp::socket s(ex);
  s.open(udp::v4(), ec);
  if (!ec) base::set_close_on_exec(s.native_handle());  // never a started program's
  if (!ec) s.bind(udp::endpoint(asio::ip::address_v4::any(), 0), ec);
  if (!ec) s.non_blocking(true, ec);
  if (ec) co_return std::unexpected(ec.message());
  // Room for a burst while the pool is busy elsewhere (the system may grant less).
  s.set_option(asio::socket_base::receive_buffer_size(kSpeedTestReceiveBuffer), ec);
  // A refused buffer size is tolerated, so its error is cleared and the trial goes on.
  ec.clear();

  const std::uint32_t stream_id = stream_id_now();
  const std::string line =
      ops_protocol::speed_test_stream_line(stream_id, duration_ms, packet_size);
  asio::steady_timer timer(ex);
  timer.expires_after(kWriteTimeout);
  // Send and timer race, and the loser is cancelled. Errors are returned as tuple values, so a
  // failed send still finishes as index 0 and is checked separately from the time-out, index 1.
  auto sent = co_await (s.async_send_to(asio::buffer(line), udp::endpoint(gateway, port),
                                        asio::as_tuple(asio::use_awaitable)) ||
                        timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (sent.index() == 1)
    co_return std::unexpected("failed to start gateway speed test: " +
                              std::make_error_code(std::errc::timed_out).message());
  if (auto [e, n] = std::get<0>(sent); e)
    co_return std::unexpected("failed to start gateway speed test: " + e.message());

  // The clock starts once the request has been sent, so time spent sending counts neither in the
  // elapsed time nor against the deadline.
  const auto start = Clock::now();
  const auto deadline = start + milliseconds(duration_ms) + kHardGrace;
  const auto silence_after = milliseconds(duration_ms) + kSilenceGrace;
  const int fd = s.native_handle();
  // Kept in network byte order, the form in which the socket call fills in sender addresses, so
  // they compare directly.
  const std::uint32_t gateway_addr = htonl(gateway.to_uint());
  // Datagrams are taken in batches of up to kBatch per system call, each into its own
  // 1600-byte buffer; the buffers live in the coroutine frame, made once per trial.
  constexpr unsigned kBatch = 64;
  std::array<std::array<unsigned char, kSpeedTestBuffer>, kBatch> bufs;
  std::array<sockaddr_in, kBatch> froms{};
  std::array<iovec, kBatch> iovs{};
  std::array<mmsghdr, kBatch> msgs{};
  // Each header points at its own buffer and sender slot. This wiring is done once and holds for
  // the whole trial, because the arrays stay in place in the coroutine frame.
  for (unsigned i = 0; i < kBatch; ++i) {
    iovs[i] = {bufs[i].data(), bufs[i].size()};
    msgs[i].msg_hdr.msg_iov = &iovs[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
    msgs[i].msg_hdr.msg_name = &froms[i];
  }
  SpeedTestCounts c;
  Clock::time_point first{}, last{};
  bool ended = false;
  while (!ended && Clock::now() < deadline) {
    // The system overwrites the name length with the size it stored, so it must be set back to the
    // full capacity before every call.
    for (unsigned i = 0; i < kBatch; ++i) msgs[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
    // Never blocks: it returns whatever is queued, up to a full batch. Only an empty queue leads
    // to the suspending wait below; an interrupted call is retried and any other error ends the
    // trial.
    const int got = ::recvmmsg(fd, msgs.data(), kBatch, MSG_DONTWAIT, nullptr);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        co_return std::unexpected("failed to receive gateway speed-test stream: " +
                                  std::string(std::strerror(errno)));
      timer.expires_after(kReadTimeout);
      // Waits for readiness only and reads nothing. When the socket wins, the loop goes back to
      // the batch read, which takes the data.
      auto r =
          co_await (s.async_wait(udp::socket::wait_read, asio::as_tuple(asio::use_awaitable)) ||
                    timer.async_wait(asio::as_tuple(asio::use_awaitable)));
      if (r.index() == 0) {
        if (auto [e] = std::get<0>(r); e)
          co_return std::unexpected("failed to receive gateway speed-test stream: " + e.message());
        continue;
      }
      // A quiet read time-out.
      if (c.received_packets > 0 && Clock::now() - start > silence_after) break;
      continue;
    }
    // One time stamp serves the whole batch. A stream that fits in a single batch therefore has
    // equal first and last times, and its rate is worked out from the elapsed time.
    const auto now = Clock::now();
    for (int k = 0; k < got; ++k) {
      const unsigned char* buf = bufs[static_cast<unsigned>(k)].data();
      const std::size_t n = msgs[static_cast<unsigned>(k)].msg_len;
      const sockaddr_in& from = froms[static_cast<unsigned>(k)];
      // Only the gateway under test may feed its stream.
      if (from.sin_family != AF_INET || from.sin_addr.s_addr != gateway_addr) continue;
      const auto p = ops_protocol::read_speed_test_packet({buf, n});
      // Skips datagrams that do not parse and those carrying another trial's id, so neither
      // affects the counts.
      if (!p || p->stream_id != stream_id) continue;
      if (p->kind == ops_protocol::SpeedTestPacketKind::Data) {
        last = now;
        if (c.received_packets == 0) first = last;
        ++c.received_packets;
        c.received_bytes += n;
      } else {
        // Any accepted packet that is not data is taken as the end record. Its totals replace the
        // local estimates, and the rest of the batch is not looked at.
        c.end_seen = true;
        c.gateway_packets = p->gateway_packets;
        c.gateway_ms = p->gateway_ms;
        c.gateway_bytes = p->gateway_bytes;
        ended = true;
        break;
      }
    }
  }
  c.elapsed = Clock::now() - start;
  if (c.received_packets > 1 && last > first) c.data_window = last - first;
  co_return speed_test_measures(setup_label, packet_size, c);
}

// An error in either trial ends the command at once, with no "complete" progress and no
// network-test record. A gateway that answers nothing is instead a normal result with success
// false.
asio::awaitable<std::expected<GatewaySpeedTestResult, std::string>> run_speed_test_command(
    SpeedTestRequest request, std::string gateway_ipv4, std::uint16_t port,
    std::function<void(const SpeedTestProgress&)> progress) {
  const auto emit = [&](const SpeedTestProgress& p) {
    if (progress) progress(p);
  };
  // A requested duration is pulled into 500 to 2000 ms, so 100 becomes 500 and 5000 becomes 2000.
  // It applies to the quick trial only; the confirm trial has its own fixed length.
  const std::uint64_t quick_ms =
      request.duration_ms ? std::clamp<std::uint64_t>(*request.duration_ms, 500, 2000) : 900;
  const std::uint64_t size = request.packet_size_bytes
                                 ? std::clamp<std::uint64_t>(*request.packet_size_bytes, 128, 1472)
                                 : 1472;
  // A caller who fixes the packet size gets that one trial, so the announced total is 1 instead of
  // 2.
  const bool confirm = !request.packet_size_bytes;
  const std::uint64_t total = confirm ? 2 : 1;
  std::vector<SpeedTestTrial> trials;
  const std::vector<std::uint64_t> quick_sizes{size};
  for (std::size_t i = 0; i < quick_sizes.size(); ++i) {
    const std::uint64_t index = i + 1;
    const std::string label = std::to_string(quick_sizes[i]) + "B quick";
    emit({"running", label, index, total, quick_sizes[i],
          "Testing " + std::to_string(quick_sizes[i]) + " B packets (" + std::to_string(index) +
              "/" + std::to_string(total) + ")",
          std::nullopt});
    auto t = co_await run_gateway_speed_test(gateway_ipv4, port, quick_sizes[i], quick_ms, label);
    if (!t) co_return std::unexpected(t.error());
    emit({t->stable ? "stable" : "unstable", label, index, total, quick_sizes[i],
          speed_test_trial_summary(*t), *t});
    trials.push_back(*t);
    co_await pause(kQuickPause);
  }
  std::size_t best = best_speed_test_trial(trials);
  // Without a single data packet there is nothing to confirm, so the second trial is skipped.
  bool streamed = trials[best].received_packets > 0;
  if (streamed && confirm) {
    co_await pause(kConfirmPause);
    const std::uint64_t best_size = trials[best].packet_size_bytes;
    const std::string label = std::to_string(best_size) + "B confirm";
    emit({"confirming", label, 2, 2, best_size,
          "Confirming fastest setup: " + std::to_string(best_size), std::nullopt});
    auto t = co_await run_gateway_speed_test(gateway_ipv4, port, best_size, kConfirmMs, label);
    if (!t) co_return std::unexpected(t.error());
    emit({t->stable ? "stable" : "unstable", label, 2, 2, best_size, speed_test_trial_summary(*t),
          *t});
    trials.push_back(*t);
    // The confirm trial wins unless it is unstable while the quick one was stable; speed is not
    // compared here. So a stable quick trial at 80 Mbps is kept over an unstable confirm at 95.
    if (t->stable || !trials[best].stable) best = trials.size() - 1;
    streamed = trials[best].received_packets > 0;
  }
  // Bound only after the last push_back, since growing the vector would leave the reference
  // dangling. For the same reason the vector is moved into the result last, after the fields have
  // been copied.
  const SpeedTestTrial& b = trials[best];
  GatewaySpeedTestResult r;
  r.success = streamed;
  r.summary =
      streamed
          ? "best " + b.setup_label + ": gateway\u2192app " + fixed(b.download_mbps, 2) +
                " Mbps, " + std::to_string(b.received_packets) + "/" +
                std::to_string(b.sent_packets) + " packets, loss " + fixed(b.loss_percent, 1) +
                "%" + (b.stable ? " stable" : " not stable")
          : "No speed-test stream from " + gateway_ipv4 + "; flash the latest gateway firmware";
  // Index and total are both the number of trials actually run, so a test whose confirm was
  // skipped finishes as 1 of 1 although it began as 1 of 2.
  emit(
      {"complete", b.setup_label, trials.size(), trials.size(), b.packet_size_bytes, r.summary, b});
  json::Value details = json::Value::object();
  details.as_object()["download_mbps"] = json::Value(b.download_mbps);
  details.as_object()["stable"] = json::Value(b.stable);
  details.as_object()["success"] = json::Value(r.success);
  log_network_test("speed_test", gateway_ipv4, details);
  r.gateway_ipv4 = gateway_ipv4;
  // These figures belong to the chosen trial alone; they are not sums or averages over the trials.
  r.duration_ms = b.duration_ms;
  r.packet_size_bytes = b.packet_size_bytes;
  r.sent_packets = b.sent_packets;
  r.received_packets = b.received_packets;
  r.lost_packets = b.lost_packets;
  r.loss_percent = b.loss_percent;
  r.download_mbps = b.download_mbps;
  r.roundtrip_mbps = b.gateway_send_mbps;
  r.best_setup_label = b.setup_label;
  r.recommended_packet_size_bytes = b.packet_size_bytes;
  r.stable = b.stable;
  r.trials = std::move(trials);
  co_return r;
}

}  // namespace tzor::studio
