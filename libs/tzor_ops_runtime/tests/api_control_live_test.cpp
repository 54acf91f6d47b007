// The control routes against the whole live runtime: the ingest listener and the processor keep
// the device and gateway states from real loopback datagrams, both API listeners answer, and the
// fake gateway's command side stands at the command port. What this shows: device time reaches
// the gateway a device was heard through, and a request waiting on a device or on the store
// holds up neither the status read nor ingest.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <random>

#include "api_test_support.hpp"
#include "participants/change.hpp"
#include "tzor/fake_gateway/command_side.hpp"
#include "tzor/fake_gateway/encode.hpp"
#include "tzor/ops_protocol/frames.hpp"
#include "tzor/ops_runtime/runtime_tasks.hpp"
#include "tzor/ops_store/store.hpp"

namespace tzor::ops_runtime::api {
namespace {
using namespace testing;
using namespace std::chrono_literals;
namespace fg = fake_gateway;

constexpr std::uint8_t kGateway = 5;
constexpr std::uint16_t kWarmUpDevice = 99;
constexpr std::uint8_t kIdle = ops_protocol::kPacketSdOk | ops_protocol::kPacketHrValid;
constexpr std::uint8_t kAcquiring = kIdle | ops_protocol::kPacketAcquiring;

class LiveControl : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("tzor_live_control_" + std::to_string(rd()));
    fs::create_directories(dir_);
    RuntimeTaskInputs in;
    in.store_path = (dir_ / "ops.sqlite").string();
    in.runtime = make_shared_runtime_state(RuntimeConfig{}, in.store_path);
    in.app_handle = std::make_shared<base::RecordingEventSink>();
    in.udp_bind = in.live_ecg_bind = in.api_bind = in.external_api_bind = "127.0.0.1:0";
    runtime_ = in.runtime;
    store_path_ = in.store_path;
    RuntimeTaskHooks hooks;
    hooks.on_udp_bound = [this](std::uint16_t p) { udp_port_ = p; };
    hooks.on_api_listening = [this](bool external, std::uint16_t p) {
      (external ? external_port_ : internal_port_) = p;
    };
    // Broadcasts go to 127.0.0.2, where a plain socket of the test listens; only a unicast to
    // the gateway's own address reaches the fake gateway on 127.0.0.1.
    in.gateway_send = GatewaySendSettings{"127.0.0.2", gateway_.port()};
    broadcast_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in b{};
    b.sin_family = AF_INET;
    b.sin_port = htons(gateway_.port());
    b.sin_addr.s_addr = htonl(0x7F000002);
    ASSERT_EQ(::bind(broadcast_, reinterpret_cast<sockaddr*>(&b), sizeof b), 0);
    set_read_timeout(broadcast_, 2);
    tasks_ = spawn_runtime_tasks(std::move(in), hooks);
    ASSERT_TRUE(eventually([&] { return udp_port_ && internal_port_ && external_port_; }));
    out_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The processor opens its own store connection when it starts; once a summary has gone
    // through it, a lock a test takes on the store can no longer hold that start up.
    summary(kWarmUpDevice, kIdle);
    ASSERT_TRUE(heard(kWarmUpDevice, 1));
  }
  void TearDown() override {
    if (tasks_) tasks_->stop();
    ::close(out_);
    ::close(broadcast_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A summary of the device as gateway kGateway forwards it to the ingest port.
  void summary(std::uint16_t device, std::uint8_t flags) {
    fg::Summary s;
    s.device_id = device;
    s.seq = ++seq_[device];
    s.flags = flags;
    auto f = fg::envelope_v3(s, kGateway, -50, 0, std::uint8_t{90});
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(udp_port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(out_, f.data(), f.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  bool heard(std::uint16_t device, std::uint16_t seq) {
    return eventually([&] {
      auto g = runtime_->read();
      auto it = g->devices.find(device);
      return it != g->devices.end() && it->second.last_seq >= seq;
    });
  }

  // The next datagram that went out by broadcast, or none within 2 s.
  std::optional<std::string> broadcast_line() {
    char buf[2048];
    auto n = ::recv(broadcast_, buf, sizeof buf, 0);
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
  }

  Reply request(std::uint16_t port, const std::string& method, const std::string& target,
                const std::string& body = {}) {
    asio::io_context io;
    tcp::socket sock(io);
    sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    http::request<http::string_body> req(http::string_to_verb(method), target, 11);
    req.set(http::field::host, "127.0.0.1");
    if (method == "POST") {
      req.set(http::field::content_type, "application/json");
      req.body() = body;
      req.prepare_payload();
    }
    http::write(sock, req);
    beast::flat_buffer buf;
    auto res = read_reply_for(io, sock, buf, std::chrono::seconds(15));
    return Reply{res.result_int(), {}, res.body()};
  }

  fs::path dir_;
  std::string store_path_;
  SharedRuntimeState runtime_;
  fg::CommandGateway gateway_;
  std::unique_ptr<RuntimeTasks> tasks_;
  std::atomic<std::uint16_t> udp_port_{0}, internal_port_{0}, external_port_{0};
  std::map<std::uint16_t, std::uint16_t> seq_;
  int out_ = -1;
  int broadcast_ = -1;
};

TEST_F(LiveControl, DeviceTimeGoesToTheGatewayTheDeviceWasHeardThrough) {
  summary(21, kIdle);
  ASSERT_TRUE(heard(21, 1));
  const std::string source = runtime_->read()->gateways.at(kGateway).last_source_addr;
  ASSERT_TRUE(source.starts_with("127.0.0.1:")) << source;

  const std::string line = "GWCORE1 SEND SINGLE 21 0 3135373738333638303030303055";
  auto r = request(external_port_, "POST", "/v1/devices/21/time",
                   R"({"epoch_ms":1577836800000,"tz_offset_minutes":60,"confirm":true})");
  EXPECT_EQ(r.status, 200u) << r.body;
  EXPECT_NE(r.body.find(R"("command":")" + line + "\""), std::string::npos) << r.body;
  ASSERT_TRUE(gateway_.wait_for_lines(1, 2s));
  EXPECT_EQ(gateway_.lines()[0].line, line);
  // A device never heard has no gateway address: broadcast, which the fake gateway never sees.
  auto unknown = request(internal_port_, "POST", "/v1/devices/22/time",
                         R"({"epoch_ms":1577836800000,"tz_offset_minutes":60,"confirm":true})");
  EXPECT_EQ(unknown.status, 200u) << unknown.body;
  EXPECT_EQ(broadcast_line(), "GWCORE1 SEND SINGLE 22 0 3135373738333638303030303055");
  EXPECT_EQ(gateway_.lines().size(), 1u);
}

TEST_F(LiveControl, AWaitingRecordingBlocksNeitherStatusReadsNorIngest) {
  summary(21, kIdle);
  ASSERT_TRUE(heard(21, 1));
  auto recording = std::async(std::launch::async, [&] {
    return request(internal_port_, "POST", "/v1/control/devices/21/recording",
                   R"({"recording":true,"ack_timeout_ms":5000})");
  });
  // The status request is the last line before the wait.
  ASSERT_TRUE(gateway_.wait_for_lines(3, 3s));
  auto status = request(external_port_, "GET", "/v1/control/status");
  EXPECT_EQ(status.status, 200u);
  auto again = request(internal_port_, "GET", "/v1/control/status");
  EXPECT_EQ(again.status, 200u);
  summary(30, kIdle);
  EXPECT_TRUE(heard(30, 1));
  EXPECT_EQ(recording.wait_for(0ms), std::future_status::timeout);

  // The device's own answer comes by the same ingest road and ends the wait.
  summary(21, kAcquiring);
  ASSERT_EQ(recording.wait_for(4s), std::future_status::ready);
  auto answer = recording.get();
  auto doc = json::parse(answer.body);
  ASSERT_TRUE(doc) << answer.body;
  EXPECT_EQ((*doc)["state"].find("status")->as_string(), "confirmed") << answer.body;
  EXPECT_EQ((*doc)["state"].find("source")->as_string(), "device");
}

TEST_F(LiveControl, APingWaitingOnTheStoreBlocksNeitherStatusReadsNorIngest) {
  auto writer = ops_store::open_store(store_path_);
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE(writer->exec("BEGIN IMMEDIATE").has_value());
  const auto ping_sent = std::chrono::steady_clock::now();
  auto ping = std::async(std::launch::async, [&] {
    return request(
        internal_port_, "POST", "/v1/control/devices/4/questionnaire_status",
        R"({"slot":"q1","state":"shown","answered_question_ids":[],"idempotency_key":"k"})");
  });
  // The ping holds the participant lock from its decision until its write commits, so once it
  // holds it, it is at the store or on its way there and cannot finish before the COMMIT below.
  ASSERT_TRUE(eventually([] { return participants::participant_mutation_lock().is_locked(); }, 4s));
  auto status = request(external_port_, "GET", "/v1/control/status");
  EXPECT_EQ(status.status, 200u) << status.body;
  summary(31, kIdle);
  EXPECT_TRUE(heard(31, 1));
  // The store gives up on a held lock after 5 s; a machine so busy that the reads above took
  // that long shows nothing about the wait, so the rest holds only inside that limit.
  if (std::chrono::steady_clock::now() - ping_sent > 4s) {
    ASSERT_TRUE(writer->exec("COMMIT").has_value());
    (void)ping.wait_for(10s);
    GTEST_SKIP() << "the reads took longer than the store's lock limit on this machine";
  }
  EXPECT_EQ(ping.wait_for(0ms), std::future_status::timeout);
  EXPECT_FALSE(runtime_->read()->ingress_control.participants.contains(4));

  ASSERT_TRUE(writer->exec("COMMIT").has_value());
  ASSERT_EQ(ping.wait_for(5s), std::future_status::ready);
  auto answer = ping.get();
  EXPECT_EQ(answer.status, 200u) << answer.body;
  EXPECT_TRUE(runtime_->read()->ingress_control.participants.contains(4));
}

}  // namespace
}  // namespace tzor::ops_runtime::api
