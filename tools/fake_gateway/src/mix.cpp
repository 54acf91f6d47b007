/*
 * Streams a timed mix of device and gateway frames to loopback UDP targets and counts what was
 * sent. run_mix checks its options, opens one socket for the main target and one for the ECG
 * target, and gives each stream a first due time. A single loop on the calling thread then sends
 * whatever is due, moves that stream's due time on by its period and sleeps until the next one.
 * The elapsed steady clock time drives both the schedule and the end, and report_json turns the
 * counts into text.
 */
#include "tzor/fake_gateway/mix.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "tzor/fake_gateway/encode.hpp"
#include "tzor/json/value.hpp"
#include "tzor/json/write.hpp"

namespace tzor::fake_gateway {

namespace {

// Holds either an IPv4 or an IPv6 address; len and family must fit what was copied into addr,
// since family decides which kind of socket run_mix opens.
struct Target {
  sockaddr_storage addr{};
  socklen_t len = 0;
  int family = AF_INET;
};

// Splits at the last colon because an IPv6 host contains colons itself: "[::1]:14550" gives host
// "[::1]" and port 14550. An IPv6 host without brackets is tried as IPv4 and refused. Names such
// as "localhost" are refused too, as inet_pton takes only numeric addresses.
std::expected<Target, std::string> parse_target(const std::string& text) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos) return std::unexpected("target needs host:port: " + text);
  std::string host = text.substr(0, colon);
  const std::string port_text = text.substr(colon + 1);
  char* end = nullptr;
  const long port = std::strtol(port_text.c_str(), &end, 10);
  if (port_text.empty() || *end != '\0' || port <= 0 || port > 65535)
    return std::unexpected("bad port in target: " + text);
  Target t;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET6, host.c_str(), &a.sin6_addr) != 1 || !IN6_IS_ADDR_LOOPBACK(&a.sin6_addr))
      return std::unexpected("only loopback targets are allowed: " + text);
    std::memcpy(&t.addr, &a, sizeof a);
    t.len = sizeof a;
    t.family = AF_INET6;
    return t;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1 || (ntohl(a.sin_addr.s_addr) >> 24) != 127)
    return std::unexpected("only loopback targets are allowed: " + text);
  std::memcpy(&t.addr, &a, sizeof a);
  t.len = sizeof a;
  return t;
}

// Owns its descriptor and closes it once; copying is deleted because two owners would close the
// same number twice. The constructor does not report failure, so check ok() before use.
class Socket {
 public:
  explicit Socket(int family) : fd_(::socket(family, SOCK_DGRAM, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  bool ok() const { return fd_ >= 0; }
  // Sends from `address` (a loopback address), so the studio sees the gateway's own address.
  bool bind_to(const std::string& address) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
        (ntohl(a.sin_addr.s_addr) >> 24) != 127)
      return false;
    // The port is left at 0, so the system picks a free one and both sockets of a run can bind the
    // same address.
    return ::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  }
  // True means the system took the whole frame, not that anything received it.
  bool send(const Target& t, const Frame& f) const {
    return ::sendto(fd_, f.data(), f.size(), 0, reinterpret_cast<const sockaddr*>(&t.addr),
                    t.len) == static_cast<ssize_t>(f.size());
  }

 private:
  int fd_;
};

// A synthetic ECG trace that moves in steps of 128 so the delta encoding carries it exactly.
std::int16_t ecg_sample(std::uint32_t index, int device) {
  const double t = static_cast<double>(index) / 500.0;
  // Position within the current beat, from 0 up to 1, at 1.2 beats a second. The spike below fills
  // the first 4 percent, about 33 ms, and device * 0.1 shifts it from one device to the next.
  const double beat = std::fmod(t * 1.2 + device * 0.1, 1.0);
  double v = 8.0 * std::sin(2.0 * 3.14159265358979 * t * 1.2);
  if (beat < 0.04) v += 60.0 * std::sin(3.14159265358979 * beat / 0.04);
  // The sine adds at most 8 and the spike at most 60, so the result stays within 68 * 128 = 8704
  // and fits 16 bits. Rounding comes before the multiplication, which keeps each value a multiple
  // of 128.
  return static_cast<std::int16_t>(128 * static_cast<int>(std::lround(v)));
}

// Per-device counters and due times, the latter in microseconds since the start. The three seq
// counters are raised before use, so the first frame carries 1; ecg_frame is raised after use and
// starts at 0.
struct DeviceClock {
  std::uint16_t id = 0;
  std::uint8_t gw = 1;
  std::uint16_t seq = 0;
  std::uint16_t beat_seq = 0;
  std::uint16_t status_seq = 0;
  std::uint32_t ecg_frame = 0;
  std::int64_t next_summary = 0;
  std::int64_t next_beat = 0;
  std::int64_t next_status = 0;
  std::int64_t next_ecg = 0;
};

