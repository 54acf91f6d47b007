// Channel form: tick_writer_threads over the five tick arrays and write_channel_bins over the 18
// recorded channels of a generated core session (decoded on the channel road, untimed), into a
// fresh staging folder, against a loop writing the same bytes into as many files in 8 MiB
// write calls. Plain road: write_open_bundle end to end against the same loop over the
// bundle's bytes. Both into the same file system; medians of 5; with and without syncfs.
// The plain road's added peak RSS is the resident high-water mark during each writer run
// (restarted before it, so the record road decode's own peak does not hide it) less the
// resident size before it; the largest of the five is reported.
//
// usage: bench_bundle_write --kvdsynth PATH --work DIR [--minutes M] [--skip-plain]

#include <fcntl.h>
#include <unistd.h>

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

#include "tzor/api/bundle/catalogue.hpp"
#include "tzor/api/bundle/plain_writer.hpp"
#include "tzor/api/bundle/writers.hpp"
#include "tzor/api/decode/decode_session.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tzor;
using api::decode::BundleChannel;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "bench_bundle_write: %s\n", why.c_str());
  std::exit(1);
}

// syncfs flushes the whole file system that holds dir, not just the folder, so dirty pages left
// there by other work are written out too.
void sync_dir(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) die("open " + dir.string());
  ::syncfs(fd);
  ::close(fd);
}

// Takes a copy, so sorting leaves the caller's round order intact for round_ratios. Needs at least
// one value; five rounds give index 2, the true middle.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The per-round ratios reference / ours as "min/median/max".
std::string round_ratios(const std::vector<double>& ours, const std::vector<double>& theirs) {
  // Pairs the vectors by index, so both must be in round order and equally long. A loop round of
  // 1.2 s against a writer round of 1.0 s gives 1.20; above 1 the writer is faster. This median of
  // ratios can differ from the ratio of medians printed beside it.
  std::vector<double> r;
  for (std::size_t i = 0; i < ours.size(); ++i) r.push_back(theirs[i] / ours[i]);
  std::sort(r.begin(), r.end());
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f/%.2f/%.2f", r.front(), r[r.size() / 2], r.back());
  return buf;
}

// Seconds of one run of `body` into a fresh folder, syncfs included when asked.
double timed(const fs::path& folder, bool sync, const std::function<void()>& body) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  // Flushes the removal and any dirty pages of the run before, so that their cost does not fall
  // inside this run's clock. Runs without a final sync leave such pages behind.
  sync_dir(folder);
  const auto t0 = std::chrono::steady_clock::now();
  body();
  // Stands before the second clock reading, so the flush counts as part of the run.
  if (sync) sync_dir(folder);
  const auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(t1 - t0).count();
}

// names[i] and contents[i] describe one file. An empty content still creates its file but makes no
// write call.
void loop_write(const fs::path& folder, const std::vector<std::string>& names,
                const std::vector<std::string>& contents) {
  constexpr std::size_t kChunk = 8u << 20;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const int fd =
        ::open((folder / names[i]).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) die("open");
    const std::string& c = contents[i];
    // The last chunk takes what is left: 20 MiB goes out as 8, 8 and 4 MiB.
    for (std::size_t at = 0; at < c.size(); at += kChunk)
      if (::write(fd, c.data() + at, std::min(kChunk, c.size() - at)) < 0) die("write");
    ::close(fd);
  }
}

// Lays each sample out as four bytes, highest first, whatever the host's byte order: 258 becomes
// 00 00 01 02 and -2 becomes FF FF FF FE.
std::string be_bytes(std::span<const std::int32_t> v) {
  std::string out(v.size() * 4, '\0');
  for (std::size_t i = 0; i < v.size(); ++i) {
    const auto u = static_cast<std::uint32_t>(v[i]);
    out[4 * i] = static_cast<char>(u >> 24);
    out[4 * i + 1] = static_cast<char>(u >> 16);
    out[4 * i + 2] = static_cast<char>(u >> 8);
    out[4 * i + 3] = static_cast<char>(u);
  }
  return out;
}

// Reads name, number and unit in turn and scales the KiB figure to bytes. Returns 0 when the entry
// can't be read, which main treats as too little memory and so skips the plain road.
std::uint64_t available_bytes() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t kb = 0;
  std::string unit;
  while (in >> key >> kb >> unit)
    if (key == "MemAvailable:") return kb * 1024;
  return 0;
}

