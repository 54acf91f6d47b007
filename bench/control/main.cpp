// control_bench [rounds_1] [rounds_32] [delay_ms] [writes_s]: the control API under load, two
// figures in one run on a store on the real disk (a folder under the system temp directory).
//
// Control writes (writes_s, 20 s; 0 skips): 8 keep-alive clients, each on its own device seeded in
// stage active (memory and store), alternate `confirm_main` through POST /v1/control/command and a
// questionnaire-status ping for writes_s seconds. Beside it, the reference: the store work of those
// requests replayed directly through libs/tzor_ops_store in 8 tight loops on a store of its own,
// with the same opens the handlers make (each use takes its connection with reuse_store, as the
// handlers do, and drops it after):
//   - the participant row in its immediate transaction, checked against its expected revision;
//   - confirm_main: the session event in its free slot; the ping: its history row;
//   - the control status snapshot's store read (study defaults and study info).
// Reported: requests/s and p50/p99 of both, and the rate ratio (goal at least 0.75, p99 < 50 ms).
//
// Recording acknowledgement (rounds_1 and rounds_32 rounds; 0 skips): the real runtime tasks
// (ingest listener, processor, API server) run on loopback while the fake gateway's mix streams
// 50 devices to the ingest port and its command side answers the recording commands. 1, then 32
// concurrent start requests on their own devices, each decided by one of three roads:
//   - datagram: the gateway answers the status request delay_ms (150) later with a start-blocking
//     code;
//   - summary: delay_ms after the status request the device's summary frame flips `acquiring`;
//   - silent: nothing answers; the wait runs to its deadline.
// Decision latency is measured from the deciding datagram's send to the answer's receipt. The
// silent overshoot is how far past the wait's deadline the answer arrives: the wait starts right
// after the handler publishes the device's recording status (the handler's last step before it),
// so the deadline is that publication's `ts_ms` plus the time-out (a publication is matched to its
// request by device and intent time; `ts_ms` is taken before the send, so the figure errs long).
// Beside it, `silent_after_status_request`: from the status request's arrival at the gateway
// plus the time-out, which also counts the audit and the publication before the wait.
// Floor, in the same run: a loopback datagram to a waiting receiver that then writes 1 KB on an
// open loopback TCP connection. One JSON line per figure on stdout.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tzor/base/event_sink.hpp"
#include "tzor/base/log.hpp"
#include "tzor/fake_gateway/command_side.hpp"
#include "tzor/fake_gateway/encode.hpp"
#include "tzor/fake_gateway/mix.hpp"
#include "tzor/json/read.hpp"
#include "tzor/json/write.hpp"
#include "tzor/ops_protocol/frames.hpp"
#include "tzor/ops_runtime/api_server.hpp"
#include "tzor/ops_runtime/runtime_tasks.hpp"
#include "tzor/ops_store/events.hpp"
#include "tzor/ops_store/participants.hpp"
#include "tzor/ops_store/questionnaires.hpp"
#include "tzor/ops_store/store.hpp"
#include "tzor/ops_store/study.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
namespace fg = tzor::fake_gateway;
namespace rt = tzor::ops_runtime;
namespace ops_store = tzor::ops_store;
using namespace std::chrono_literals;