constexpr std::int64_t kEcgPeriodUs = 64000;  // 32 samples at 500 Hz

}  // namespace

std::expected<void, std::string> check_loopback_target(const std::string& target) {
  auto t = parse_target(target);
  if (!t) return std::unexpected(t.error());
  return {};
}

std::expected<MixReport, std::string> run_mix(const MixOptions& o, const SummarySent& on_summary) {
  // At least one device is needed because the count is a divisor below.
  if (o.devices < 1 || o.devices > 4096)
    return std::unexpected(std::string("devices must be 1..4096"));
  if (o.duration_ms < 0 || o.duration_ms > 24LL * 3600 * 1000)
    return std::unexpected(std::string("duration must be 0..86400000 ms"));
  auto main_target = parse_target(o.target);
  if (!main_target) return std::unexpected(main_target.error());
  auto ecg_target = parse_target(o.ecg_target);
  if (!ecg_target) return std::unexpected(ecg_target.error());
  Socket main_sock(main_target->family);
  Socket ecg_sock(ecg_target->family);
  if (!main_sock.ok() || !ecg_sock.ok())
    return std::unexpected(std::string("cannot open a UDP socket"));
  if (!o.source_address.empty() &&
      (main_target->family != AF_INET || !main_sock.bind_to(o.source_address) ||
       ecg_target->family != AF_INET || !ecg_sock.bind_to(o.source_address)))
    return std::unexpected("cannot send from " + o.source_address + " (an IPv4 loopback address)");

  // Without a set count there is one gateway for each ten devices, rounded up: 25 devices give 34
  // / 10 = 3. The cap of 255 keeps the gateway id, which starts at 1, within 8 bits.
  const int gateways =
      o.gateways > 0 ? std::min(o.gateways, 255) : std::min(255, (o.devices + 9) / 10);
  const std::int64_t n = o.devices;
  // Times in microseconds since start; each device's streams are spread over the period.
  std::vector<DeviceClock> devs(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    auto& d = devs[static_cast<std::size_t>(i)];
    d.id = static_cast<std::uint16_t>(o.first_device_id + i);
    d.gw = static_cast<std::uint8_t>(1 + i % gateways);
    // With four devices the first summaries fall at 0, 250000, 500000 and 750000, so they do not
    // go out in one burst. The beat follows half a second after the summary and the status a
    // quarter.
    d.next_summary = i * 1000000 / n;
    d.next_beat = d.next_summary + 500000;
    d.next_status = d.next_summary + 250000;
    d.next_ecg = i * kEcgPeriodUs / n;
  }
  std::vector<std::int64_t> next_gw(static_cast<std::size_t>(gateways));
  std::vector<GatewayCounters> gw_counters(static_cast<std::size_t>(gateways));
  for (int g = 0; g < gateways; ++g) {
    next_gw[static_cast<std::size_t>(g)] = g * 1000000LL / gateways + 100000;
    gw_counters[static_cast<std::size_t>(g)].gw_id = static_cast<std::uint8_t>(g + 1);
    gw_counters[static_cast<std::size_t>(g)].battery_pct = 90;
  }

  MixReport rep;
  const auto start = std::chrono::steady_clock::now();
  const std::int64_t end_us = o.duration_ms * 1000;
  auto elapsed_us = [&] {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
  };
  auto send = [&](const Socket& s, const Target& t, const Frame& f, std::uint64_t& counter) {
    if (s.send(t, f))
      ++counter;
    else
      ++rep.send_errors;
  };

  // Bounded: every pass either sends or sleeps until the next due time, and the clock ends it.
  const std::int64_t max_passes = 50 * (o.duration_ms + 1000) + 1000;
  for (std::int64_t pass = 0; pass < max_passes; ++pass) {
    const std::int64_t now = elapsed_us();
    if (now >= end_us) break;
    std::int64_t next_due = end_us;
    for (auto& d : devs) {
      const auto rx_ms = static_cast<std::uint32_t>(now / 1000);
      if (d.next_summary <= now) {
        Summary s;
        s.device_id = d.id;
        s.seq = ++d.seq;
        // Gives 65 to 84, so the division below cannot be by zero: seq 1 of device 10 gives 65 +
        // 11 = 76 bpm and 60000 / 76 = 789 ms.
        s.hr_bpm = static_cast<std::uint8_t>(65 + (d.seq + d.id) % 20);
        s.rr_ms = static_cast<std::uint16_t>(60000 / s.hr_bpm);
        if (o.model) {
          const auto now_state = o.model->next_summary(d.id);
          s.flags = now_state.flags;
          s.finalize_seq = now_state.finalize_seq;
          s.marker_ack_id = now_state.marker_ack_id;
          s.marker_ack_status = now_state.marker_ack_status;
        } else {
          s.finalize_seq = 0;
        }
        send(main_sock, *main_target, envelope_v3(s, d.gw, -55, rx_ms, std::uint8_t{90}),
             rep.summary);
        // Called after the send even if that failed, and on the sending thread, so a slow callback
        // delays the streams.
        if (on_summary)
          on_summary(d.id, s.seq,
                     std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count());
        // Gateway ids start at 1 and the vector at 0. The counts go out in the next gateway status
        // and rise even when the send failed.
        auto& c = gw_counters[static_cast<std::size_t>(d.gw - 1)];
        ++c.relay_rx_total;
        ++c.relay_forwarded_total;
        // Adds the period to the old due time, not to now, so lateness does not build up: a
        // summary due at 1000000 but sent at 1004000 is next due at 2000000. After a long stall
        // the missed ones go out one per pass, without sleeping in between.
        d.next_summary += 1000000;
      }
      if (d.next_beat <= now) {
        Beat b;
        b.device_id = d.id;
        b.seq = ++d.beat_seq;
        b.beat_sequence = d.beat_seq;
        b.beat_tick_ms = rx_ms;
        send(main_sock, *main_target, beat_event(b), rep.beat);
        d.next_beat += 1000000;
      }
      if (d.next_status <= now) {
        ProtocolStatus p;
        p.device_id = d.id;
        p.seq = ++d.status_seq;
        p.uptime_ms = rx_ms;
        p.last_sync_ms = rx_ms;
        send(main_sock, *main_target, protocol_status(p), rep.protocol_status);
        d.next_status += 10000000;
      }
      if (o.live_ecg && d.next_ecg <= now) {
        EcgBlock e;
        e.device_id = d.id;
        // A frame's flags are the device's status flags, as in its summaries: a frame saying
        // "not recording" while the summaries say recording would flip the device's state on
        // every page that reads the frames.
        e.flags = o.model ? o.model->status_flags(d.id) : Summary{}.flags;
        e.frame_seq = d.ecg_frame;
        // Continues where the previous frame ended, so the trace has no gaps: frame 3 starts at
        // sample 96.
        e.first_sample_index = d.ecg_frame * 32;
        for (std::uint32_t k = 0; k < 32; ++k)
          e.samples.push_back(ecg_sample(e.first_sample_index + k, d.id));
        send(ecg_sock, *ecg_target, live_ecg_envelope(live_ecg_delta(e), d.gw, -55, rx_ms),
             rep.live_ecg);
        ++d.ecg_frame;
        d.next_ecg += kEcgPeriodUs;
      }
      next_due = std::min({next_due, d.next_summary, d.next_beat, d.next_status});
      // With live ECG off, next_ecg never moves on. Counting it here would leave a due time in the
      // past, and the loop would spin without sleeping.
      if (o.live_ecg) next_due = std::min(next_due, d.next_ecg);
    }
    for (std::size_t g = 0; g < next_gw.size(); ++g) {
      if (next_gw[g] <= now) {
        send(main_sock, *main_target, gateway_status(gw_counters[g]), rep.gateway_status);
        next_gw[g] += 1000000;
      }
      next_due = std::min(next_due, next_gw[g]);
    }
    // Reads the clock again because sending has taken time since now was read. Nothing sleeps when
    // a stream is already due, and one sleep lasts about 5 ms at most before the times are checked
    // again.
    const std::int64_t wait = next_due - elapsed_us();
    if (wait > 0)
      std::this_thread::sleep_for(std::chrono::microseconds(std::min<std::int64_t>(wait, 5000)));
  }
  rep.elapsed_ms = elapsed_us() / 1000;
  return rep;
}

