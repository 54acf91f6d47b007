/*
 * Decides whether a stored preprocessing result can answer a request again instead of running the
 * work. `cache_lookup` loads the manifest, tests its readiness flags against the request, then
 * compares the source's path, size and time, and hashes the sources when those differ. Either
 * route must also pass `stored_artifacts_usable`, which looks at the files on disk, before a
 * result is built from the manifest. The sizes taken by `recorded_artifact_sizes` and those
 * compared later come from the same file list, so both sides use identical path text as keys.
 */
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "tzor/api/pipeline/hashing.hpp"
#include "tzor/api/pipeline/result_cache.hpp"
#include "tzor/api/progress.hpp"
#include "tzor/base/log.hpp"
#include "tzor/base/unicode.hpp"

namespace tzor::api::pipeline {

namespace fs = std::filesystem;
using format_kvd::HybridPreprocessResult;
using format_kvd::HybridProcessingMode;
using format_kvd::HybridSessionManifest;

namespace {

// Metadata readable, links followed; every failure counts as absent.
bool path_exists(const fs::path& p) {
  struct ::stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Subset test in which order and extra profiles do not matter: ready {a, b} satisfies wanted {b}
// but not {b, c}. Wanting nothing is satisfied even when nothing is ready.
bool profiles_ready(const std::vector<std::string>& ready, const std::vector<std::string>& wanted) {
  if (wanted.empty()) return true;
  if (ready.empty()) return false;
  return std::all_of(wanted.begin(), wanted.end(), [&](const std::string& p) {
    return std::find(ready.begin(), ready.end(), p) != ready.end();
  });
}

// Judges by what the manifest claims, without touching the disk; `stored_artifacts_usable` checks
// the files afterwards. The `full` mode needs what `legacy_parity` and `research_bundle` need
// together, while `open_ready` adds no condition of its own.
bool ready_for_mode(const PreprocessRequest& r, const HybridSessionManifest& m) {
  using M = HybridProcessingMode;
  // The bundle need is a separate request flag, so it applies in whichever mode was asked for.
  if (r.open_bundle_needed && !m.pelxon_open_ready) return false;
  const bool legacy_ok = m.missing_expected_legacy_artifacts.empty();
  switch (r.processing_mode) {
    case M::open_ready:
      break;
    case M::legacy_parity:
      if (!legacy_ok) return false;
      break;
    case M::research_bundle:
      if (!m.canonical_store_ready) return false;
      break;
    case M::full:
      if (!legacy_ok || !m.canonical_store_ready) return false;
      break;
  }
  return profiles_ready(m.feature_profiles_ready, r.feature_profiles);
}

// Cheap identity test that reads no file contents. A false result does not settle the matter,
// because `cache_lookup` then compares digests.
bool metadata_matches(const PreprocessRequest& r, const HybridSessionManifest& m) {
  if (m.source_raw_path != r.source_stat.path) return false;
  if (m.source_raw_size_bytes != r.source_stat.size) return false;
  if (m.source_raw_modified_unix_s != r.source_stat.modified) return false;
  // With either side absent, the two match only if both are absent. Past this line both optionals
  // hold a value and may be dereferenced.
  if (!m.sidecar_path || !r.sidecar_stat) return !m.sidecar_path && !r.sidecar_stat;
  // The recorded size and time are optionals, and an empty one compares unequal to a value, so a
  // sidecar path recorded without them does not match.
  return *m.sidecar_path == r.sidecar_stat->path && m.sidecar_size_bytes == r.sidecar_stat->size &&
         m.sidecar_modified_unix_s == r.sidecar_stat->modified;
}

// Hashes the files into one digest and brackets the work with progress events: "start", then
// either "finish" with the digest or "fail" with the error. `shown` is reported under `key` and
// has no part in the hash.
std::expected<std::string, WorkerError> digest_stage(std::string_view stage, const char* key,
                                                     const std::string& shown,
                                                     const std::vector<fs::path>& files) {
  const auto started = progress_stage_start();
  emit_progress(stage, "start", json::Value::object({{key, json::Value(shown)}}));
  auto d = sha256_files_hex(files);
  if (!d) {
    emit_progress(stage, "fail",
                  json::Value::object({{"error", json::Value(error_to_string(d.error()))}}),
                  started);
    return d;
  }
  emit_progress(stage, "finish", json::Value::object({{"sha256", json::Value(*d)}}), started);
  return d;
}

// A file a hit would serve, by the path text it is listed and recorded under.
struct Served {
  std::string path;
  bool folder = false;  // the bundle folder: a folder, of no recorded size
  bool sized = true;    // false for the manifest, which cannot record its own size
};

// What a hit serves, in the order it is checked: the manifest's artifacts (ascending key), then
// the bundle files the cache state owns, then the legacy artifacts; each once.
std::vector<Served> served_files(const HybridSessionManifest& m) {
  std::vector<Served> out;
  std::set<std::string, std::less<>> seen;
  auto add = [&](Served s) {
    // The set takes its own copy of the path before `s` is moved away. On a duplicate the first
    // entry stays with its flags, so a file the artifacts list as unsized does not come back as a
    // sized one through a later list.
    if (seen.insert(s.path).second) out.push_back(std::move(s));
  };
  for (const auto& [key, path] : m.artifacts)
    add({path, key == "pelxon_open_dir",
         key != "pelxon_open_dir" && key != format_kvd::kManifestFileName});
  if (m.pelxon_open_dir) {
    const fs::path dir(*m.pelxon_open_dir);
    // These names are relative to the bundle folder, so without a folder neither they nor the
    // legacy names can be listed.
    if (m.pelxon_cache_state)
      for (const auto& name : m.pelxon_cache_state->tzor_owned_artifacts)
        add({path_display_string(dir / name)});
    for (const auto& name : m.generated_legacy_artifacts) add({path_display_string(dir / name)});
  }
  return out;
}

// The first way the files on disk differ from what the manifest recorded, or none. One lstat
// per file: a link in a file's place is no regular file.
std::optional<std::string> first_difference(const HybridSessionManifest& m) {
  // Without a size table nothing can be compared, so such a manifest counts as different rather
  // than as unchanged.
  if (!m.artifact_size_bytes) return "the manifest records no artifact sizes";
  for (const Served& f : served_files(m)) {
    struct ::stat st {};
    if (::lstat(f.path.c_str(), &st) != 0) return f.path + " is missing";
    if (f.folder) {
      if (!S_ISDIR(st.st_mode)) return f.path + " is not a folder";
      // Folders end here: they have no recorded size, and the regular-file test below would reject
      // them.
      continue;
    }
    if (!S_ISREG(st.st_mode)) return f.path + " is not a regular file";
    if (!f.sized) continue;
    const auto recorded = m.artifact_size_bytes->find(f.path);
    // A file that was absent or not regular when sizes were recorded has no entry, and that gap
    // surfaces here even if the file exists now.
    if (recorded == m.artifact_size_bytes->end()) return "no size recorded for " + f.path;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // For example, a file recorded at 4096 bytes and since cut to 1000 gives "<path> holds 1000
    // bytes, 4096 were recorded".
    if (size != recorded->second)
      return f.path + " holds " + std::to_string(size) + " bytes, " +
             std::to_string(recorded->second) + " were recorded";
  }
  return std::nullopt;
}

// Announces the hit and builds the answer. `strategy` goes into the progress event alone; the
// result does not say which route matched.
HybridPreprocessResult hit(const PreprocessRequest& r, const HybridSessionManifest& m,
                           std::string_view strategy) {
  emit_progress(
      "hybrid_cache", "hit",
      json::Value::object({{"manifest_path", json::Value(path_display_string(r.manifest_path))},
                           {"session_id", json::Value(m.session_id)},
                           {"strategy", json::Value(strategy)}}));
  return result_from_manifest(m, r.manifest_path);
}

}  // namespace

bool cache_state_is_ready(const format_kvd::HybridPelxonCacheState& s) {
  return format_kvd::cache_state_handoff_ready(s);
}

// Needs the folder, its three JSON files and a cache state that can be read and is ready for
// handoff. A missing or unreadable state makes the bundle incomplete instead of raising an error.
bool bundle_is_complete(const std::optional<std::string>& folder) {
  if (!folder) return false;
  const fs::path dir(*folder);
  if (!path_exists(dir)) return false;
  for (const char* name : {"header.json", "channels.json", "starts.json"})
    if (!path_exists(dir / name)) return false;
  const auto state = format_kvd::read_cache_state(dir / "tzor_hybrid_cache_state.json");
  return state && cache_state_is_ready(*state);
}

// Tests the files a hit would hand out, starting with those the mode requires, then the listed
// artifacts, then types and sizes. `emit` tells whether the caller wants the open bundle even in a
// mode that does not need it.
bool stored_artifacts_usable(const HybridSessionManifest& m, bool emit, HybridProcessingMode mode,
                             const std::vector<std::string>& profiles) {
  using M = HybridProcessingMode;
  const auto legacy_present = [&] {
    if (!m.pelxon_open_dir) return m.generated_legacy_artifacts.empty();
    for (const auto& a : m.generated_legacy_artifacts)
      if (!path_exists(fs::path(*m.pelxon_open_dir) / a)) return false;
    return true;
  };
  const auto research_present = [&] {
    // A key must be listed in the manifest and its path must exist; either one alone is not
    // enough.
    for (const char* key : {"session.sqlite", "samples.parquet", "qc.parquet", "summary.json"}) {
      const auto it = m.artifacts.find(key);
      if (it == m.artifacts.end() || !path_exists(it->second)) return false;
    }
    return profiles_ready(m.feature_profiles_ready, profiles);
  };
  bool research = mode == M::research_bundle || mode == M::full;
  // The bundle is skipped in one case, `research_bundle` mode without `emit`. The other modes are
  // built on it, so they check it whatever `emit` says.
  if (mode != M::research_bundle || emit) {
    if (!bundle_is_complete(m.pelxon_open_dir)) return false;
    if ((mode == M::legacy_parity || mode == M::full) && !legacy_present()) return false;
  }
  if (research && !research_present()) return false;
  for (const auto& [key, path] : m.artifacts)
    if (!path_exists(path)) return false;
  // A bundle emptied, cut short or swapped for a link behind the manifest's back is no result.
  if (auto difference = first_difference(m)) {
    // The earlier checks return false silently; this one logs which file differed, since the files
    // looked present until now.
    base::log::warn("tzor_api", "stored result not reused: " + *difference);
    return false;
  }
  return true;
}

// Call this once the files have their final contents and the manifest lists them, because the
// sizes are read from disk at this moment. Folders, the manifest itself, missing files and links
// get no entry.
std::map<std::string, std::uint64_t> recorded_artifact_sizes(const HybridSessionManifest& m) {
  std::map<std::string, std::uint64_t> sizes;
  for (const Served& f : served_files(m)) {
    struct ::stat st {};
    if (f.sized && ::lstat(f.path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      sizes.emplace(f.path, static_cast<std::uint64_t>(st.st_size));
  }
  return sizes;
}

// Rebuilds a result from the stored manifest. The elapsed times are those of the stored run, not
// of this lookup, and the session folder is derived from where the manifest lies.
HybridPreprocessResult result_from_manifest(const HybridSessionManifest& m,
                                            const fs::path& manifest_path) {
  HybridPreprocessResult r;
  r.session_id = m.session_id;
  r.session_dir = path_display_string(manifest_path.parent_path());
  r.manifest_path = path_display_string(manifest_path);
  r.cache_status = "hit";
  // Taken from the running code's constant, not from the manifest.
  r.worker_version = std::string(format_kvd::kWorkerVersion);
  r.processing_mode = m.processing_mode;
  r.stages_completed = m.completed_stages;
  r.artifacts = m.artifacts;
  r.resolved_source_paths = m.resolved_source_paths;
  r.merge_used = m.merge_used;
  r.pelxon_open_dir = m.pelxon_open_dir;
  r.pelxon_cache_state_path = m.pelxon_cache_state_path;
  r.pelxon_cache_state = m.pelxon_cache_state;
  r.generated_pelxon_channels = m.generated_pelxon_channels;
  r.generated_derived_channels = m.generated_derived_channels;
  r.generated_legacy_artifacts = m.generated_legacy_artifacts;
  r.missing_expected_channel_families = m.missing_expected_channel_families;
  r.missing_expected_legacy_artifacts = m.missing_expected_legacy_artifacts;
  r.pelxon_bundle_channel_count = m.pelxon_bundle_channel_count;
  r.pelxon_bundle_tick_file_count = m.pelxon_bundle_tick_file_count;
  r.legacy_artifact_count = m.legacy_artifact_count;
  r.session_resolution_elapsed_ms = m.session_resolution_elapsed_ms;
  r.raw_parity_elapsed_ms = m.raw_parity_elapsed_ms;
  r.legacy_parity_elapsed_ms = m.legacy_parity_elapsed_ms;
  r.research_bundle_elapsed_ms = m.research_bundle_elapsed_ms;
  return r;
}

// Works on its own copy and leaves the stored digests alone, so it fits only sources whose
// contents are known to match them.
HybridSessionManifest refresh_manifest_sources(HybridSessionManifest m, const FileStat& source,
                                               const std::optional<FileStat>& sidecar) {
  m.source_raw_path = source.path;
  m.source_raw_size_bytes = source.size;
  m.source_raw_modified_unix_s = source.modified;
  // Path, size and time are set or cleared together, so `metadata_matches` does not meet a
  // half-filled sidecar record.
  m.sidecar_path = sidecar ? std::optional<std::string>(sidecar->path) : std::nullopt;
  m.sidecar_size_bytes = sidecar ? std::optional<std::uint64_t>(sidecar->size) : std::nullopt;
  m.sidecar_modified_unix_s =
      sidecar ? std::optional<std::uint64_t>(sidecar->modified) : std::nullopt;
  m.updated_at_unix_s = now_unix_s();
  return m;
}

// Returns a hit, a miss or an error. A miss after a manifest was loaded carries that manifest; a
// forced run or an absent manifest gives an empty miss.
std::expected<CacheAnswer, WorkerError> cache_lookup(const PreprocessRequest& r) {
  if (r.force) return CacheMiss{};
  auto loaded = load_manifest_if_present(r.manifest_path);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  if (!*loaded) return CacheMiss{};
  const HybridSessionManifest& m = **loaded;
  const auto miss = [&] { return CacheAnswer(CacheMiss{m}); };
  if (!ready_for_mode(r, m)) return miss();
  if (metadata_matches(r, m)) {
    // When the metadata match but the files are unusable, this is a miss at once: hashing the
    // sources could not bring the artifacts back.
    if (!stored_artifacts_usable(m, r.emit_pelxon_open_bundle, r.processing_mode,
                                 r.feature_profiles))
      return miss();
    return CacheAnswer(hit(r, m, "metadata"));
  }
  // Reached when path, size or time differ, as after a copy or a touch that leaves the bytes
  // unchanged. The digests then decide.
  auto source = digest_stage("source_hash", "session_path", r.input.session_data_path,
                             {r.source_paths.begin(), r.source_paths.end()});
  if (!source) return std::unexpected(std::move(source.error()));
  std::optional<std::string> sidecar;
  if (r.sidecar_path) {
    auto d = digest_stage("sidecar_hash", "sidecar_path", *r.sidecar_path, {*r.sidecar_path});
    if (!d) return std::unexpected(std::move(d.error()));
    sidecar = *d;
  }
  // Two empty optionals compare equal, so having no sidecar on both sides matches. The last
  // condition also requires the sidecar's presence to agree with the recorded path.
  const bool digests_match = *source == m.source_raw_sha256 && sidecar == m.sidecar_sha256 &&
                             r.sidecar_path.has_value() == m.sidecar_path.has_value();
  if (!digests_match ||
      !stored_artifacts_usable(m, r.emit_pelxon_open_bundle, r.processing_mode, r.feature_profiles))
    return miss();
  // Storing the new path, size and time lets the next lookup match on metadata without hashing. A
  // failed write is returned as an error, not as a hit.
  HybridSessionManifest fresh = refresh_manifest_sources(m, r.source_stat, r.sidecar_stat);
  if (auto w = write_manifest_json(r.manifest_path, fresh); !w)
    return std::unexpected(std::move(w.error()));
  return CacheAnswer(hit(r, fresh, "hash_fallback"));
}

}  // namespace tzor::api::pipeline
