// Frame pacing of the live pages in the program's own window (GTK and WebKitGTK under Xvfb),
// the studio fed by fake_gateway, each page beside a bare page in a window of the same size.
//
//   window_bench presenter <devices> <warmup s> <seconds>
//   window_bench fleet <devices> <warmup s> <seconds>
//
// Prints one JSON line per measured page: {"page":..,"devices":..,"frames":..,"p50":..,"p99":..,
// "max":..,"over50":..,"stalls":..,"longest_stall":..,"updates_per_s":..}; an update is one batch
// of changes to the page's elements (a render's commit), as a mutation observer sees it.
// The web view has no long task timing: a stall is a gap of more than 50 ms in a chain of
// zero-delay timers, that is the main thread held by one stretch of work.
#include <brotli/encode.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <tzor/json/read.hpp>
#include <tzor/json/write.hpp>

#include "app.hpp"
#include "live_ops/bootstrap.hpp"
#include "logging/central_log_store.hpp"
#include "shell/shell_linux.hpp"
#include "shell/window_driver.hpp"
#include "tzor/base/process.hpp"

using namespace tzor::studio;

namespace {

int g_rc = 0;
std::string g_case;
int g_devices = 0;
int g_warmup = 0;
int g_seconds = 0;

void fail(const std::string& what);
window_driver::Pages g_pages{nullptr, [](const std::string& what) { fail(what); }};

void fail(const std::string& what) {
  std::fprintf(stderr, "window_bench: %s\n", what.c_str());
  g_rc = 1;
  g_pages.shell->exit(1);
}

void eval(const std::string& label, const std::string& body,
          std::function<void(const tzor::json::Value&)> next) {
  g_pages.eval(label, body, std::move(next));
}

// Waits until the packaged page has loaded, then continues; bounded to 30 s.
void when_loaded(const std::string& label, std::function<void()> next) {
  g_pages.when_loaded(label, std::move(next), 300);
}

using window_driver::later;

// TZOR_WINDOW_BENCH_CSS: a style sheet added to the measured pages (not the floor), to see what
// a part of the page costs, say "canvas { display: none !important }".
std::string extra_css() {
  const char* css = std::getenv("TZOR_WINDOW_BENCH_CSS");
  return tzor::json::to_string(tzor::json::Value(std::string(css != nullptr ? css : "")));
}

// Waits until `ready` (a JS expression, which may await) holds, up to 60 s, then measures the page
// as it stands.
std::string measure_script(const std::string& ready, int warmup_s, int seconds,
                           bool styled = true) {
  return R"JS(
    const deadline = Date.now() + 60000;
    const ready = async () => { try { return !!()JS" +
         ready + R"JS(); } catch { return false; } };
    while (!(await ready()) && Date.now() < deadline) await new Promise(r => setTimeout(r, 100));
    if (!(await ready())) return {error: 'the page did not show what it waits for'};
    await new Promise(r => setTimeout(r, )JS" +
         std::to_string(warmup_s * 1000) + R"JS());
    const css = )JS" +
         (styled ? extra_css() : std::string("\"\"")) + R"JS(;
    if (css) document.head.append(Object.assign(document.createElement('style'), {textContent: css}));
    let updates = 0;
    const changes = new MutationObserver(() => { updates += 1; });
    changes.observe(document.body, {subtree: true, childList: true, characterData: true, attributes: true});
    const ms = )JS" +
         std::to_string(seconds * 1000) + R"JS(;
    const gaps = [];
    const stalls = [];
    let measuring = true;
    let tick = performance.now();
    const probe = () => {
      const now = performance.now();
      if (now - tick > 50) stalls.push(now - tick);
      tick = now;
      if (measuring) setTimeout(probe, 0);
    };
    setTimeout(probe, 0);
    await new Promise(done => {
      let last = 0;
      const end = performance.now() + ms;
      const loop = t => {
        if (last) gaps.push(t - last);
        last = t;
        if (t < end) requestAnimationFrame(loop); else done();
      };
      requestAnimationFrame(loop);
    });
    measuring = false;
    changes.disconnect();
    gaps.sort((a, b) => a - b);
    const q = p => gaps.length ? gaps[Math.min(gaps.length - 1, Math.floor(p * (gaps.length - 1)))] : 0;
    const r1 = x => Math.round(x * 10) / 10;
    return {
      frames: gaps.length, p50: r1(q(0.5)), p99: r1(q(0.99)), max: r1(gaps.at(-1) ?? 0),
      over50: gaps.filter(g => g > 50).length,
      stalls: stalls.length, longest_stall: r1(Math.max(0, ...stalls)),
      updates_per_s: r1(updates / (ms / 1000)),
      width: innerWidth, height: innerHeight,
      rows: document.querySelectorAll('[data-device-id], [data-testid=presenter-row]').length,
    };
  )JS";
}

void report(const std::string& page, const tzor::json::Value& v) {
  // TZOR_WINDOW_BENCH_SHOTS=<folder>: what the screen showed as the measure ended.
  if (const char* shots = std::getenv("TZOR_WINDOW_BENCH_SHOTS")) {
    (void)tzor::base::run_program(
        {"import", "-window", "root",
         std::string(shots) + "/" + g_case + "-" + std::to_string(g_devices) + "-" + page + ".png"},
        std::chrono::seconds(20));
  }
  if (v.find("error") != nullptr) {
    return fail(page + ": " + tzor::json::to_string(v));
  }
  std::string line = tzor::json::to_string(v);
  std::printf("{\"page\":\"%s\",\"devices\":%d,%s\n", page.c_str(), g_devices, line.c_str() + 1);
  std::fflush(stdout);
}

// The bare page, in a window of its own the size of the measured one.
void measure_floor(const std::string& floor_name, std::function<void()> next) {
  WindowSpec spec;
  spec.label = "benchfloor";
  spec.url = "/__bench/floor.html";
  spec.title = "floor";
  spec.size = {1920, 1080};
  if (auto r = g_pages.shell->create_window(spec); !r) return fail("floor window: " + r.error());
  (void)g_pages.shell->set_fullscreen("benchfloor", true);
  when_loaded("benchfloor", [=] {
    eval("benchfloor", measure_script("document.body", g_warmup, g_seconds, false),
         [=](const tzor::json::Value& v) {
           report(floor_name, v);
           next();
         });
  });
}

const char* const kShellReady = R"JS(
  const deadline = Date.now() + 30000;
  const ready = () => document.querySelector('[data-testid=studio-shell]')?.dataset.bootPhase;
  while (!['ready', 'degraded'].includes(ready()) && Date.now() < deadline) await new Promise(r => setTimeout(r, 50));
  return ready() ?? '<none>';
)JS";

