// (a) firmware_get_core_status over 20 cached images of 4 MiB against `sha256sum` of the same
// files; (b) a git synchronisation on the fetch path against a shell script doing the same git
// runs, digests, copies and a small index write; (c) a download-area synchronisation from
// nginx on 127.0.0.1 against one curl process fetching the same 21 URLs, then sha256sum.
// Five alternated runs each; medians and ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <tzor/base/hash.hpp>

#include "firmware/firmware_source.hpp"

#include <tzor/test_support/loopback.hpp>

namespace fs = std::filesystem;
using namespace tzor::studio::firmware;

namespace {

// Twenty images of 4 MiB make the 80 MiB that the throughput figures divide by time.
constexpr int kImages = 20;
constexpr std::size_t kImageSize = 4u << 20;

double seconds(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Takes a copy, so the caller's order survives the sort. With five rounds it returns the third
// smallest; an even count would give the upper of the middle two. The vector must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The braces make the redirection cover the whole command list, and any nonzero status ends the
// benchmark, so a failed step can't be timed as a fast one.
void run(const std::string& cmd) {
  if (std::system(("{ set -e; " + cmd + "; } >/dev/null 2>&1").c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    std::exit(1);
  }
}

// Fills an image with a repeatable xorshift sequence that differs by index. The i + 1 matters: a
// zero seed would stay zero through every shift, and image 0 would be blank.
std::string image(int i) {
  std::string b(kImageSize, '\0');
  std::uint64_t x = 0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(i + 1);
  for (std::size_t k = 0; k + 8 <= b.size(); k += 8) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    std::memcpy(&b[k], &x, 8);
  }
  return b;
}

// The temporary stream closes at the end of the statement, so the bytes are on file before a later
// git or nginx command reads them.
void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "bench_firmware";
  // The directory is wiped here and again at the end, so an argument must name a scratch location.
  // Paths are put into shell commands within single quotes and must not contain one.
  fs::remove_all(dir);
  const fs::path origin = dir / "origin.git", work = dir / "work", app = dir / "app";
  run("git init -q --bare -b main '" + origin.string() + "' && git init -q -b main '" +
      work.string() + "' && cd '" + work.string() +
      "' && git config user.email b@example.test && git config user.name b");
  std::string manifest = R"({"schema_version":1,"artifacts":[)";
  for (int i = 0; i < kImages; ++i) {
    const std::string bytes = image(i);
    const std::string rel = "dist/core_eda/fw" + std::to_string(i) + ".bin";
    write(work / rel, bytes);
    // The comma goes before every entry but the first, and only image 0 is recommended. For i = 2
    // the version is 1.2 and bin_path is dist/core_eda/fw2.bin, the path just written.
    manifest += std::string(i ? "," : "") +
                R"({"target":"core_eda","channel":"production","version":"1.)" + std::to_string(i) +
                R"(","commit":"c","recommended":)" + (i ? "false" : "true") +
                R"(,"published_at":"2024","bin_path":")" + rel + R"(","sha256":")" +
                tzor::base::sha256_hex(bytes) + "\"}";
  }
  write(work / "dist/core_eda/firmware_manifest.json", manifest + "]}");
  run("cd '" + work.string() + "' && git add -A && git commit -q -m c && git push -q '" +
      origin.string() + "' main");

  FirmwareDeps deps = default_firmware_deps();
  // Points the library at the scratch directory; the lambda holds its own copy of the path.
  deps.app_data_dir = [app] { return std::optional<fs::path>(app); };
  const FirmwareSourceConfig source{"git", "file://" + origin.string(), "", "", ""};
  // This first synchronisation is not timed. It fills the library that the status call reads and
  // that the file list below is gathered from, so it has to come before both.
  if (auto s = firmware_sync_core_repo(deps, source); !s) {
    std::fprintf(stderr, "sync failed: %s\n", s.error().c_str());
    return 1;
  }
  const fs::path lib = app / "firmware/core_eda/library";
  std::string files;
  for (auto& e : fs::recursive_directory_iterator(lib))
    if (e.is_regular_file()) files += " '" + e.path().string() + "'";

  // The reference working copy and its cache, made once.
  const fs::path ref = dir / "ref", ref_cache = dir / "ref_cache";
  run("git clone -q --depth 1 --branch main 'file://" + origin.string() + "' '" + ref.string() +
      "'");
  fs::create_directories(ref_cache);
  // Checking out FETCH_HEAD by force leaves a detached head, so the same string can run again each
  // round without a merge.
  const std::string ref_script =
      "cd '" + ref.string() +
      "' && git fetch -q --depth 1 origin main && git checkout -q --force "
      "FETCH_HEAD && git rev-parse HEAD && sha256sum dist/core_eda/*.bin && cp dist/core_eda/*.bin "
      "'" +
      ref_cache.string() + "/' && head -c 2048 /dev/zero > '" + ref_cache.string() + "/index.json'";

  std::vector<double> status, sha, sync, script;
  for (int round = 0; round < 5; ++round) {
    status.push_back(seconds([&] {
      // A library in any other state stops the run, so only the time of a complete answer is
      // recorded.
      auto s = firmware_get_core_status(deps);
      if (!s || s->libraryState != "ready") std::exit(1);
    }));
    // This time includes starting the shell and the sha256sum process.
    sha.push_back(seconds([&] { run("sha256sum" + files); }));
    // A new commit for both to fetch.
    run("cd '" + work.string() + "' && echo " + std::to_string(round) +
        " > note.txt && git add -A && git commit -q -m n && git push -q '" + origin.string() +
        "' main");
    // The commit was pushed outside the timed part and changes only note.txt, so the images stay
    // the same while both sides have something new to fetch.
    sync.push_back(seconds([&] {
      if (auto s = firmware_sync_core_repo(deps, source); !s) std::exit(1);
    }));
    script.push_back(seconds([&] { run(ref_script); }));
  }
  // (c) The same images and manifest from nginx on loopback.
  const fs::path www = dir / "www", ngx = dir / "nginx", fetched = dir / "fetched";
  // The usual default error log, logs/error.log, is opened under the -p prefix before the
  // configuration is read, so the directory must exist.
  fs::create_directories(ngx / "logs");
  fs::create_directories(fetched);
  fs::create_directories(www);
  fs::copy(work / "dist", www / "dist", fs::copy_options::recursive);
  // The manifest at the top: its bin_path values then resolve to the images.
  fs::copy_file(work / "dist/core_eda/firmware_manifest.json", www / "firmware_manifest.json");
  const int port = tzor::test_support::free_port();
  // With daemon and master process off, nginx stays the single forked process, so signalling that
  // pid stops the whole server. The temporary paths stay in the scratch directory so that no
  // system directory has to be writable.
  write(ngx / "nginx.conf",
        "daemon off; master_process off; worker_processes 1; pid " + (ngx / "nginx.pid").string() +
            "; error_log " + (ngx / "error.log").string() +
            ";\nevents {}\nhttp { access_log off; client_body_temp_path " + (ngx / "b").string() +
            "; proxy_temp_path " + (ngx / "p").string() + "; fastcgi_temp_path " +
            (ngx / "f").string() + "; uwsgi_temp_path " + (ngx / "u").string() +
            "; scgi_temp_path " + (ngx / "s").string() + "; server { listen 127.0.0.1:" +
            std::to_string(port) + "; root " + www.string() + "; } }\n");
  const pid_t nginx = ::fork();
  // A failed exec ends the child with 127. The parent does not check for it; it waits 0.3 s for
  // the server to start listening and goes on.
  if (nginx == 0) {
    ::execlp("nginx", "nginx", "-p", ngx.c_str(), "-c", (ngx / "nginx.conf").c_str(), nullptr);
    ::_exit(127);
  }
  ::usleep(300000);
  const std::string top = "http://127.0.0.1:" + std::to_string(port) + "/";
  const std::string base = top + "dist/core_eda/";
  const FirmwareSourceConfig area{"bitbucket_downloads", "", "", "",
                                  top + "firmware_manifest.json"};
  // One process gets every URL with its own -o target, so connections can be reused between files.
  std::string curl = "curl -sf --max-time 30 '" + base + "firmware_manifest.json' -o '" +
                     (fetched / "m.json").string() + "'";
  for (int i = 0; i < kImages; ++i)
    curl += " '" + base + "fw" + std::to_string(i) + ".bin' -o '" +
            (fetched / ("fw" + std::to_string(i) + ".bin")).string() + "'";
  // The glob sits outside the quotes so that the shell still expands it.
  curl += " && sha256sum '" + fetched.string() + "'/*.bin";
  // A second data directory keeps this library apart from the git one. It is kept between rounds,
  // so only the first round starts empty.
  const fs::path app2 = dir / "app2";
  FirmwareDeps area_deps = deps;
  area_deps.app_data_dir = [app2] { return std::optional<fs::path>(app2); };
  std::vector<double> dl, dl_ref;
  for (int round = 0; round < 5; ++round) {
    dl.push_back(seconds([&] {
      if (auto s = firmware_sync_core_repo(area_deps, area); !s) {
        // The forked server would outlive std::exit, so it is signalled first.
        std::fprintf(stderr, "download sync failed: %s\n", s.error().c_str());
        ::kill(nginx, SIGTERM);
        std::exit(1);
      }
    }));
    dl_ref.push_back(seconds([&] { run(curl); }));
  }
  ::kill(nginx, SIGTERM);
  ::waitpid(nginx, nullptr, 0);

  const double a = median(status), a_ref = median(sha), b = median(sync), b_ref = median(script);
  const double mib = static_cast<double>(kImages) * static_cast<double>(kImageSize) / (1 << 20);
  // Row (a) divides reference time by measured time, so higher is better: 0.05 s against 0.10 s
  // gives 2.00. Rows (b) and (c) divide the other way, so lower is better.
  std::printf(
      "(a) status       %.4f s (%.0f MiB/s)  sha256sum %.4f s (%.0f MiB/s)  throughput ratio "
      "%.2f\n",
      a, mib / a, a_ref, mib / a_ref, a_ref / a);
  std::printf("(b) git sync     %.4f s  reference script %.4f s  time ratio %.2f\n", b, b_ref,
              b / b_ref);
  std::printf("(c) download sync %.4f s  curl + sha256sum %.4f s  time ratio %.2f\n", median(dl),
              median(dl_ref), median(dl) / median(dl_ref));
  fs::remove_all(dir);
  return 0;
}
