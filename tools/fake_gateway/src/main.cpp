// fake_gateway: sends a realistic device and gateway mix to a loopback studio and prints, as
// JSON on standard output, what it sent.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tzor/fake_gateway/listen_side.hpp"
#include "tzor/fake_gateway/marker_side.hpp"
#include "tzor/fake_gateway/mix.hpp"
#include "tzor/fake_gateway/speed_side.hpp"
#include "tzor/json/value.hpp"
#include "tzor/json/write.hpp"

namespace {
// Turns the command line into one of three runs and prints results as JSON lines on standard
// output, with errors on standard error and exit code 2. main fills the option structs, then picks
// the run: answer speed tests, listen as gateways, or only send the device mix. The listening run
// shares one model between its scripts, its marker ports and the optional mix. It opens its ports
// before it prints the ready line, since a caller may send as soon as it reads that.
constexpr const char* kUsage =
    "usage: fake_gateway [--target 127.0.0.1:14550] [--ecg-target 127.0.0.1:14551]\n"
    "                    [--devices N] [--gateways G] [--duration-ms MS] [--first-device ID]\n"
    "                    [--no-live-ecg]\n"
    "       fake_gateway --speed-listen 127.0.0.N [--duration-ms MS]\n"
    "       fake_gateway --listen 127.0.0.N [--listen ...] [--script NAME]\n"
    "                    [--ingest-target 127.0.0.1:14550] [--command-port P] [--power-port P]\n"
    "                    [--duration-ms MS]\n"
    "                    [--devices N [--first-device ID] [--target ...] [--ecg-target ...]\n"
    "                     [--no-live-ecg] [--recording] [--marker-port P]] [--echo]\n"
    "  scripts: status config two-gateways not-json blank oversized ingest silent\n"
    "  with --devices the listening gateway also streams its devices, whose recording\n"
    "  follows the commands it relays (idle until started; --recording: already recording)\n"
    "  the power port checks with TZOR_GATEWAY_CONTROL_KEY and TZOR_GATEWAY_OFF_WORD\n";

// Listens on each address for the duration, then prints one report per address. With a mix,
// the devices of that mix are behind these gateways and stream from the first address
// meanwhile, and the marker port of each address admits markers for them.
int run_listening(const std::vector<std::string>& addresses, const std::string& script,
                  tzor::fake_gateway::ListeningGateway::Options base, long long duration_ms,
                  std::optional<tzor::fake_gateway::MixOptions> mix, bool recording,
                  std::uint16_t marker_port, bool echo) {
  namespace fg = tzor::fake_gateway;
  // Stays null without a mix; the scripts then get a null model and no marker port is opened. With
  // a mix, the marker handlers and the mix hold copies of this pointer and so see the same state.
  std::shared_ptr<fg::GatewayModel> model;
  if (mix) {
    fg::GatewayModelOptions mo;
    // These ids must match the ones run_mix gives its devices, so both add the index to the first
    // id and keep 16 bits: a first id of 100 with three devices gives 100, 101 and 102 on both
    // sides.
    for (int i = 0; i < mix->devices; ++i)
      mo.devices.push_back(static_cast<std::uint16_t>(mix->first_device_id + i));
    mo.recording = recording;
    model = std::make_shared<fg::GatewayModel>(mo);
    mix->model = model;
    // The stream is sent from the first listening address. front() needs a non-empty list, which
    // main checks before it calls.
    mix->source_address = addresses.front();
  }
  std::vector<std::unique_ptr<fg::MarkerGateway>> marker_ports;
  // One line per datagram, whole, from whichever port's thread received it.
  auto echo_lock = std::make_shared<std::mutex>();
  auto print = [echo_lock](std::string_view port, const std::string& bytes) {
    const std::string line = tzor::json::to_string(tzor::json::Value::object(
        {{"bytes", tzor::json::Value(bytes)}, {"port", tzor::json::Value(port)}}));
    // Held across the print and the flush, so lines from two ports cannot mix and a reader on a
    // pipe gets each datagram at once. The JSON text is built before the lock is taken.
    std::lock_guard g(*echo_lock);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  };
  if (echo) base.on_datagram = print;
  if (const char* key = std::getenv("TZOR_GATEWAY_CONTROL_KEY")) base.control_key_hex = key;
  if (const char* word = std::getenv("TZOR_GATEWAY_OFF_WORD")) base.off_word = word;
  std::vector<std::unique_ptr<fg::ListeningGateway>> gateways;
  for (const auto& a : addresses) {
    auto s = fg::named_script(script, a, model);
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
    // A marker port of 0 turns the marker side off, and without a model there are no devices to
    // take a marker.
    if (model && marker_port != 0) {
      marker_ports.push_back(std::make_unique<fg::MarkerGateway>(
          a,
          [model, echo, print](const std::string& request) {
            if (echo) print("marker", request);
            return fg::MarkerAnswer{model->answer_marker(request), std::nullopt};
          },
          marker_port));
      if (!marker_ports.back()->ok()) {
        std::fprintf(stderr, "fake_gateway: cannot listen on %s:%u for markers\n", a.c_str(),
                     static_cast<unsigned>(marker_port));
        return 2;
      }
    }
  }
  // Ready: the caller may send from now on.
  std::printf("{\"listening\":%zu}\n", gateways.size());
  // Standard output is fully buffered when it is a pipe, so without this flush a caller waiting
  // for the ready line could be left waiting until the program ends.
  std::fflush(stdout);
  if (mix) {
    // Blocks this thread for the mix's own duration; duration_ms is used only in the other branch.
    auto r = fg::run_mix(*mix);
    if (!r) {
      std::fprintf(stderr, "fake_gateway: %s\n", r.error().c_str());
      return 2;
    }
    std::printf("%s\n", fg::report_json(*mix, *r).c_str());
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(duration_ms));
  }
  for (std::size_t i = 0; i < gateways.size(); ++i)
    std::printf("{\"address\":\"%s\",\"received\":%s}\n", addresses[i].c_str(),
                gateways[i]->report().c_str());
  return 0;
}

