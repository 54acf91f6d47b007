// Start-up of the headless studio: from exec until both API listeners answer /health, on a
// fresh store and on one holding 1,000 roster entries, beside the floor of what the start must
// do anyway: the four `ip` runs, `hostname` and the two store opens, run alone; and the OpenAPI
// document's generation, which the start includes, timed alone.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <tzor/base/process.hpp>
#include <tzor/ops_runtime/api_openapi.hpp>
#include <tzor/ops_store/roster.hpp>
#include <tzor/ops_store/store.hpp>

#include <tzor/test_support/loopback.hpp>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

using tzor::test_support::free_port;

bool healthy(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const char req[] = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    (void)!::write(fd, req, sizeof req - 1);
    char buf[64] = {};
    ok = ::read(fd, buf, sizeof buf - 1) > 12 && std::string(buf).starts_with("HTTP/1.1 200");
  }
  ::close(fd);
  return ok;
}

void script(const fs::path& p, const std::string& body) {
  std::ofstream(p) << "#!/bin/sh\n" << body;
  ::chmod(p.c_str(), 0755);
}

// One start: exec until both listeners answer; then SIGTERM and wait.
double start_once(const fs::path& home, const fs::path& bin, const char* program) {
  const auto internal = free_port(), external = free_port();
  std::fflush(stdout);
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string path = bin.string() + ":" + std::getenv("PATH");
    ::setenv("PATH", path.c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("LOCALAPPDATA", (home / "appdata").c_str(), 1);
    ::setenv("NO_COLOR", "1", 1);
    ::setenv("TZOR_API_BIND", ("127.0.0.1:" + std::to_string(internal)).c_str(), 1);
    ::setenv("TZOR_EXTERNAL_API_BIND", ("0.0.0.0:" + std::to_string(external)).c_str(), 1);
    ::setenv("TZOR_UDP_BIND", "127.0.0.1:0", 1);
    ::setenv("TZOR_LIVE_ECG_BIND", "127.0.0.1:0", 1);
    ::setenv("TZOR_DISPLAY_PROBE_TARGET", "127.0.0.1:9", 1);
    ::setenv("TZOR_DISCOVERY_BONJOUR", "0", 1);
    ::setenv("TZOR_DISCOVERY_UDP_PROBE", "0", 1);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    ::execl(program, program, "--headless", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  while (!(healthy(internal) && healthy(external))) {
    if (Clock::now() - start > 30s) break;
    std::this_thread::sleep_for(1ms);
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  return ms;
}

double floor_once(const fs::path& home, const fs::path& bin) {
  const std::string path = bin.string() + ":" + std::getenv("PATH");
  ::setenv("PATH", path.c_str(), 1);
  const auto start = Clock::now();
  for (int i = 0; i < 2; ++i) {
    (void)tzor::base::run_program({"ip", "-j", "-4", "addr", "show", "up"}, 5s);
    (void)tzor::base::run_program({"ip", "route", "show", "default"}, 5s);
  }
  (void)tzor::base::run_program({"hostname"}, 5s);
  const std::string store =
      (home / "appdata" / "studio.tzor.desktop" / "tzor_studio_ops.sqlite").string();
  for (int i = 0; i < 2; ++i) {
    auto c = tzor::ops_store::open_store(store);
    if (c) (void)tzor::ops_store::list_participant_records(*c);
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

// Other builds of the program given as arguments are started in turn with this one, beside
// the same floor, so a change is measured before and after in one run on one machine load.
int main(int argc, char** argv) {
  std::vector<const char*> programs = {TZOR_STUDIO_APP};
  for (int i = 1; i < argc; ++i) programs.push_back(argv[i]);
  const fs::path root =
      fs::temp_directory_path() / ("tzor-startup-bench-" + std::to_string(::getpid()));
  const fs::path bin = root / "bin";
  fs::create_directories(bin);
  script(bin / "ip",
         "if [ \"$1\" = -j ]; then echo '[{\"ifname\":\"eth0\",\"addr_info\":[{\"family\":\"inet\","
         "\"local\":\"192.168.50.7\"}]}]'; else echo 'default via 192.168.50.1 dev eth0'; fi\n");
  script(bin / "hostname", "echo bench-host\n");

  for (int participants : {0, 1000}) {
    const fs::path home = root / ("home-" + std::to_string(participants));
    fs::create_directories(home / "appdata" / "studio.tzor.desktop");
    if (participants > 0) {
      auto c = tzor::ops_store::open_store(
          (home / "appdata" / "studio.tzor.desktop" / "tzor_studio_ops.sqlite").string());
      for (int i = 0; i < participants; ++i) {
        tzor::ops_store::ParticipantRecord r;
        r.participant_id = "P" + std::to_string(i);
        r.participant_uid = "uid-" + std::to_string(i);
        r.display_name = "Participant " + std::to_string(i);
        r.created_ms = r.updated_ms = 1000 + i;
        (void)tzor::ops_store::upsert_participant_record(*c, r);
      }
    }
    // The first start creates and migrates the store.
    for (const char* program : programs) (void)start_once(home, bin, program);
    std::vector<std::vector<double>> starts(programs.size());
    std::vector<double> floors;
    for (int i = 0; i < 5; ++i) {
      for (std::size_t p = 0; p < programs.size(); ++p)
        starts[p].push_back(start_once(home, bin, programs[p]));
      floors.push_back(floor_once(home, bin));
    }
    const double f = median(floors);
    for (std::size_t p = 0; p < programs.size(); ++p) {
      const double s = median(starts[p]);
      std::printf(
          "{\"bench\":\"startup\",\"program\":\"%s\",\"participants\":%d,\"start_ms\":%.1f,"
          "\"floor_ms\":%.1f,\"ratio\":%.2f}\n",
          p == 0 ? "this build" : programs[p], participants, s, f, s / f);
    }
  }
  // Each listener's router generates the OpenAPI document from the route table as the program
  // starts (once per process); timed alone here, fresh each time.
  std::vector<double> generations;
  std::size_t bytes = 0;
  for (int i = 0; i < 21; ++i) {
    const auto start = Clock::now();
    bytes = tzor::ops_runtime::api::generate_openapi_document().size();
    generations.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::printf(
      "{\"bench\":\"startup\",\"part\":\"openapi_generation\",\"median_ms\":%.3f,"
      "\"max_ms\":%.3f,\"bytes\":%zu,\"goal_ms\":5}\n",
      median(generations), *std::max_element(generations.begin(), generations.end()), bytes);
  fs::remove_all(root);
  return 0;
}