namespace {

constexpr std::uint16_t kFirstBenchDevice = 1001;
constexpr std::uint8_t kBenchGateway = 200;
// The decision's delay after the status request (argv[3]); silent waits end 50 ms after it.
std::chrono::milliseconds g_decision_delay = 150ms;
constexpr std::uint64_t kDecidingTimeoutMs = 1500;
constexpr std::uint8_t kIdleFlags =
    tzor::ops_protocol::kPacketSdOk | tzor::ops_protocol::kPacketHrValid;
constexpr std::uint8_t kAcquiringFlags = kIdleFlags | tzor::ops_protocol::kPacketAcquiring;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Unix time in ms with a fraction, the clock of the publications' `ts_ms`.
double wall_ms() {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count()) /
         1000.0;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

class UdpOut {
 public:
  UdpOut() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {}
  ~UdpOut() { ::close(fd_); }
  void send(std::uint16_t port, const void* data, std::size_t n) {
    auto to = loopback(port);
    std::lock_guard lk(m_);
    ::sendto(fd_, data, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }

 private:
  int fd_;
  std::mutex m_;
};

struct Answer {
  unsigned status = 0;
  std::string body;
  std::int64_t done_ns = 0;
  double done_wall_ms = 0;
};

Answer post(std::uint16_t port, const std::string& target, const std::string& body) {
  asio::io_context io;
  asio::ip::tcp::socket sock(io);
  sock.connect({asio::ip::make_address("127.0.0.1"), port});
  http::request<http::string_body> req(http::verb::post, target, 11);
  req.set(http::field::host, "127.0.0.1");
  req.set(http::field::content_type, "application/json");
  req.body() = body;
  req.prepare_payload();
  http::write(sock, req);
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(sock, buf, res);
  return {res.result_int(), res.body(), now_ns(), wall_ms()};
}

std::int64_t as_i64(const tzor::json::Value& v) {
  return v.kind() == tzor::json::Kind::Unsigned ? static_cast<std::int64_t>(v.as_unsigned())
                                                : v.as_negative();
}

// The recording-status publications, as a peer on the recording stream reads them: for each
// device and intent time, the `ts_ms` of the first publication carrying them.
class PublicationLog {
 public:
  explicit PublicationLog(const rt::api::TextBroadcast& tx) : rx_(tx.subscribe()) {
    reader_ = std::thread([this] { read(); });
  }
  ~PublicationLog() {
    stop_ = true;
    reader_.join();
  }
  std::optional<std::int64_t> published_ms(std::uint16_t device, std::int64_t intent_ms) {
    std::lock_guard lk(m_);
    auto it = first_.find({device, intent_ms});
    if (it == first_.end()) return std::nullopt;
    return it->second;
  }
  std::uint64_t lagged() const { return lagged_.load(); }

 private:
  void read() {
    while (!stop_) {
      auto item = rx_.recv_for(20ms);
      if (!item) {
        if (item.error().code == tzor::base::BroadcastErrc::Lagged) lagged_ += item.error().skipped;
        continue;
      }
      auto doc = tzor::json::parse(*item);
      if (!doc || !doc->is_object()) continue;
      const auto* ts = doc->find("ts_ms");
      const auto* devices = doc->find("devices");
      if (!ts || !ts->is_integer() || !devices || !devices->is_array()) continue;
      for (const auto& e : devices->as_array()) {
        const auto* id = e.find("device_id");
        const auto* rs = e.find("recording_status");
        const auto* at = rs ? rs->find("intent_at_ms") : nullptr;
        if (!id || !id->is_integer() || !at || !at->is_integer()) continue;
        std::lock_guard lk(m_);
        first_.try_emplace({static_cast<std::uint16_t>(id->as_unsigned()), as_i64(*at)},
                           as_i64(*ts));
      }
    }
  }
  tzor::base::BroadcastReceiver<std::string> rx_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> lagged_{0};
  std::mutex m_;
  std::map<std::pair<std::uint16_t, std::int64_t>, std::int64_t> first_;
  std::thread reader_;
};

// The intent time of a recording answer (its debug entry's `ts_ms`).
std::optional<std::int64_t> intent_ms_of(const std::string& body) {
  auto doc = tzor::json::parse(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto* debug = doc->find("debug");
  if (!debug || !debug->is_array() || debug->as_array().empty()) return std::nullopt;
  const auto* ts = debug->as_array()[0].find("ts_ms");
  if (!ts || !ts->is_integer()) return std::nullopt;
  return as_i64(*ts);
}

// A datagram to a receiver blocked in recv, which then writes 1 KB on an open TCP connection.
std::vector<double> floor_samples(int n) {
  int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
  auto a = loopback(0);
  ::bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(udp, reinterpret_cast<sockaddr*>(&a), &len);
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  auto t = loopback(0);
  ::bind(listener, reinterpret_cast<sockaddr*>(&t), sizeof t);
  ::listen(listener, 1);
  len = sizeof t;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&t), &len);
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ::connect(client, reinterpret_cast<sockaddr*>(&t), sizeof t);
  int server = ::accept(listener, nullptr, nullptr);
  int one = 1;
  ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::thread echo([&] {
    char d[64];
    std::string kb(1024, 'x');
    for (int i = 0; i < n; ++i) {
      if (::recv(udp, d, sizeof d, 0) < 0) break;
      ::send(server, kb.data(), kb.size(), 0);
    }
  });
  UdpOut out;
  std::vector<double> lat;
  char buf[1024];
  for (int i = 0; i < n; ++i) {
    std::this_thread::sleep_for(1ms);  // the receiver is waiting again
    const auto t0 = now_ns();
    out.send(ntohs(a.sin_port), "x", 1);
    std::size_t got = 0;
    while (got < sizeof buf) {
      auto r = ::recv(client, buf, sizeof buf - got, 0);
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    lat.push_back(static_cast<double>(now_ns() - t0) / 1e6);
  }
  echo.join();
  for (int fd : {udp, listener, client, server}) ::close(fd);
  return lat;
}

enum class Road { Datagram, Summary, Silent };
const char* road_name(Road r) {
  return r == Road::Datagram ? "datagram" : r == Road::Summary ? "summary" : "silent";
}

// What the command side saw of one device in the current round.
struct DeviceRound {
  std::int64_t status_request_ns = 0;
  std::int64_t decided_ns = 0;
};

class Bench {
 public:
  // Made before the runtime, whose listeners send the recording commands to its command port;
  // attached to their ports once they are bound.
  explicit Bench(const rt::api::TextBroadcast& recording_tx) : publications_(recording_tx) {
    decider_ = std::thread([this] { decide_loop(); });
  }
  void attach(std::uint16_t ingest_port, std::uint16_t api_port) {
    ingest_port_ = ingest_port;
    api_port_ = api_port;
  }
  ~Bench() {
    {
      std::lock_guard lk(m_);
      stop_ = true;
    }
    cv_.notify_all();
    decider_.join();
  }