std::string report_json(const MixOptions& o, const MixReport& r) {
  json::Value sent = json::Value::object();
  sent["summary"] = static_cast<unsigned long long>(r.summary);
  sent["live_ecg"] = static_cast<unsigned long long>(r.live_ecg);
  sent["beat"] = static_cast<unsigned long long>(r.beat);
  sent["gateway_status"] = static_cast<unsigned long long>(r.gateway_status);
  sent["protocol_status"] = static_cast<unsigned long long>(r.protocol_status);
  sent["total"] = static_cast<unsigned long long>(r.total());
  json::Value v = json::Value::object();
  v["devices"] = o.devices;
  // MixReport is not asked for the gateway count, so this must stay the same formula as in
  // run_mix; 4096 devices with no set count give 255 in both.
  v["gateways"] = o.gateways > 0 ? std::min(o.gateways, 255) : std::min(255, (o.devices + 9) / 10);
  v["duration_ms"] = static_cast<long long>(o.duration_ms);
  v["elapsed_ms"] = static_cast<long long>(r.elapsed_ms);
  v["send_errors"] = static_cast<unsigned long long>(r.send_errors);
  v["target"] = o.target;
  v["ecg_target"] = o.ecg_target;
  v["sent"] = std::move(sent);
  return json::to_string(v);
}

}  // namespace tzor::fake_gateway
