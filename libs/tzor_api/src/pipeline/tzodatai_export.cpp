/*
 * Packs a session's open folder into one .tzodatai archive and records its path in the result and,
 * where there is one, in the manifest. The folder is walked into a name-sorted list, which is
 * split into two blocks with the .comp, .icomp and .dbin files first. An archive that a
 * TzodataiStream has already written is taken over if it fits these lists; otherwise the whole
 * archive is written here. The manifest is rewritten only after that, so it does not name an
 * archive that failed.
 */
#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "../log_bridge.hpp"
#include "archive_file.hpp"
#include "tzodatai_stream.hpp"
#include "tzor/api/pipeline/text_file.hpp"
#include "tzor/api/pipeline/tzodatai_export.hpp"
#include "tzor/api/progress.hpp"
#include "tzor/base/unicode.hpp"

namespace tzor::api::pipeline {

namespace fs = std::filesystem;
using format_kvd::HybridPreprocessResult;
using format_kvd::HybridSessionManifest;

namespace {

// Only A to Z change, so the bytes of UTF-8 names pass through and the locale plays no part.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

// The extension is what follows the last dot of the last path component, in any ASCII case:
// "a/B.COMP" is true, "x.comp.gz" and the dot file ".comp" are false. The stream uses the same
// test, so both sides agree on which block a file belongs to.
bool has_comp_or_dbin_extension(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const std::size_t dot = base.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string ext = lower_ascii(base.substr(dot + 1));
  return ext == "comp" || ext == "icomp" || ext == "dbin";
}

// Recurses with the same root, so names stay relative to the top folder: /b/x/y.dbin under /b
// becomes x/y.dbin. Entries come in no particular order, and after an error the list may be partly
// filled.
std::expected<void, WorkerError> collect_bundle_files(const fs::path& root, const fs::path& folder,
                                                      std::vector<BundleFile>& files) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(WorkerError::os(ctx::reading(folder), ec));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path p = it->path();
    const auto status = it->symlink_status(ec);
    if (ec) return std::unexpected(WorkerError::os(ec));
    // The status is that of the link itself, so links are left out and cannot lead the walk in a
    // circle.
    if (fs::is_symlink(status)) continue;
    if (fs::is_directory(status)) {
      if (auto r = collect_bundle_files(root, p, files); !r) return r;
      continue;
    }
    const fs::path rel = p.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..")
      return std::unexpected(WorkerError::plain("stripping " + path_display_string(root) +
                                                " from " + path_display_string(p)));
    std::string name = path_display_string(rel);
    std::replace(name.begin(), name.end(), '\\', '/');
    files.push_back({p, std::move(name)});
  }
  // A failed increment ends the loop, so its error is picked up here instead of passing for the
  // end of the folder.
  if (ec) return std::unexpected(WorkerError::os(ec));
  return {};
}

// Goes through tzodatai_archive_path so that the path agrees with the one the export works out
// later; the stream is refused when the two differ.
fs::path planned_tzodatai_path(const std::string& session_data_path, const fs::path& session_dir,
                               const std::string& session_id) {
  HybridSessionManifest m;
  m.source_raw_path = session_data_path;
  HybridPreprocessResult r;
  r.session_dir = path_display_string(session_dir);
  r.session_id = session_id;
  return tzodatai_archive_path(m, r);
}

// A source of /data/run.raw gives the folder /data. Without a manifest the session folder stands
// in as the path, so /out/s1 puts the archive in /out.
fs::path tzodatai_archive_path(const std::optional<HybridSessionManifest>& manifest,
                               const HybridPreprocessResult& result) {
  const std::string p = manifest ? manifest->source_raw_path : result.session_dir;
  const fs::path base(p);
  // Only the root or nothing has no folder; a bare file name lies in the working directory.
  const bool no_parent = p.empty() || base == base.root_path();
  const fs::path folder = no_parent ? fs::path(result.session_dir) : base.parent_path();
  auto stem = file_stem_text(p);
  const std::string name = stem && !base::trim(*stem).empty() ? *stem : result.session_id;
  return folder / (name + ".tzodatai");
}

