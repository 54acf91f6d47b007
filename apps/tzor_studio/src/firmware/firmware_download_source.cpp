/*
 * Reads firmware from a manifest published at a URL: the manifest itself, an image it names, the
 * tags it offers and a reachability check. Each request goes through deps.http_get after its
 * address has been parsed, and a failure travels back as text. The tag list is built from a fresh
 * manifest download; its errors and those of the check pass through one classifier that turns raw
 * transport text into advice.
 */
#include "firmware/firmware_http.hpp"
#include "firmware/firmware_source_kinds.hpp"

namespace tzor::studio::firmware {

// The first matching group wins and its advice replaces the raw text; only the final fallback
// keeps raw, and it leaves out the address. A raw text ending in "HTTP 404 Not Found" therefore
// ends as "The manifest or artifact URL was not found."
std::string classify_http_error(std::string_view action, std::string_view raw,
                                std::string_view address) {
  const std::string low = base::lower_ascii(raw);
  auto any = [&](std::initializer_list<std::string_view> ns) {
    return std::any_of(ns.begin(), ns.end(), [&](auto n) { return contains(low, n); });
  };
  const std::string head =
      "Could not " + std::string(action) + " for " + std::string(address) + ". ";
  if (any({"401", "403", "forbidden", "unauthorized"}))
    return head +
           "The download endpoint rejected access. Check Bitbucket Downloads permissions or "
           "publish a readable manifest URL.";
  if (any({"404"})) return head + "The manifest or artifact URL was not found.";
  if (any({"dns", "resolve", "no such host"}))
    return head + "The host could not be resolved. Check the URL and network connection.";
  if (any({"timed out"})) return head + "The network request timed out.";
  return "Could not " + std::string(action) + ". " + std::string(raw);
}

Result<SourceManifest> download_source_manifest(const FirmwareDeps& deps,
                                                const std::string& manifest_url) {
  auto url = parse_absolute_url(manifest_url);
  if (!url) return std::unexpected("firmware manifest URL is invalid: " + url.error());
  auto body = deps.http_get(*url);
  if (!body) return std::unexpected(body.error());
  auto m = parse_firmware_manifest_document(*body);
  if (!m) return std::unexpected("failed parsing firmware manifest " + *url + ": " + m.error());
  // The label has to be taken before the manifest is moved into the pair.
  std::string label = manifest_commit_label(*m);
  return std::pair{std::move(*m), std::move(label)};
}

Result<std::string> download_source_image(const FirmwareDeps& deps, const FirmwareSourceConfig& src,
                                          const FirmwareManifestArtifact& a) {
  std::string url;
  // A blank bin_url counts as absent. Then bin_path is resolved as a URL reference: with the
  // manifest at /fw/manifest.json, core.bin becomes /fw/core.bin on the same host.
  if (a.bin_url && !base::trim(*a.bin_url).empty()) {
    auto u = parse_absolute_url(trimmed(*a.bin_url));
    if (!u) return std::unexpected("firmware bin URL is invalid: " + u.error());
    url = std::move(*u);
  } else {
    auto base_url = parse_absolute_url(src.manifestUrl);
    if (!base_url) return std::unexpected("firmware manifest URL is invalid: " + base_url.error());
    auto u = resolve_url_reference(*base_url, a.bin_path);
    if (!u) return std::unexpected("failed resolving bin_path against manifest URL: " + u.error());
    url = std::move(*u);
  }
  return deps.http_get(url);
}

Result<std::vector<FirmwareRepoTag>> download_source_tags(const FirmwareDeps& deps,
                                                          const FirmwareSourceConfig& src) {
  std::vector<FirmwareRepoTag> tags;
  auto m = download_source_manifest(deps, src.manifestUrl);
  if (!m)
    return std::unexpected(
        classify_http_error("list available firmware tags", m.error(), src.manifestUrl));
  for (const auto& a : m->first.artifacts)
    if (is_approved_core_artifact(a)) tags.push_back({a.tag ? *a.tag : a.version, a.commit});
  std::stable_sort(tags.begin(), tags.end(), tag_name_after);
  // Each tag is compared only with the last one kept, so duplicates must be neighbours after the
  // sort. The run v2/c1, v2/c1, v2/c2 leaves v2/c1 and v2/c2.
  std::vector<FirmwareRepoTag> kept;
  for (auto& t : tags)
    if (kept.empty() || kept.back().name != t.name || kept.back().commit != t.commit)
      kept.push_back(std::move(t));
  return kept;
}

Result<FirmwareSourceValidation> validate_download_source(const FirmwareDeps& deps,
                                                          const FirmwareSourceConfig& src,
                                                          FirmwareSourceValidation v) {
  v.repoUrl = redact_url_credentials(src.manifestUrl);
  v.authMode = "https";
  auto url = parse_absolute_url(src.manifestUrl);
  if (!url) return std::unexpected("firmware manifest URL is invalid: " + url.error());
  // The body is fetched but not parsed, so "ready" speaks of reachability alone.
  if (auto body = deps.http_get(*url); body) {
    v.status = "ready";
    v.detail = "Bitbucket Downloads manifest is reachable over HTTPS.";
  } else {
    v.status = "error";
    // Redaction comes after classification because the address and the raw text may both carry
    // credentials.
    v.detail = redact_url_credentials(
        classify_http_error("validate manifest access", body.error(), src.manifestUrl));
  }
  return v;
}

}  // namespace tzor::studio::firmware
