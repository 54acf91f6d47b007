/*
 * Registers three commands about a directly linked gateway: detecting it, pinging it and testing
 * the link's speed. Each works out its target when called, and an address found by the adapter
 * probe wins over the configured one. Detection answers inside its handler, the ping goes to the
 * blocking pool because it waits for a child process, and the speed test is a coroutine that
 * reports progress through the event sink. Failures travel as error texts in std::expected and
 * become error answers.
 */
#include "devices/direct_link_commands.hpp"

// g++ 12 wrongly reports Asio's coroutine frame allocator as a new/delete mismatch at -O2.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <arpa/inet.h>

#include <chrono>
#include <memory>

#include <tzor/base/blocking_pool.hpp>
#include <tzor/base/process.hpp>
#include <tzor/base/unicode.hpp>
#include <tzor/ops_runtime/gateway_link.hpp>

#include "devices/direct_link.hpp"
#include "devices/link_speed.hpp"
#include "dispatch/answer_on_pool.hpp"
#include "dispatch/args.hpp"
#include "dispatch/command_records.hpp"

namespace tzor::studio {
namespace {

// The registered state's setting; the built-in one before any state is registered (these
// commands answer without the live runtime).
ops_runtime::GatewaySendSettings send_settings(const LiveCommandEnv& env) {
  auto ops = env.state ? env.state() : std::nullopt;
  return ops ? ops->gateway_send : ops_runtime::GatewaySendSettings{};
}

// When no adapter is detected the configured address is returned just as it stands, so
// ping_gateway checks whatever it is handed.
std::string gateway_target(const AdapterProbe& probe, const std::string& direct_gateway_ipv4) {
  if (auto a = detect_direct_link_adapter(probe, direct_gateway_ipv4)) return a->gateway_ipv4;
  return direct_gateway_ipv4;
}

}  // namespace

GatewayPingResult ping_result(bool success, const std::string& out_bytes,
                              const std::string& err_bytes, const std::string& target) {
  const std::string out(base::trim(base::lossy_utf8(out_bytes)));
  const std::string err(base::trim(base::lossy_utf8(err_bytes)));
  GatewayPingResult r{success, target, {}};
  if (success) {
    r.summary = "Ping succeeded";
    std::size_t pos = 0;
    // The last line need not end in a newline: for "ab" the segment runs to 2, pos becomes 3 and
    // the loop stops.
    while (pos <= out.size()) {
      std::size_t end = out.find('\n', pos);
      if (end == std::string::npos) end = out.size();
      std::string_view line(out.data() + pos, end - pos);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (line.find("bytes from") != std::string_view::npos ||
          line.find("time=") != std::string_view::npos) {
        r.summary = std::string(line);
        break;
      }
      pos = end + 1;
    }
  } else {
    r.summary = !err.empty() ? err : !out.empty() ? out : "Ping failed";
  }
  return r;
}

std::expected<GatewayPingResult, std::string> ping_gateway(const std::string& target) {
  // The target comes from a setting or an adapter's report: only an IPv4 address reaches ping,
  // never a word it would read as an option or a host name it would resolve.
  in_addr parsed{};
  if (::inet_pton(AF_INET, target.c_str(), &parsed) != 1)
    return std::unexpected("invalid ping target: " + target);
  auto run = base::run_program({"ping", "-c", "1", "-W", "1", target}, std::chrono::seconds(5));
  // A ping that runs but gets no reply is not an error: it comes back as a result with success
  // false. The error side is for a bad target or a program that could not be run.
  if (!run) return std::unexpected("failed to run ping: " + run.error());
  auto r = ping_result(run->exit_code == 0, run->out, run->err, target);
  json::Value details = json::Value::object();
  details.as_object()["success"] = json::Value(r.success);
  log_network_test("ping", target, details);
  return r;
}

void register_direct_link_commands(Dispatcher& d, const LiveCommandEnv& env) {
  // The probe is chosen once, at registration; the settings are read through env on each call, so
  // a later change takes effect.
  const AdapterProbe probe = env.adapter_probe ? env.adapter_probe : probe_adapters_linux;
  d.register_async<cmd::DetectGatewayDirectLink>([env, probe](CommandMessage m) {
    auto a = detect_direct_link_adapter(probe, send_settings(env).direct_gateway_ipv4);
    m.answer->ok_json(a ? to_json(*a) : "null");
  });
  d.register_async<cmd::PingGatewayDirectLink>([env, probe](CommandMessage m) {
    // The child is waited for on the blocking pool, not on a command thread.
    auto answer = std::shared_ptr<Answer>(std::move(m.answer));
    (void)base::default_blocking_pool().submit(
        [answer, probe, direct = send_settings(env).direct_gateway_ipv4] {
          // Runs after the handler has returned, hence the shared answer and the address copied
          // into the closure at submission. The adapter probe happens here too.
          auto r = ping_gateway(gateway_target(probe, direct));
          if (r)
            answer->ok_json(to_json(*r));
          else
            answer->error(r.error());
        });
  });
  d.register_async<SpeedTestRequest>([env, probe](CommandMessage m, SpeedTestRequest req) {
    base::EventSink* events = env.events ? env.events() : nullptr;
    const ops_runtime::GatewaySendSettings settings = send_settings(env);
    const std::string gateway = gateway_target(probe, settings.direct_gateway_ipv4);
    const std::uint16_t port = settings.port;
    // The coroutine lambda captures nothing and takes its inputs as by-value parameters.
    // Parameters are kept in the coroutine frame, while captures would sit in a temporary lambda
    // that is gone when the coroutine resumes.
    answer_on_pool(
        env.pool, m,
        [](SpeedTestRequest req, std::string gateway, std::uint16_t port, base::EventSink* events)
            -> boost::asio::awaitable<std::expected<std::string, std::string>> {
          auto r = co_await run_speed_test_command(
              req, gateway, port, [events](const SpeedTestProgress& p) {
                // Without a sink the test still runs and only its progress goes unreported.
                if (events != nullptr)
                  (void)events->emit("gateway/speed-test-progress", to_json(p));
              });
          if (!r) co_return std::unexpected(std::move(r.error()));
          co_return to_json(*r);
        }(req, gateway, port, events));
  });
}

}  // namespace tzor::studio