  std::uint16_t command_port() const { return gateway_.port(); }
  std::uint64_t publications_lagged() const { return publications_.lagged(); }
  std::uint64_t summaries_sent() const { return summaries_.load(); }

  void summary(std::uint16_t device_id, std::uint8_t flags) {
    fg::Summary s;
    s.device_id = device_id;
    s.seq = ++seq_[device_id];
    s.flags = flags;
    auto f = fg::envelope_v3(s, kBenchGateway, -50, 0, std::uint8_t{90});
    out_.send(ingest_port_, f.data(), f.size());
    ++summaries_;
  }

  // n concurrent starts on their own devices; the figures of this round are appended.
  struct Figures {
    std::vector<double> values;
    std::vector<double> after_status_request;  // silent road only
    int unmatched = 0;                         // silent answers without their publication
    std::map<std::string, int> outcomes;
  };
  void round(Road road, int n, Figures& figures) {
    {
      std::lock_guard lk(m_);
      road_ = road;
      rounds_.clear();
    }
    for (int i = 0; i < n; ++i)
      summary(static_cast<std::uint16_t>(kFirstBenchDevice + i), kIdleFlags);
    std::this_thread::sleep_for(100ms);
    const std::uint64_t timeout = road == Road::Silent
                                      ? static_cast<std::uint64_t>(g_decision_delay.count()) + 50
                                      : kDecidingTimeoutMs;
    std::vector<Answer> answers(static_cast<std::size_t>(n));
    std::vector<std::thread> clients;
    for (int i = 0; i < n; ++i)
      clients.emplace_back([&, i] {
        answers[static_cast<std::size_t>(i)] =
            post(api_port_,
                 "/v1/control/devices/" + std::to_string(kFirstBenchDevice + i) + "/recording",
                 R"({"recording":true,"ack_timeout_ms":)" + std::to_string(timeout) + "}");
      });
    for (auto& c : clients) c.join();
    std::lock_guard lk(m_);
    for (int i = 0; i < n; ++i) {
      const auto& a = answers[static_cast<std::size_t>(i)];
      const auto id = static_cast<std::uint16_t>(kFirstBenchDevice + i);
      const auto& dr = rounds_[id];
      auto at = a.body.find(R"("status":")", a.body.find(R"("state":{)"));
      std::string status = at == std::string::npos
                               ? "?"
                               : a.body.substr(at + 10, a.body.find('"', at + 10) - at - 10);
      ++figures.outcomes[status];
      if (road == Road::Silent) {
        if (dr.status_request_ns)
          figures.after_status_request.push_back(
              static_cast<double>(a.done_ns - dr.status_request_ns) / 1e6 -
              static_cast<double>(timeout));
        auto intent = intent_ms_of(a.body);
        auto published = intent ? publications_.published_ms(id, *intent) : std::nullopt;
        if (published)
          figures.values.push_back(a.done_wall_ms - static_cast<double>(*published) -
                                   static_cast<double>(timeout));
        else
          ++figures.unmatched;
      } else if (dr.decided_ns) {
        figures.values.push_back(static_cast<double>(a.done_ns - dr.decided_ns) / 1e6);
      }
    }
  }

 private:
  std::vector<std::string> on_line(const fg::ReceivedLine& l) {
    if (!l.command || l.command->payload != "!STATT_STATUS_V2\n") return {};
    std::lock_guard lk(m_);
    rounds_[l.command->device_id].status_request_ns = l.steady_ns;
    if (road_ != Road::Silent)
      pending_.push_back({l.command->device_id, l.from_port,
                          l.steady_ns + std::chrono::nanoseconds(g_decision_delay).count()});
    cv_.notify_all();
    return {};
  }

  void decide_loop() {
    std::unique_lock lk(m_);
    while (!stop_) {
      if (pending_.empty()) {
        cv_.wait_for(lk, 20ms);
        continue;
      }
      auto next =
          std::min_element(pending_.begin(), pending_.end(),
                           [](const auto& a, const auto& b) { return a.due_ns < b.due_ns; });
      const auto wait = next->due_ns - now_ns();
      if (wait > 0) {
        cv_.wait_for(lk, std::chrono::nanoseconds(wait));
        continue;
      }
      Pending p = *next;
      pending_.erase(next);
      const Road road = road_;
      lk.unlock();
      const auto sent = now_ns();
      if (road == Road::Datagram) {
        fg::CommandStatusReply r;
        r.target_device_id = p.device_id;
        r.result = "ACQ_START_BLOCKED_STORAGE";
        auto text = fg::encode_command_status(r);
        out_.send(p.reply_port, text.data(), text.size());
      } else {
        summary(p.device_id, kAcquiringFlags);
      }
      lk.lock();
      rounds_[p.device_id].decided_ns = sent;
    }
  }

  struct Pending {
    std::uint16_t device_id;
    std::uint16_t reply_port;
    std::int64_t due_ns;
  };
  std::atomic<std::uint16_t> ingest_port_{0}, api_port_{0};
  PublicationLog publications_;
  UdpOut out_;
  std::map<std::uint16_t, std::uint16_t> seq_;
  std::atomic<std::uint64_t> summaries_{0};
  std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false;
  Road road_ = Road::Silent;
  std::map<std::uint16_t, DeviceRound> rounds_;
  std::vector<Pending> pending_;
  fg::CommandGateway gateway_{[this](const fg::ReceivedLine& l) { return on_line(l); }};
  std::thread decider_;
};

void print(tzor::json::Value v) {
  std::printf("%s\n", tzor::json::to_string(v).c_str());
  std::fflush(stdout);
}

// --- Control writes ---

constexpr int kWriteClients = 8;
constexpr std::uint16_t kFirstWriteDevice = 2001;

std::uint16_t write_device(int client) {
  return static_cast<std::uint16_t>(kFirstWriteDevice + client);
}

// One keep-alive connection; each post is one timed request.
class KeepAlive {
 public:
  explicit KeepAlive(std::uint16_t port) : sock_(io_) {
    sock_.connect({asio::ip::make_address("127.0.0.1"), port});
    sock_.set_option(asio::ip::tcp::no_delay(true));
  }
  unsigned post(const std::string& target, const std::string& body) {
    http::request<http::string_body> req(http::verb::post, target, 11);
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::content_type, "application/json");
    req.keep_alive(true);
    req.body() = body;
    req.prepare_payload();
    http::write(sock_, req);
    http::response<http::string_body> res;
    http::read(sock_, buf_, res);
    return res.result_int();
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::socket sock_;
  beast::flat_buffer buf_;
};

struct LoadFigures {
  std::uint64_t requests = 0, failed = 0;
  double rps = 0, p50_ms = 0, p99_ms = 0;
};

// Runs `one(client, i)` on kWriteClients threads until `seconds` have passed; each call is one
// timed request, false a failed one.
template <class F>
LoadFigures drive_for(int seconds, F one) {
  std::vector<std::vector<double>> lat(kWriteClients);
  std::atomic<std::uint64_t> failed{0};
  const std::int64_t start = now_ns();
  const std::int64_t end = start + static_cast<std::int64_t>(seconds) * 1'000'000'000;
  std::vector<std::thread> threads;
  for (int c = 0; c < kWriteClients; ++c)
    threads.emplace_back([&, c] {
      for (int i = 0; now_ns() < end; ++i) {
        const std::int64_t t0 = now_ns();
        if (!one(c, i)) ++failed;
        lat[static_cast<std::size_t>(c)].push_back(static_cast<double>(now_ns() - t0) / 1e6);
      }
    });
  for (auto& t : threads) t.join();
  const double wall_s = static_cast<double>(now_ns() - start) / 1e9;
  std::vector<double> all;
  for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
  LoadFigures f;
  f.requests = all.size();
  f.failed = failed.load();
  f.rps = static_cast<double>(all.size()) / wall_s;
  f.p50_ms = percentile(all, 0.5);
  f.p99_ms = percentile(all, 0.99);
  return f;
}

std::optional<ops_store::Connection> open_at(const std::string& path) {
  auto c = ops_store::reuse_store(path);
  if (!c) return std::nullopt;
  return std::move(*c);
}

// The device's row in stage active, written with the revision the writer expects stored.
bool write_active_row(const std::string& path, std::uint16_t device, std::int64_t updated_ms,
                      std::optional<std::int64_t> expected, std::optional<std::int64_t> confirmed) {
  auto conn = open_at(path);
  if (!conn) return false;
  ops_store::ParticipantRowPatch row;
  row.device_id = device;
  row.stage = "active";
  row.main_confirmed_ms = std::optional<std::optional<std::int64_t>>(confirmed);
  row.updated_ms = updated_ms;
  row.notes = std::vector<tzor::json::Value>{};
  row.questionnaire = tzor::json::Value::object();
  row.questionnaire_progress = tzor::json::Value::object();
  std::vector<ops_store::ParticipantRowWrite> rows{{row, expected}};
  return ops_store::persist_participants(*conn, rows).has_value();
}

// Seeds every client's device in stage active, in memory and in the store, at one revision.
bool seed_active_devices(const rt::SharedRuntimeState& runtime, const std::string& path,
                         std::int64_t revision) {
  for (int c = 0; c < kWriteClients; ++c)
    if (!write_active_row(path, write_device(c), revision, std::nullopt, std::nullopt))
      return false;
  auto g = runtime->write();
  for (int c = 0; c < kWriteClients; ++c) {
    rt::IngressParticipantState p;
    p.device_id = write_device(c);
    p.stage = "active";
    p.questionnaire = tzor::json::Value::object();
    p.questionnaire_progress = tzor::json::Value::object();
    p.updated_ms = revision;
    g->ingress_control.participants[p.device_id] = p;
  }
  return true;
}

std::string confirm_body(int c) {
  return R"({"command":"confirm_main","device_id":)" + std::to_string(write_device(c)) + "}";
}

std::string ping_body(int c, int i) {
  return R"({"slot":"q1","state":"in_progress","answered_question_ids":["a","b"],)"
         R"("last_question_id":"b","idempotency_key":"bench-)" +
         std::to_string(c) + "-" + std::to_string(i) + "\"}";
}

LoadFigures api_writes(std::uint16_t port, int seconds) {
  std::vector<std::unique_ptr<KeepAlive>> clients;
  for (int c = 0; c < kWriteClients; ++c) clients.push_back(std::make_unique<KeepAlive>(port));
  return drive_for(seconds, [&](int c, int i) {
    auto& client = *clients[static_cast<std::size_t>(c)];
    if (i % 2 == 0) return client.post("/v1/control/command", confirm_body(c)) == 200;
    return client.post(
               "/v1/control/devices/" + std::to_string(write_device(c)) + "/questionnaire_status",
               ping_body(c, i)) == 200;
  });
}

// The store work of the same requests, replayed directly.
LoadFigures reference_writes(const std::string& path, int seconds) {
  std::vector<std::int64_t> revision(kWriteClients, 1);
  for (int c = 0; c < kWriteClients; ++c)
    if (!write_active_row(path, write_device(c), 1, std::nullopt, std::nullopt)) return {};
  std::atomic<std::int64_t> next_event{1};
  return drive_for(seconds, [&](int c, int i) {
    const std::uint16_t device = write_device(c);
    const std::int64_t now = tzor::ops_runtime::now_ms();
    auto& rev = revision[static_cast<std::size_t>(c)];
    const std::int64_t next = std::max(now, rev + 1);
    const bool confirm = i % 2 == 0;
    if (!write_active_row(path, device, next, rev,
                          confirm ? std::optional<std::int64_t>(now) : std::nullopt))
      return false;
    rev = next;
    {
      auto conn = open_at(path);
      if (!conn) return false;
      if (confirm) {
        ops_store::SessionEvent e{now * 1000 + (next_event++ % 1000),
                                  0,
                                  now,
                                  "control.main_confirmation",
                                  "external",
                                  device,
                                  "Main confirmed",
                                  tzor::json::Value::object()};
        if (!ops_store::insert_session_event_in_free_slot(*conn, e, std::nullopt)) return false;
      } else {
        if (!ops_store::insert_questionnaire_status_event(
                *conn, 0, device, "q1", "in_progress", {"a", "b"}, std::string("b"), std::nullopt,
                std::nullopt, now, "bench-" + std::to_string(c) + "-" + std::to_string(i),
                "external", std::nullopt))
          return false;
      }
    }
    auto conn = open_at(path);
    if (!conn) return false;
    (void)ops_store::load_study_defaults(*conn);
    (void)ops_store::list_participant_study_info(*conn);
    return true;
  });
}

tzor::json::Value load_json(const LoadFigures& f) {
  return tzor::json::Value::object(
      {{"requests", tzor::json::Value(static_cast<unsigned long long>(f.requests))},
       {"failed", tzor::json::Value(static_cast<unsigned long long>(f.failed))},
       {"rps", tzor::json::Value(f.rps)},
       {"p50_ms", tzor::json::Value(f.p50_ms)},
       {"p99_ms", tzor::json::Value(f.p99_ms)}});
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds_1 = argc > 1 ? std::atoi(argv[1]) : 30;
  const int rounds_32 = argc > 2 ? std::atoi(argv[2]) : 10;
  if (argc > 3) g_decision_delay = std::chrono::milliseconds(std::atoi(argv[3]));
  const int writes_s = argc > 4 ? std::atoi(argv[4]) : 20;
  tzor::base::log::set_filter(*tzor::base::log::parse_filter("off"));

  auto floor = floor_samples(2000);
  const double floor_p50 = percentile(floor, 0.5), floor_p99 = percentile(floor, 0.99);
  print(tzor::json::Value::object({{"kind", tzor::json::Value("floor")},
                                   {"p50_ms", tzor::json::Value(floor_p50)},
                                   {"p99_ms", tzor::json::Value(floor_p99)}}));

  const fs::path dir =
      fs::temp_directory_path() / ("tzor_control_bench_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  rt::RuntimeTaskInputs in;
  in.store_path = (dir / "tzor_studio_ops.sqlite").string();
  in.runtime = rt::make_shared_runtime_state(rt::RuntimeConfig{}, in.store_path);
  in.app_handle = std::make_shared<tzor::base::NullEventSink>();
  in.udp_bind = in.api_bind = in.external_api_bind = "127.0.0.1:0";
  in.live_ecg_bind = "127.0.0.1:0";
  in.live_ecg_enabled = false;
  rt::RuntimeTaskHooks hooks;
  std::atomic<std::uint16_t> udp{0}, api{0};
  hooks.on_udp_bound = [&](std::uint16_t p) { udp = p; };
  hooks.on_api_listening = [&](bool external, std::uint16_t p) {
    if (!external) api = p;
  };
  hooks.processor_stats = std::make_shared<rt::ProcessorStats>();
  Bench bench(in.recording_tx);
  in.gateway_send = rt::GatewaySendSettings{"127.0.0.1", bench.command_port()};
  auto tasks = rt::spawn_runtime_tasks(in, hooks);
  for (int i = 0; i < 1000 && !(udp && api); ++i) std::this_thread::sleep_for(10ms);
  if (!udp || !api) {
    std::fprintf(stderr, "listeners did not bind\n");
    return 1;
  }

  if (writes_s > 0) {
    const std::string ref_store = (dir / "reference.sqlite").string();
    if (!seed_active_devices(in.runtime, in.store_path, 1)) {
      std::fprintf(stderr, "could not seed the control-write devices\n");
      return 1;
    }
    const LoadFigures api_figures = api_writes(api, writes_s);
    const LoadFigures ref_figures = reference_writes(ref_store, writes_s);
    const double ratio = ref_figures.rps > 0 ? api_figures.rps / ref_figures.rps : 0.0;
    print(tzor::json::Value::object(
        {{"kind", tzor::json::Value("control_writes")},
         {"clients", tzor::json::Value(kWriteClients)},
         {"seconds", tzor::json::Value(writes_s)},
         {"api", load_json(api_figures)},
         {"reference", load_json(ref_figures)},
         {"ratio", tzor::json::Value(ratio)},
         {"goal_ratio", tzor::json::Value(0.75)},
         {"goal_p99_ms", tzor::json::Value(50.0)},
         {"met", tzor::json::Value(ratio >= 0.75 && api_figures.p99_ms < 50.0 &&
                                   api_figures.failed == 0)}}));
  }
  if (rounds_1 <= 0 && rounds_32 <= 0) {
    tasks->stop();
    fs::remove_all(dir);
    return 0;
  }

  std::atomic<bool> mixing{true};
  std::uint64_t mix_sent = 0;
  std::thread mix([&] {
    fg::MixOptions o;
    o.target = "127.0.0.1:" + std::to_string(udp.load());
    o.devices = 50;
    o.live_ecg = false;
    o.duration_ms = 5000;
    while (mixing) {
      auto rep = fg::run_mix(o, nullptr);
      if (rep) mix_sent += rep->total();
    }
  });

  {
    bench.attach(udp, api);
    for (int n : {1, 32}) {
      const int rounds = n == 1 ? rounds_1 : rounds_32;
      if (rounds <= 0) continue;
      for (Road road : {Road::Datagram, Road::Summary, Road::Silent}) {
        Bench::Figures figures;
        for (int r = 0; r < rounds; ++r) bench.round(road, n, figures);
        tzor::json::Value counts = tzor::json::Value::object();
        for (const auto& [k, v] : figures.outcomes) counts[k] = tzor::json::Value(v);
        const bool silent = road == Road::Silent;
        const double p99 = percentile(figures.values, 0.99);
        tzor::json::Value line = tzor::json::Value::object(
            {{"kind", tzor::json::Value(silent ? "silent_overshoot" : "decision")},
             {"road", tzor::json::Value(road_name(road))},
             {"concurrent", tzor::json::Value(n)},
             {"samples", tzor::json::Value(static_cast<unsigned long long>(figures.values.size()))},
             {"outcomes", counts},
             {"p50_ms", tzor::json::Value(percentile(figures.values, 0.5))},
             {"p99_ms", tzor::json::Value(p99)},
             {"goal_p99_ms", tzor::json::Value(silent ? 27.0 : floor_p99 + 27.0)},
             {"met", tzor::json::Value(p99 <= (silent ? 27.0 : floor_p99 + 27.0))}});
        if (silent) {
          line["unmatched"] = tzor::json::Value(figures.unmatched);
          line["silent_after_status_request"] = tzor::json::Value::object(
              {{"p50_ms", tzor::json::Value(percentile(figures.after_status_request, 0.5))},
               {"p99_ms", tzor::json::Value(percentile(figures.after_status_request, 0.99))}});
        }
        print(std::move(line));
      }
    }
    mixing = false;
    mix.join();
    const std::uint64_t sent = mix_sent + bench.summaries_sent();
    for (int i = 0; i < 100 && hooks.processor_stats->processed.load() < sent; ++i)
      std::this_thread::sleep_for(50ms);
    const auto processed = hooks.processor_stats->processed.load();
    print(tzor::json::Value::object(
        {{"kind", tzor::json::Value("ingest")},
         {"datagrams_sent", tzor::json::Value(static_cast<unsigned long long>(sent))},
         {"processed", tzor::json::Value(static_cast<unsigned long long>(processed))},
         {"lost",
          tzor::json::Value(static_cast<long long>(sent) - static_cast<long long>(processed))},
         {"recording_publications_lagged",
          tzor::json::Value(static_cast<unsigned long long>(bench.publications_lagged()))}}));
  }
  tasks->stop();
  fs::remove_all(dir);
  return 0;
}