// VmRSS or VmHWM of this process in KiB.
long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  // The colon ends the name, so a longer key with the same beginning does not match. atol then
  // skips the blanks before the number and stops at the unit.
  const std::string want = std::string(key) + ":";
  while (std::getline(in, line))
    if (line.rfind(want, 0) == 0) return std::atol(line.c_str() + want.size());
  return 0;
}

// Restarts the peak (VmHWM) at the current resident size, so a later peak is the writer's own
// and not the decode's before it.
void reset_peak_rss() {
  // The temporary stream closes at the end of this statement, so the request has reached the
  // kernel before the caller reads the status.
  std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace

int main(int argc, char** argv) {
  std::string kvdsynth;
  fs::path work;
  double minutes = 60;
  bool skip_plain = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // A flag that needs a value but comes last fails its bounds test and falls through to the
    // usage error.
    if (a == "--kvdsynth" && i + 1 < argc)
      kvdsynth = argv[++i];
    else if (a == "--work" && i + 1 < argc)
      work = argv[++i];
    else if (a == "--minutes" && i + 1 < argc)
      minutes = std::atof(argv[++i]);
    else if (a == "--skip-plain")
      skip_plain = true;
    else
      die("usage: --kvdsynth PATH --work DIR [--minutes M] [--skip-plain]");
  }
  if (kvdsynth.empty() || work.empty()) die("usage: --kvdsynth PATH --work DIR");
  fs::create_directories(work);
  const fs::path rec_dir = work / "rec";
  // The duration is passed in seconds: 60 minutes becomes 3600.000000. The scenario name is fixed,
  // so the recording's path below is the same for any --minutes.
  const std::string cmd = "'" + kvdsynth + "' --out '" + rec_dir.string() +
                          "' --scenario core-1h --duration " + std::to_string(minutes * 60) +
                          " > /dev/null";
  if (std::system(cmd.c_str()) != 0) die("kvdsynth failed");
  const fs::path rec = rec_dir / "core-1h" / "core-1h.kvd";
  std::printf("recording %s: %.1f MB\n", rec.c_str(), fs::file_size(rec) / 1e6);

  // session and c are references into decoded, which must therefore stay in place until the last
  // writer run.
  auto decoded = api::decode::decode_session_sources("core-1h", {rec}, rec.string(), std::nullopt,
                                                     std::nullopt, true);
  if (!decoded || !std::holds_alternative<api::decode::DecodedSession>(*decoded))
    die("decode failed");
  const auto& session = std::get<api::decode::DecodedSession>(*decoded);
  const auto& c = session.channels;

  std::vector<BundleChannel> channels;
  for (const char* n : {"ECG", "V2ecg", "SCL", "Visrc", "BAT", "P_sc", "T_sc", "magX", "magY",
                        "magZ", "MXR", "MYR", "MZR", "GyroX", "GyroY", "GyroZ"})
    channels.push_back(BundleChannel{*api::bundle::direct_channel_values(session, n),
                                     *api::bundle::direct_channel_spec(n), false});
  channels.push_back(BundleChannel{std::span<const std::int32_t>(c.MotAux),
                                   *api::bundle::direct_channel_spec("MotAux"), false});
  channels.push_back(BundleChannel{std::span<const std::int32_t>(c.Z0),
                                   api::bundle::z0_channel_descriptor(), false});
  api::bundle::TickMap ticks{{"TicksA", c.TicksA},
                             {"TicksB", c.TicksB},
                             {"TicksD", c.TicksD},
                             {"TicksG", c.TicksG},
                             {"TicksM", c.TicksM}};
  // Both lists grow together, one entry per file, 5 ticks and then 18 channels. The bytes are made
  // here, outside the clock, so the loop's time holds no conversion.
  std::vector<std::string> names, contents;
  std::uint64_t bytes = 0;
  for (const auto& [n, v] : ticks) {
    names.push_back(n + ".bin");
    contents.push_back(be_bytes(v));
    bytes += contents.back().size();
  }
  for (const auto& ch : channels) {
    names.push_back(std::string(ch.descriptor.name) + ".bin");
    contents.push_back(be_bytes(ch.samples()));
    bytes += contents.back().size();
  }
  std::printf("channel form: %zu files, %.1f MB\n", names.size(), bytes / 1e6);

  const fs::path staging = work / "pelxon_open.staging";
  const fs::path ref = work / "reference";
  const std::vector<std::string> tick_names{"TicksA", "TicksB", "TicksD", "TicksG", "TicksM"};
  auto writers = [&] {
    // Hands over at most four names per call: TicksA, TicksB, TicksD and TicksG first, then TicksM
    // alone.
    for (std::size_t at = 0; at < tick_names.size(); at += 4) {
      const std::span<const std::string> group(tick_names.data() + at,
                                               std::min<std::size_t>(4, tick_names.size() - at));
      if (!api::bundle::tick_writer_threads(ticks, group, staging)) die("tick writer");
    }
    if (!api::bundle::write_channel_bins(staging, channels)) die("channel writer");
  };
  for (bool sync : {false, true}) {
    std::vector<double> ours, theirs;
    // Writer and loop take turns, so a slow drift of the machine falls on both and each ratio
    // compares neighbouring runs.
    for (int k = 0; k < 5; ++k) {
      ours.push_back(timed(staging, sync, writers));
      theirs.push_back(timed(ref, sync, [&] { loop_write(ref, names, contents); }));
    }
    const double a = median(ours), b = median(theirs);
    std::printf(
        "channel form %-12s writers %.3f s (%.0f MB/s)  loop %.3f s (%.0f MB/s)  ratio %.2f"
        "  (rounds min/median/max %s)\n",
        sync ? "with syncfs" : "page cache", a, bytes / a / 1e6, b, bytes / b / 1e6, b / a,
        round_ratios(ours, theirs).c_str());
  }
  // Only prints the command. The block count is rounded up past the data: 20 MiB gives 2 + 1 = 3
  // blocks of 8 MiB.
  std::printf("reference for the disk: dd if=/dev/zero of=%s/dd.bin bs=8M count=%llu conv=fsync\n",
              work.c_str(), static_cast<unsigned long long>(bytes / (8u << 20) + 1));
  fs::remove_all(staging);
  fs::remove_all(ref);

  if (skip_plain) return 0;
  if (available_bytes() < (8ull << 30)) {
    std::printf(
        "plain road: skipped, less than 8 GiB available (the record road holds every "
        "record in memory)\n");
    return 0;
  }
  auto records = api::decode::decode_session_file(rec, std::nullopt, std::nullopt);
  if (!records) die("record road decode failed");
  std::vector<double> ours, theirs;
  long added_peak_kb = 0;
  std::uint64_t bundle_bytes = 0;
  std::vector<std::string> bundle_names, bundle_contents;
  for (int k = 0; k < 5; ++k) {
    // From here to the end of the loop body, session is the output folder and hides the decoded
    // session.
    const fs::path session = work / "plain";
    // The peak is restarted before the resident size is read, and both come before the writer, so
    // their difference covers this run alone.
    reset_peak_rss();
    const long rss_before = status_kb("VmRSS");
    ours.push_back(timed(session, true, [&] {
      const std::string id = "core-1h";
      auto r = api::bundle::write_open_bundle(api::bundle::PlainBundleInputs{
          session, records->events, rec.string(), id, format_kvd::HybridProcessingMode::open_ready,
          "v1_hybrid_results_v5", "bench", "raw_parity_ready"});
      if (!r || !std::holds_alternative<api::pipeline::OpenBundleOutput>(*r)) die("plain writer");
    }));
    // Must be read before the bundle is loaded back and the loop runs, as their memory would raise
    // the peak. In later rounds the loaded bundle is already part of rss_before.
    added_peak_kb = std::max(added_peak_kb, status_kb("VmHWM") - rss_before);
    // Loads the files once, after the first writer run and outside both clocks; every round's loop
    // then writes these same bytes.
    if (bundle_names.empty()) {
      for (const auto& e : fs::directory_iterator(session / "pelxon_open")) {
        std::ifstream in(e.path(), std::ios::binary);
        bundle_names.push_back(e.path().filename().string());
        bundle_contents.emplace_back(std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>());
        bundle_bytes += bundle_contents.back().size();
      }
    }
    theirs.push_back(timed(ref, true, [&] { loop_write(ref, bundle_names, bundle_contents); }));
  }
  const double a = median(ours), b = median(theirs);
  // Sizes here are in MiB, unlike the decimal MB above. The goal is the bundle's size plus 64 MiB,
  // so a 500 MiB bundle may add 564 MiB; missing it does not change the exit status.
  std::printf(
      "plain road: %.1f MiB bundle, writer %.3f s, loop %.3f s, ratio %.2f (rounds "
      "min/median/max %s), added peak RSS %.1f MiB (goal <= %.1f MiB)\n",
      bundle_bytes / 1048576.0, a, b, b / a, round_ratios(ours, theirs).c_str(),
      added_peak_kb / 1024.0, bundle_bytes / 1048576.0 + 64);
  return 0;
}