// The presenter screen full screen, as a lab shows it, with the widgets the headless bench uses.
void case_presenter() {
  when_loaded("main", [] {
    eval("main", kShellReady, [](const auto&) {
      eval("main",
           R"JS(
        localStorage.setItem('tzor-studio-preferences', JSON.stringify({version: 53, state: {
          presenterTransport: 'ethernet', presenterPhaseModeEnabled: false, presenterMinimalMode: false,
          presenterDeviceLimit: )JS" +
               std::to_string(g_devices) +
               R"JS(, presenterFirstWidgetType: 'beat', presenterSecondWidgetType: 'resp',
          presenterThirdWidgetType: 'ecg', presenterThirdEcgSource: 'raw', presenterShowHrGraph: true,
          presenterPrimaryGraphMetric: 'hr_bpm', presenterShowSecondaryGraph: true,
          presenterSecondaryGraphMetric: 'motion_pair'}}));
        return await window.__tzorBridge.invoke('presenter_window_open', {});
      )JS",
           [](const auto&) {
             when_loaded("presenter", [] {
               (void)g_pages.shell->set_fullscreen("presenter", true);
               const std::string rows =
                   "document.querySelectorAll('[data-testid=presenter-row]').length >= " +
                   std::to_string(g_devices);
               eval("presenter", measure_script(rows, g_warmup, g_seconds),
                    [](const tzor::json::Value& v) {
                      report("presenter", v);
                      (void)g_pages.shell->destroy("presenter");
                      later(1000,
                            [] { measure_floor("floor", [] { g_pages.shell->exit(g_rc); }); });
                    });
             });
           });
    });
  });
}