std::expected<HybridPreprocessResult, WorkerError> export_tzodatai(HybridPreprocessResult result,
                                                                   const ZipLimits& limits,
                                                                   FileOps& ops,
                                                                   TzodataiStream* stream) {
  const auto started = progress_stage_start();
  emit_progress("tzodatai_export", "start",
                json::Value::object({{"manifest_path", json::Value(result.manifest_path)},
                                     {"session_id", json::Value(result.session_id)}}));
  auto fail = [&](WorkerError e) -> std::expected<HybridPreprocessResult, WorkerError> {
    emit_progress("tzodatai_export", "fail",
                  json::Value::object({{"error", json::Value(error_to_string(e))}}), started);
    return std::unexpected(std::move(e));
  };
  auto manifest = load_manifest_if_present(result.manifest_path);
  if (!manifest) return fail(std::move(manifest.error()));
  const fs::path open_dir(*result.pelxon_open_dir);
  struct ::stat st {};
  // A missing open folder is no error: the result goes back unchanged and the finish event carries
  // a null path.
  if (::stat(open_dir.c_str(), &st) != 0) {
    emit_progress("tzodatai_export", "finish",
                  json::Value::object({{"tzodatai_path", json::Value()}}), started);
    return result;
  }
  std::vector<BundleFile> files;
  if (auto r = collect_bundle_files(open_dir, open_dir, files); !r)
    return fail(std::move(r.error()));
  if (files.empty())
    return fail(WorkerError::plain("cannot write .tzodatai from empty bundle " +
                                   path_display_string(open_dir)));
  // The stream copies in this same byte order and is compared with the lists position by position,
  // so another order here would make its work unusable.
  std::stable_sort(files.begin(), files.end(), [](const BundleFile& a, const BundleFile& b) {
    return a.archive_name < b.archive_name;
  });
  std::vector<BundleFile> first, second;
  // The split keeps the order: a.txt, b.dbin, c.comp gives b.dbin, c.comp first and a.txt second.
  for (auto& f : files) (has_comp_or_dbin_extension(f.archive_name) ? first : second).push_back(f);
  fs::path archive = tzodatai_archive_path(*manifest, result);
  // A recording on a write-protected medium keeps its archive in the session folder; the
  // result's artifacts say where it went.
  const fs::path recording_folder = archive.parent_path();
  auto warn_moved = [&] {
    detail::log_warning(
        "archive written under the output folder: " +
        path_display_string(recording_folder.empty() ? fs::path(".") : recording_folder) +
        " is not writable");
  };
  // Both lists are passed as copies, since they are needed again below when the stream yields
  // nothing.
  auto streamed = stream ? tzodatai::take_streamed(*stream->impl_, archive, first, second, limits)
                         : std::nullopt;
  if (streamed) {
    archive = streamed->archive;
    if (streamed->in_session_folder) warn_moved();
    if (auto w = tzodatai::publish_temporary(streamed->temp, archive, ops); !w)
      return fail(std::move(w.error()));
  } else {
    auto t = tzodatai::create_temporary(archive, ops);
    // Only a folder that refuses writing leads to the second try; other errors end the export.
    if (!t && tzodatai::folder_not_writable(t.error().code)) {
      archive = fs::path(result.session_dir) / archive.filename();
      t = tzodatai::create_temporary(archive, ops);
      if (t) warn_moved();
    }
    if (!t) return fail(std::move(t.error().error));
    if (auto w = tzodatai::stream_tzodatai_archive(*t, archive, first, second, limits, ops); !w)
      return fail(std::move(w.error()));
  }
  const std::string shown = path_display_string(archive);
  result.artifacts.insert_or_assign("session.tzodatai", shown);
  if (*manifest) {
    (*manifest)->artifacts.insert_or_assign("session.tzodatai", shown);
    // The size must be entered before the manifest is serialized below; if the archive cannot be
    // statted, the entry is left as it was.
    if (auto& sizes = (*manifest)->artifact_size_bytes; sizes && ::stat(archive.c_str(), &st) == 0)
      sizes->insert_or_assign(shown, static_cast<std::uint64_t>(st.st_size));
    // A rerun over an unchanged session sets the entry the manifest already has: the file then
    // holds these very bytes, and replacing it would only cost a rename that the file system
    // holds back until the new file's data is on its way to disk.
    const std::string text = (*manifest)->serialize();
    const auto on_disk = pipeline::read_utf8_file(result.manifest_path);
    if (!on_disk || *on_disk != text)
      if (auto w = write_manifest_json(result.manifest_path, **manifest, ops); !w)
        return fail(std::move(w.error()));
  }
  emit_progress("tzodatai_export", "finish",
                json::Value::object({{"tzodatai_path", json::Value(shown)}}), started);
  return result;
}

}  // namespace tzor::api::pipeline
