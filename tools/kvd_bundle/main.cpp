// kvd_bundle: writes the plain open bundle of a recording (decoded on the record road) into a
// session folder under the store root, as the worker's plain road does, and prints one compact
// JSON object describing it.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tzor/api/bundle/plain_writer.hpp"
#include "tzor/api/decode/decode_session.hpp"
#include "tzor/api/pipeline/hashing.hpp"
#include "tzor/api/pipeline/identifiers.hpp"
#include "tzor/api/worker_error.hpp"
#include "tzor/json/write.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tzor;

// Parses the command line, creates the session folder, hashes and decodes the recordings, and runs
// the open-bundle stage on the result, then prints that stage's output as one JSON line. Data
// flows one way through main: files and sidecar become an identity string and a decoded session,
// and both reach the stage together with the mode and the folder. Any failing step returns at once
// through usage or fail, so later steps can rely on the earlier results. The JSON is printed last,
// which keeps stdout empty on every failure.
constexpr const char* kUsage =
    "usage: kvd_bundle --store-root DIR [--session-id ID] [--mode open_ready|legacy_parity] "
    "[--family core|wrist] [--sidecar PATH] [--verbose-progress] FILE...\n";
constexpr const char* kNothing =
    "Error: no PELXON-compatible ECG/Z0 channels available for open-bundle export; verify the "
    "device family hint or use research_bundle/full for non-core recordings\n";

// Returns 2 where fail returns 1, so a caller can tell a bad command line from a run that failed.
int usage(const std::string& why) {
  std::fprintf(stderr, "kvd_bundle: %s\n%s", why.c_str(), kUsage);
  return 2;
}

int fail(const api::WorkerError& e) {
  std::fputs(api::error_report(e).c_str(), stderr);
  return 1;
}

json::Value texts(const std::vector<std::string>& list) {
  json::Value a = json::Value::array();
  for (const auto& s : list) a.as_array().push_back(json::Value(s));
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<fs::path> store_root, sidecar;
  std::optional<std::string> session_id;
  format_kvd::HybridProcessingMode mode = format_kvd::HybridProcessingMode::open_ready;
  std::optional<format_kvd::DeviceFamily> family;
  bool verbose = false;
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Advances the loop's own i, so the consumed value is not parsed again as a flag or a file.
    // The next word is taken whatever it looks like: "--session-id --mode" sets the id to
    // "--mode".
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (a == "--store-root" || a == "--session-id" || a == "--mode" || a == "--family" ||
        a == "--sidecar") {
      // Fetched once for all five flags, because each call to value consumes one more argument. A
      // repeated flag overwrites its earlier value.
      const auto v = value();
      if (!v) return usage(a + " needs a value");
      if (a == "--store-root") store_root = *v;
      if (a == "--session-id") session_id = *v;
      if (a == "--sidecar") sidecar = *v;
      if (a == "--mode") {
        if (*v == "open_ready")
          mode = format_kvd::HybridProcessingMode::open_ready;
        else if (*v == "legacy_parity")
          mode = format_kvd::HybridProcessingMode::legacy_parity;
        else
          return usage("unknown mode " + *v);
      }
      if (a == "--family") {
        family = format_kvd::parse_device_family(*v);
        if (!family) return usage("unknown family " + *v);
      }
    } else if (a == "--verbose-progress") {
      verbose = true;
    } else if (a.starts_with("--")) {
      // Only words that start with two dashes are rejected; "-x" falls through and is taken as a
      // file name.
      return usage("unknown option " + a);
    } else {
      files.emplace_back(a);
    }
  }
  if (!store_root) return usage("--store-root is required");
  if (files.empty()) return usage("no recording given");
  // Set before any hashing or decoding, so that code run later in this process can see it. The
  // final 1 replaces a value already in the environment.
  if (verbose) ::setenv("TZOR_VERBOSE_PROGRESS", "1", 1);

  // Without --session-id the first file names the session: "/data/S3.kvd" gives "S3". The empty
  // check above must come first, since front() needs an element.
  const std::string id = session_id.value_or(files.front().stem().string());
  // Only the folder name uses the sanitized form; the context and the detail object below carry
  // the id as given.
  const fs::path folder = *store_root / api::pipeline::sanitize_identifier(id);
  std::error_code ec;
  // A folder that already exists is no error, so a second run with the same id works in the same
  // folder.
  fs::create_directories(folder, ec);
  if (ec) return fail(api::WorkerError::os(api::ctx::creating_session_dir(folder), ec));

  auto identity = api::pipeline::sha256_files_hex(files);
  if (!identity) return fail(identity.error());
  // The sidecar's hash is joined to that of the recordings, H becoming "H:S", so that a changed
  // sidecar changes the identity even when the recordings stay the same.
  if (sidecar) {
    auto side = api::pipeline::sha256_file_hex(*sidecar);
    if (!side) return fail(side.error());
    *identity += ":" + *side;
  }

  const std::string session_path = files.front().string();
  auto decoded = api::decode::decode_session_files(files, session_path, sidecar, family);
  if (!decoded) return fail(api::decode::from_decode_error(decoded.error()));

  api::pipeline::SessionPaths paths;
  paths.root = folder;
  format_kvd::HybridPreprocessInput input;
  input.session_data_path = session_path;
  input.processing_mode = mode;
  // This word is both the stage's first argument and the last context field. It differs from the
  // mode's own word stored in detail: open_ready runs under "raw_parity".
  const std::string outer =
      mode == format_kvd::HybridProcessingMode::legacy_parity ? "legacy_parity" : "raw_parity";
  const api::pipeline::OpenBundleStageContext ctx{
      paths, input, id, mode, "v1_hybrid_results_v5", *identity, outer};
  json::Value detail = json::Value::object();
  detail.as_object()["processing_mode"] = json::Value(format_kvd::processing_mode_word(mode));
  detail.as_object()["session_id"] = json::Value(id);
  auto r = api::bundle::run_open_bundle_stage(outer, detail, ctx, *decoded);
  if (!r) return fail(r.error());
  // The stage can succeed and still hold another alternative than OpenBundleOutput. There is then
  // no bundle to describe, so the run ends with kNothing and exit code 1.
  const auto* out = std::get_if<api::pipeline::OpenBundleOutput>(&*r);
  if (!out) {
    std::fputs(kNothing, stderr);
    return 1;
  }
  json::Value doc = json::Value::object();
  auto& o = doc.as_object();
  o["artifacts"] = texts(out->artifacts);
  o["cache_state_path"] = json::Value(api::path_display_string(out->cache_state_path));
  o["channel_names"] = texts(out->channel_names);
  o["derived_channel_names"] = texts(out->derived_channel_names);
  o["missing_expected_channel_families"] = texts(out->missing_expected_channel_families);
  o["missing_expected_legacy_artifacts"] = texts(out->missing_expected_legacy_artifacts);
  o["pelxon_open_dir"] = json::Value(api::path_display_string(out->pelxon_open_dir));
  o["tick_file_count"] = json::Value(static_cast<std::uint64_t>(out->tick_file_count));
  std::printf("%s\n", json::to_string(doc).c_str());
  return 0;
}