// The Gateway Fleet tool on its Devices tab, every streaming device selected.
void case_fleet() {
  std::string ids;
  for (int i = 1; i <= g_devices; ++i) ids += (i > 1 ? "," : "") + std::to_string(i);
  when_loaded("main", [=] {
    eval("main", kShellReady, [=](const auto&) {
      eval("main",
           "localStorage.setItem('tzor-studio-preferences', JSON.stringify({version: 53, state: {"
           "presenterTransport: 'ethernet', usbGatewaySelectedDeviceIdsByPort: {ethernet: [" +
               ids + "]}}})); return true;",
           [=](const auto&) {
             g_pages.open_gateway_fleet([=] {
               eval("main", kShellReady, [=](const auto&) {
                 (void)g_pages.shell->set_fullscreen("main", true);
                 const std::string rows =
                     "(await window.__tzorBridge.invoke('get_snapshot', {})).devices.length >= " +
                     std::to_string(g_devices) +
                     " && !!document.querySelector('table[aria-label=\"Connected core devices\"] "
                     "tr[data-device-id]')";
                 eval("main",
                      "[...document.querySelectorAll('[role=tab]')].find(t => "
                      "t.textContent.trim() === 'Devices')?.click();" +
                          measure_script(rows, g_warmup, g_seconds),
                      [](const tzor::json::Value& v) {
                        report("fleet_devices", v);
                        (void)g_pages.shell->set_fullscreen("main", false);
                        measure_floor("floor", [] { g_pages.shell->exit(g_rc); });
                      });
               });
             });
           });
    });
  });
}

// The floor: nothing but the frame loop the measure itself runs.
const char* const kFloorPage =
    "<!doctype html><html><head><meta charset=\"UTF-8\"><title>floor</title></head>"
    "<body style=\"margin:0\"></body></html>";

std::vector<unsigned char> brotli(std::string_view text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 64);
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                        text.size(), reinterpret_cast<const uint8_t*>(text.data()), &size,
                        out.data());
  out.resize(size);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || (std::string(argv[1]) != "presenter" && std::string(argv[1]) != "fleet")) {
    std::fprintf(stderr, "usage: window_bench presenter|fleet <devices> <warmup s> <seconds>\n");
    return 2;
  }
  g_case = argv[1];
  g_devices = std::atoi(argv[2]);
  g_warmup = std::atoi(argv[3]);
  g_seconds = std::atoi(argv[4]);
  const auto floor_bytes = brotli(kFloorPage);
  auto packaged = packaged_asset_entries();
  std::vector<AssetEntry> entries(packaged.begin(), packaged.end());
  entries.push_back({"/__bench/floor.html", floor_bytes.data(), floor_bytes.size()});
  std::sort(entries.begin(), entries.end(),
            [](const AssetEntry& a, const AssetEntry& b) { return a.key < b.key; });
  auto ctx = generate_context(AssetStore(entries));
  if (ctx.assets.lookup("/index.html") == std::nullopt) {
    std::fprintf(stderr, "no packaged pages in this build; build the UI first\n");
    return 77;
  }
  auto shell = make_platform_shell(ctx, {});
  g_pages.shell = shell.get();
  window_driver::CommandHost commands(*shell);
  g_timeout_add_seconds(
      static_cast<guint>(2 * (g_warmup + g_seconds) + 180),
      [](gpointer) -> gboolean {
        fail("did not finish in time");
        return G_SOURCE_REMOVE;
      },
      nullptr);
  LiveOpsRuntime live;
  auto rc = shell->run([&]() -> ShellResult {
    if (auto r = setup_app(*shell, ctx, log_settings_env_from_process(), live); !r) return r;
    if (g_case == "presenter")
      case_presenter();
    else
      case_fleet();
    return {};
  });
  live.stop();
  commands.join();
  stop_log_threads();
  flush_all_log_stores();
  if (!rc) {
    std::fprintf(stderr, "shell failed: %s\n", rc.error().c_str());
    return 1;
  }
  return g_rc != 0 ? g_rc : *rc;
}