// Accepts text only when strtoll reads it to the end and the number lies in lo..hi. "80x" stops at
// the x and fails; a number too large for long long is clamped to the limit and then fails the
// range checks used here. On failure, out has still been written.
bool read_int(const char* text, long long lo, long long hi, long long& out) {
  char* end = nullptr;
  out = std::strtoll(text, &end, 10);
  return *text != '\0' && *end == '\0' && out >= lo && out <= hi;
}
}  // namespace

// A missing or out-of-range value makes the option's own test fail, so the option falls through to
// the last branch and is reported as a bad argument. For example, --devices 5000 exceeds 4096 and
// ends with exit code 2. Repeating --listen adds an address, while another option that takes a
// value keeps its last one.
int main(int argc, char** argv) {
  tzor::fake_gateway::MixOptions o;
  std::vector<std::string> listen;
  std::string script = "status";
  tzor::fake_gateway::ListeningGateway::Options listen_options;
  std::optional<std::string> speed_listen;  // answer speed tests there instead of sending the mix
  bool mix_asked = false;  // --devices or --target: with --listen, also stream the devices
  bool recording = false;
  bool echo = false;
  std::uint16_t marker_port = tzor::fake_gateway::kMarkerPort;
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
      // Steps over the value, which the condition read without advancing; otherwise the next turn
      // would take the number for an option.
      ++i;
    } else if (a == "--power-port" && has_value && read_int(argv[i + 1], 0, 65535, v)) {
      listen_options.power_port = static_cast<std::uint16_t>(v);
      ++i;
    } else if (a == "--speed-listen" && has_value) {
      speed_listen = argv[++i];
    } else if (a == "--recording") {
      recording = true;
    } else if (a == "--echo") {
      echo = true;
    } else if (a == "--marker-port" && has_value && read_int(argv[i + 1], 0, 65535, v)) {
      marker_port = static_cast<std::uint16_t>(v);
      ++i;
    } else if (a == "--target" && has_value) {
      o.target = argv[++i];
      mix_asked = true;
    } else if (a == "--ecg-target" && has_value) {
      o.ecg_target = argv[++i];
    } else if (a == "--devices" && has_value && read_int(argv[i + 1], 1, 4096, v)) {
      o.devices = static_cast<int>(v);
      mix_asked = true;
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
  // Speed mode wins over --listen and the mix when several are given, and uses only its address
  // and the duration.
  if (speed_listen) {
    tzor::fake_gateway::SpeedGateway gw(*speed_listen);
    if (!gw.ok())
      return std::fprintf(stderr, "fake_gateway: cannot bind %s\n", speed_listen->c_str()), 2;
    std::this_thread::sleep_for(std::chrono::milliseconds(o.duration_ms));
    std::printf("{\"speed_requests\":%zu}\n", gw.requests().size());
    return 0;
  }
  if (!listen.empty())
    return run_listening(listen, script, listen_options, o.duration_ms,
                         mix_asked ? std::optional(o) : std::nullopt, recording, marker_port, echo);
  auto r = tzor::fake_gateway::run_mix(o);
  if (!r) {
    std::fprintf(stderr, "fake_gateway: %s\n", r.error().c_str());
    return 2;
  }
  std::printf("%s\n", tzor::fake_gateway::report_json(o, *r).c_str());
  return 0;
}
