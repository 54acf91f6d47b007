// fake_gateway: sends a realistic device and gateway mix to a loopback studio and prints, as
// JSON on standard output, what it sent.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tzor/fake_gateway/listen_side.hpp"
#include "tzor/fake_gateway/mix.hpp"
#include "tzor/fake_gateway/speed_side.hpp"

namespace {
constexpr const char* kUsage =
    "usage: fake_gateway [--target 127.0.0.1:14550] [--ecg-target 127.0.0.1:14551]\n"
    "                    [--devices N] [--gateways G] [--duration-ms MS] [--first-device ID]\n"
    "                    [--no-live-ecg]\n"
    "       fake_gateway --speed-listen 127.0.0.N [--duration-ms MS]\n"
    "       fake_gateway --listen 127.0.0.N [--listen ...] [--script NAME]\n"
    "                    [--ingest-target 127.0.0.1:14550] [--command-port P] [--power-port P]\n"
    "                    [--duration-ms MS]\n"
    "  scripts: status config two-gateways not-json blank oversized ingest silent\n"
    "  the power port checks with TZOR_GATEWAY_CONTROL_KEY and TZOR_GATEWAY_OFF_WORD\n";

// Listens on each address for the duration, then prints one report per address.
int run_listening(const std::vector<std::string>& addresses, const std::string& script,
                  tzor::fake_gateway::ListeningGateway::Options base, long long duration_ms) {
  namespace fg = tzor::fake_gateway;
  if (const char* key = std::getenv("TZOR_GATEWAY_CONTROL_KEY")) base.control_key_hex = key;
  if (const char* word = std::getenv("TZOR_GATEWAY_OFF_WORD")) base.off_word = word;
  std::vector<std::unique_ptr<fg::ListeningGateway>> gateways;
  for (const auto& a : addresses) {
    auto s = fg::named_script(script, a);
    if (!s) {
      std::fprintf(stderr, "fake_gateway: unknown script %s\n%s", script.c_str(), kUsage);
      return 2;
    }
    auto o = base;
    o.address = a;
    gateways.push_back(std::make_unique<fg::ListeningGateway>(o, *s));
    if (!gateways.back()->ok()) {
      std::fprintf(stderr, "fake_gateway: cannot listen on %s (loopback only, ports free)\n",
                   a.c_str());
      return 2;
    }
  }
  // Ready: the caller may send from now on.
  std::printf("{\"listening\":%zu}\n", gateways.size());
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(duration_ms));
  for (std::size_t i = 0; i < gateways.size(); ++i)
    std::printf("{\"address\":\"%s\",\"received\":%s}\n", addresses[i].c_str(),
                gateways[i]->report().c_str());
  return 0;
}

bool read_int(const char* text, long long lo, long long hi, long long& out) {
  char* end = nullptr;
  out = std::strtoll(text, &end, 10);
  return *text != '\0' && *end == '\0' && out >= lo && out <= hi;
}
}  // namespace

int main(int argc, char** argv) {
  tzor::fake_gateway::MixOptions o;
  std::vector<std::string> listen;
  std::string script = "status";
  tzor::fake_gateway::ListeningGateway::Options listen_options;
  std::optional<std::string> speed_listen;  // answer speed tests there instead of sending the mix
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    const bool has_value = i + 1 < argc;
    long long v = 0;
    if (a == "--no-live-ecg") {
      o.live_ecg = false;
    } else if (a == "--listen" && has_value) {
      listen.push_back(argv[++i]);
    } else if (a == "--script" && has_value) {
      script = argv[++i];
    } else if (a == "--ingest-target" && has_value) {
      listen_options.ingest_target = argv[++i];
    } else if (a == "--command-port" && has_value && read_int(argv[i + 1], 1, 65535, v)) {
      listen_options.command_port = static_cast<std::uint16_t>(v);
      ++i;
    } else if (a == "--power-port" && has_value && read_int(argv[i + 1], 0, 65535, v)) {
      listen_options.power_port = static_cast<std::uint16_t>(v);
      ++i;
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
  if (!listen.empty()) return run_listening(listen, script, listen_options, o.duration_ms);
  auto r = tzor::fake_gateway::run_mix(o);
  if (!r) {
    std::fprintf(stderr, "fake_gateway: %s\n", r.error().c_str());
    return 2;
  }
  std::printf("%s\n", tzor::fake_gateway::report_json(o, *r).c_str());
  return 0;
}
