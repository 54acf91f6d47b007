// Cost of each decoder against the cost of receiving one datagram on 127.0.0.1 with a plain
// recvmmsg loop, measured in the same run. The summary at the end prints each decoder as a
// share of one receive; goals: binary < 5 %, JSON < 25 %, pre-check < 2 %.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tzor/ops_protocol/frames.hpp"
#include "tzor/ops_protocol/json_frame.hpp"

namespace {

using namespace tzor::ops_protocol;
using Datagram = std::vector<std::uint8_t>;

// One fixed receive time goes to the binary parsers and the JSON decoder alike, so no clock read
// enters their measured loops. The JSON samples that carry ts_ms sit 1000 ms before it.
constexpr std::int64_t kT = 1'700'000'000'000;
// A LAN-style sender address: longer than the small-string buffer, as gateways' are.
const std::string kSource = "192.168.1.23:4210";

// Builds a zero-filled datagram of n bytes and patches it in place. The setters return the
// builder, so a whole datagram fits in one expression ending in .d, which copies the bytes out
// before the temporary builder dies. Offsets are not range-checked: a write must end within the n
// bytes given to the constructor.
struct B {
  Datagram d;
  explicit B(std::size_t n) : d(n, 0) {}
  // Copies the characters without the terminating zero, so what follows the text keeps its earlier
  // value.
  B& text(std::size_t at, const char* s) {
    for (std::size_t i = 0; s[i]; ++i) d[at + i] = static_cast<std::uint8_t>(s[i]);
    return *this;
  }
  B& u8(std::size_t at, std::uint8_t v) {
    d[at] = v;
    return *this;
  }
  // Low byte first, whatever the host's byte order: 250 at offset 8 becomes FA at 8 and 00 at 9.
  B& u16(std::size_t at, std::uint16_t v) {
    d[at] = static_cast<std::uint8_t>(v);
    d[at + 1] = static_cast<std::uint8_t>(v >> 8);
    return *this;
  }
};

// Fills the datagram with a rising pattern, so byte i holds 0x10 + i and neighbouring fields
// differ; in a 27-byte datagram the last byte is 0x2A. Byte 0 is then replaced for the lengths
// that need a version there.
Datagram summary(std::size_t n) {
  B b(n);
  for (std::size_t i = 0; i < n; ++i) b.d[i] = static_cast<std::uint8_t>(0x10 + i);
  // The first matching length wins: 36 gives 3, 26 gives 7, 21 gives 1, and the other lengths from
  // 21 to 30 give 2. Lengths 23 and 27, and those below 21 such as 13, skip the assignment and
  // keep 0x10 in byte 0.
  if (n >= 21 && n != 23 && n != 27) b.d[0] = n >= 31 ? 3 : n == 26 ? 7 : n == 21 ? 1 : 2;
  return b.d;
}

// Shared measuring loop for the binary parsers. A refusal is reported as an error because an early
// exit would otherwise pass for a very fast decode; RatioReporter then leaves that decoder out of
// its summary.
template <class F>
void run_decoder(benchmark::State& state, const Datagram& d, F&& f) {
  // Built once ahead of the loop, so only the call to f and the handling of its result are timed.
  const Bytes bytes(d);
  for (auto _ : state) {
    auto r = f(bytes);
    benchmark::DoNotOptimize(r);
    if (!r) state.SkipWithError("refused");
  }
}

// Defines and registers one benchmark function. The datagram is a function-local static because
// the library may call the function several times while it settles on an iteration count; it is
// built on the first call, before timing starts. Commas inside a builder chain are within
// parentheses, so they do not split the macro's arguments. The function name is also the row name
// in the final summary.
#define BINARY(name, datagram, parser)                                     \
  void name(benchmark::State& state) {                                     \
    static const Datagram d = datagram;                                    \
    run_decoder(state, d, [](Bytes b) { return parser(kT, kSource, b); }); \
  }                                                                        \
  BENCHMARK(name)

BINARY(binary_core_v1, summary(13), parse_core_summary);
// The same 27 bytes serve binary_classify, the JSON pre-check and the loopback payload, so those
// figures can be set against each other directly.
BINARY(binary_core_v4, summary(27), parse_core_summary);
BINARY(binary_envelope_v2, summary(22), parse_core_summary);
BINARY(binary_envelope_short, summary(26), parse_core_summary);
BINARY(binary_envelope_v3, summary(36), parse_core_summary);
// Apart from the two letters and byte 2, the remaining 103 bytes stay zero, which the parser has
// to accept for the run to count.
BINARY(binary_gateway_status, B(106).text(0, "SG").u8(2, 1).d, parse_status_frame);
BINARY(binary_protocol_status, B(34).text(0, "SP").u8(2, 3).u8(3, 1).d,
       parse_protocol_status_frame);
BINARY(binary_capability, B(19).text(0, "PC").u8(2, 1).d, parse_capability_frame);
// Byte 8 holds 12, the number of characters in the name, which fills bytes 9 to 20; the last four
// bytes remain zero.
BINARY(binary_device_name,
       B(25).text(0, "MN").u8(2, 1).u8(3, 1).u8(8, 12).text(9, "Left wrist 1").d,
       parse_device_name_frame);
BINARY(binary_imu, B(22).text(0, "MI").u8(2, 1).u8(3, 1).d, parse_imu_frame);
BINARY(binary_beat_event, B(19).text(0, "EB").u8(2, 1).d, parse_beat_event);
BINARY(binary_resp_summary, B(19).text(0, "PR").u8(2, 1).d, parse_resp_summary_frame);
BINARY(binary_resp_z_feature, B(13).text(0, "IR").u8(2, 1).d, parse_resp_z_feature_frame);
BINARY(binary_gc_ack, B(11).text(0, "GC").u8(2, 1).u8(3, 2).d, parse_gateway_command_ack);
BINARY(binary_gc_result,
       B(92)
           .text(0, "GC")
           .u8(2, 1)
           .u8(3, 3)
           .u8(11, 40)
           .text(12, "ok trust=BleTrusted src=2 uptime=123456 x")
           .d,
       parse_gateway_command_result);
BINARY(binary_live_ecg_raw64,
       B(148).text(0, "CE").u8(2, 1).u8(3, 1).u16(8, 250).u8(18, 64).u8(19, 1).d,
       parse_live_ecg_frame);
// Uses the same parser as the benchmark above, but with 86 bytes instead of 148 and different
// values in bytes 2, 6 and 19, so each form gets its own row.
BINARY(binary_live_ecg_dual64,
       B(86).text(0, "CE").u8(2, 2).u8(3, 1).u8(6, 2).u16(8, 250).u8(18, 64).u8(19, 2).d,
       parse_live_ecg_frame);

// Times only the classification, without parsing the fields. The binary_ prefix still puts it
// under the 5 % goal.
void binary_classify(benchmark::State& state) {
  static const Datagram d = summary(27);
  for (auto _ : state) benchmark::DoNotOptimize(classify_frame(d));
}
BENCHMARK(binary_classify);

// A successful decode may take over the source string, so each pass needs a fresh copy. That copy
// is inside the timed loop, and the JSON figures therefore include it.
void json_frame(benchmark::State& state, const char* text) {
  const std::string_view view(text);
  for (auto _ : state) {
    std::string source = kSource;
    auto m = decode_json_frame(view, std::move(source), kT);
    benchmark::DoNotOptimize(m);
    if (!m) state.SkipWithError("refused");
  }
}
// The captured name is appended to the function's, giving json_frame/telemetry; the json_ prefix
// is what selects the 25 % goal in Finalize. The adjacent raw literals join into one text without
// line breaks.
BENCHMARK_CAPTURE(json_frame, telemetry,
                  R"({"kind":"gateway_telemetry","ts_ms":1699999999000,"device_id":513,"seq":9,)"
                  R"("gw_id":3,"rssi":-70,"protocol_version":2,"rx_ms":123456,"hr_bpm":72,)"
                  R"("rr_ms":812,"hr_confidence":90,"contact_quality":80,"score":70,"quality":60,)"
                  R"("motion":5,"motion_activity":6,"flags":13,"battery":88,"gw_battery":44})");
BENCHMARK_CAPTURE(
    json_frame, gateway_status,
    R"({"kind":"gateway_status","gw_id":4,"relay_rx_total":1000,"relay_tx_total":990,)"
    R"("relay_forwarded_total":980,"relay_drop_dup_total":3,"queue_depth":2,)"
    R"("marker_tx_total":12,"gateway_battery_pct":77,"relay_last_forward_path":1})");
BENCHMARK_CAPTURE(
    json_frame, protocol_status,
    R"({"kind":"protocol_status","device_id":8,"seq":1,"capability_flags":258,)"
    R"("summary_payload_version":4,"status_flags":772,"current_summary_period_ms":1000,)"
    R"("uptime_ms":99999,"gateway_ntp_synced":true,"gateway_skew_ms":-25})");
BENCHMARK_CAPTURE(json_frame, device_name,
                  R"({"kind":"gateway_device_name","device_id":3,"seq":12,"name":" Left wrist "})");
BENCHMARK_CAPTURE(json_frame, imu,
                  R"({"kind":"gateway_imu","device_id":5,"seq":6,"age_ms":7,"accel_x":-120,)"
                  R"("accel_y":30,"accel_z":980,"gyro_x":-1,"gyro_y":2,"gyro_z":-2})");
BENCHMARK_CAPTURE(json_frame, beat_hr,
                  R"({"kind":"beat_hr","device_id":7,"rr_ms":812,"seq":3,"beat_sequence":4,)"
                  R"("flags":1,"ecg_source":2,"confidence":95,"beat_tick_ms":123456789})");
BENCHMARK_CAPTURE(
    json_frame, resp_summary,
    R"({"kind":"resp_summary","device_id":9,"seq":2,"resp_flags":33,"resp_rate_bpm":14,)"
    R"("resp_confidence":80,"resp_phase_deg":180,"resp_age_ms":1500,"resp_interval_ms":4200})");
BENCHMARK_CAPTURE(
    json_frame, config_status,
    R"({"kind":"gateway_config_status","gw_id":2,"phase":"applied","key":"wifi.ssid",)"
    R"("ok":true,"ts_ms":1699999999000})");

// Here refusal is the expected result, so it is not reported as an error. The datagram starts with
// 0x10, which cannot open a JSON object.
void json_precheck_rejects_binary(benchmark::State& state) {
  static const Datagram d = summary(27);
  const std::string_view view(reinterpret_cast<const char*>(d.data()), d.size());
  // Made once outside the loop, so no string copy is counted. This holds only while a refusing
  // decoder leaves its argument untouched; otherwise later passes would hand over a moved-from
  // string.
  std::string source = kSource;
  for (auto _ : state) {
    auto m = decode_json_frame(view, std::move(source), kT);  // not consumed on refusal
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(json_precheck_rejects_binary);

// Receiving one 27-byte datagram on loopback through recvmmsg, in batches of the argument
// (64, and 1 as a listener woken per datagram sees it). Sending is outside the measured time.
void loopback_recvmmsg(benchmark::State& state) {
  const int kBatch = static_cast<int>(state.range(0));
  const int rx = ::socket(AF_INET, SOCK_DGRAM, 0);
  const int tx = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port. getsockname then writes the chosen port back into
  // addr, which is why it has to come between bind and connect.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (rx < 0 || tx < 0 || ::bind(rx, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(rx, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::connect(tx, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    state.SkipWithError("loopback socket setup failed");
    return;
  }
  Datagram payload = summary(27);
  std::vector<mmsghdr> out(kBatch);
  // Sized up front and not resized afterwards, because the message headers keep pointers to these
  // elements.
  std::vector<iovec> out_iov(kBatch);
  for (int i = 0; i < kBatch; ++i) {
    // The outgoing messages share one payload buffer, as sending only reads it. They need no
    // address, since tx is connected.
    out_iov[i] = {payload.data(), payload.size()};
    out[i].msg_hdr = {};
    out[i].msg_hdr.msg_iov = &out_iov[i];
    out[i].msg_hdr.msg_iovlen = 1;
  }
  // Each receive slot has its own buffer and sender address, so a batch does not overwrite itself.
  std::vector<std::array<std::uint8_t, 2048>> bufs(kBatch);
  std::vector<iovec> in_iov(kBatch);
  std::vector<sockaddr_in> from(kBatch);
  std::vector<mmsghdr> in(kBatch);
  for (int i = 0; i < kBatch; ++i) {
    in_iov[i] = {bufs[i].data(), bufs[i].size()};
    in[i].msg_hdr = {};
    in[i].msg_hdr.msg_iov = &in_iov[i];
    in[i].msg_hdr.msg_iovlen = 1;
    // Asks the kernel for the sender's address, so the cost of delivering it is part of the
    // measured receive.
    in[i].msg_hdr.msg_name = &from[i];
    in[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
  }
  std::int64_t received = 0;
  for (auto _ : state) {
    // A short send has to stop the run: the receive below blocks, and would wait for datagrams
    // that were not sent.
    if (::sendmmsg(tx, out.data(), kBatch, 0) != kBatch) {
      state.SkipWithError("sendmmsg");
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    int got = 0;
    // recvmmsg may return fewer messages than asked for. If 40 of 64 arrive, the next call starts
    // at slot 40 with room for 24.
    while (got < kBatch) {
      // The kernel overwrites this length with the size of the address it stored, so the capacity
      // is restored before each call.
      for (int i = got; i < kBatch; ++i) in[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
      const int n = ::recvmmsg(rx, in.data() + got, kBatch - got, 0, nullptr);
      if (n <= 0) break;
      got += n;
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (got != kBatch) {
      state.SkipWithError("recvmmsg");
      break;
    }
    received += got;
    // Reports time per datagram, not per batch: 64 datagrams in 6400 ns count as 100 ns. This
    // makes the two batch sizes comparable with each other and with a decoder's time per call.
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count() / kBatch);
  }
  state.counters["datagrams"] = static_cast<double>(received);
  ::close(rx);
  ::close(tx);
}
// UseManualTime makes the library use the time set in the loop and adds /manual_time to the name.
// Finalize looks up both names in full, so a change to the arguments or the timing mode must be
// repeated there.
BENCHMARK(loopback_recvmmsg)->Arg(64)->Arg(1)->UseManualTime();

// Prints the usual table, then every decoder as a share of one receive.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps the time of each successful run by name for Finalize; a later run with the same name
  // replaces the earlier one.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs)
      if (!r.error_occurred) ns_[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto batched = ns_.find("loopback_recvmmsg/64/manual_time");
    const auto single = ns_.find("loopback_recvmmsg/1/manual_time");
    // Without both receive times there is nothing to divide by, for example when a filter on the
    // command line left the loopback benchmark out. The usual table has been printed by then.
    if (batched == ns_.end() || single == ns_.end()) return;
    std::printf("\none receive: %.1f ns in batches of 64, %.1f ns one at a time\n", batched->second,
                single->second);
    std::printf("%-36s %9s %9s %9s %6s\n", "decoder", "ns", "of /64", "of /1", "goal");
    for (const auto& [name, ns] : ns_) {
      if (name.starts_with("loopback_")) continue;
      // The pre-check name also begins with json_, so it must be tested first to get its own goal.
      const double goal = name.starts_with("json_precheck") ? 2.0
                          : name.starts_with("json_")       ? 25.0
                                                            : 5.0;
      const double of_batched = 100.0 * ns / batched->second;
      const double of_single = 100.0 * ns / single->second;
      // The share of a batched receive is tried first, then that of a single one. With a goal of 5
      // %, shares of 6 % and 3 % print ok(/1), while 6 % and 5.5 % print OVER.
      std::printf("%-36s %9.1f %8.2f%% %8.2f%% %5.0f%% %s\n", name.c_str(), ns, of_batched,
                  of_single, goal,
                  of_batched < goal  ? "ok"
                  : of_single < goal ? "ok(/1)"
                                     : "OVER");
    }
  }

 private:
  // Time per iteration by benchmark name; being a sorted map, it also sets the row order of the
  // summary.
  std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Passed explicitly so that its Finalize prints the shares once the benchmarks have run.
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
