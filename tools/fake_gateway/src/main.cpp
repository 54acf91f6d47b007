// fake_gateway: sends a realistic device and gateway mix to a loopback studio and prints, as
// JSON on standard output, what it sent.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <chrono>
#include <optional>
#include <thread>

#include "tzor/fake_gateway/mix.hpp"
#include "tzor/fake_gateway/speed_side.hpp"

namespace {
constexpr const char* kUsage =
    "usage: fake_gateway [--target 127.0.0.1:14550] [--ecg-target 127.0.0.1:14551]\n"
    "                    [--devices N] [--gateways G] [--duration-ms MS] [--first-device ID]\n"
    "                    [--no-live-ecg] [--speed-listen 127.0.0.N]\n";

bool read_int(const char* text, long long lo, long long hi, long long& out) {
  char* end = nullptr;
  out = std::strtoll(text, &end, 10);
  return *text != '\0' && *end == '\0' && out >= lo && out <= hi;
}
}  // namespace

int main(int argc, char** argv) {
  tzor::fake_gateway::MixOptions o;
  std::optional<std::string> speed_listen;  // answer speed tests there instead of sending the mix
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    const bool has_value = i + 1 < argc;
    long long v = 0;
    if (a == "--no-live-ecg") {
      o.live_ecg = false;
    } else if (a == "--speed-listen" && has_value) {
      speed_listen = argv[++i];
    } else if (a == "--target" && has_value) {
      o.target = argv[++i];
    } else if (a == "--ecg-target" && has_value) {
      o.ecg_target = argv[++i];
    } else if (a == "--devices" && has_value && read_int(argv[i + 1], 1, 4096, v)) {
      o.devices = static_cast<int>(v);
      ++i;
    } else if (a == "--gateways" && has_value && read_int(argv[i + 1], 1, 255, v)) {
      o.gateways = static_cast<int>(v);
      ++i;
    } else if (a == "--duration-ms" && has_value && read_int(argv[i + 1], 0, 86400000, v)) {
      o.duration_ms = v;
      ++i;
    } else if (a == "--first-device" && has_value && read_int(argv[i + 1], 0, 65535, v)) {
      o.first_device_id = static_cast<std::uint16_t>(v);
      ++i;
    } else {
      std::fprintf(stderr, "bad argument: %s\n%s", argv[i], kUsage);
      return 2;
    }
  }
  if (speed_listen) {
    tzor::fake_gateway::SpeedGateway gw(*speed_listen);
    if (!gw.ok())
      return std::fprintf(stderr, "fake_gateway: cannot bind %s\n", speed_listen->c_str()), 2;
    std::this_thread::sleep_for(std::chrono::milliseconds(o.duration_ms));
    std::printf("{\"speed_requests\":%zu}\n", gw.requests().size());
    return 0;
  }
  auto r = tzor::fake_gateway::run_mix(o);
  if (!r) {
    std::fprintf(stderr, "fake_gateway: %s\n", r.error().c_str());
    return 2;
  }
  std::printf("%s\n", tzor::fake_gateway::report_json(o, *r).c_str());
  return 0;
}
