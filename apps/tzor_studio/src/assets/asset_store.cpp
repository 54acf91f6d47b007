/*
 * Looks up packaged UI files in a sorted table and inflates them on demand. serve_asset turns a
 * request path into up to four keys, asks AssetStore::lookup for each, and labels the first hit
 * with media_type_for. An unknown key and data that does not inflate both come back as nothing, so
 * serve_asset simply moves on to its next key.
 */
#include "assets/asset_store.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

#include "logging/studio_log.hpp"
#include "tzor/base/text.hpp"

namespace tzor::studio {

std::optional<std::string> brotli_decompress(std::span<const unsigned char> data) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (st == nullptr) return std::nullopt;
  std::string out;
  std::array<std::uint8_t, 16384> buf{};
  const std::uint8_t* next_in = data.data();
  std::size_t avail_in = data.size();
  // Starts at the one value that lets the loop run. A 40000-byte file fills the buffer twice and
  // leaves 7232 bytes for the third pass; truncated or empty input ends the loop with
  // NEEDS_MORE_INPUT, which the check below turns into nothing.
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* next_out = buf.data();
    std::size_t avail_out = buf.size();
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - avail_out);
  }
  // Bytes after the end of the stream make it as unusable as a broken one.
  bool ok = r == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0;
  BrotliDecoderDestroyInstance(st);
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::string> AssetStore::lookup(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  // lower_bound gives the first key not less than the one asked for, so a missing key lands on a
  // neighbour or the end; this test rejects both.
  if (it == entries_.end() || it->key != key) return std::nullopt;
  return brotli_decompress({it->data, it->size});
}

// The views point into the table behind the store, not into copies.
std::vector<std::string_view> AssetStore::keys() const {
  std::vector<std::string_view> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.key);
  return out;
}

std::string_view media_type_for(std::string_view key) {
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html"},        {".htm", "text/html"},    {".js", "text/javascript"},
      {".mjs", "text/javascript"},   {".css", "text/css"},     {".json", "application/json"},
      {".map", "application/json"},  {".png", "image/png"},    {".webp", "image/webp"},
      {".svg", "image/svg+xml"},     {".jpg", "image/jpeg"},   {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},         {".ico", "image/x-icon"}, {".woff2", "font/woff2"},
      {".woff", "font/woff"},        {".ttf", "font/ttf"},     {".txt", "text/plain"},
      {".wasm", "application/wasm"},
  };
  auto slash = key.rfind('/');
  // Cutting off the folders first keeps a dot in a folder name from counting: "/v1.2/readme" has
  // no extension and gets application/octet-stream, while "/js/APP.MIN.JS" gives ".js".
  auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string ext = base::lower_ascii(name.substr(dot));
    for (const auto& t : kTypes)
      if (t.ext == ext) return t.type;
  }
  return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(
    const AssetStore& store, std::string_view request_path,
    const std::function<void(std::string_view, std::string_view)>& on_fallback) {
  std::string base(request_path);
  const std::string candidates[] = {base, base + ".html", base + "/index.html", "/index.html"};
  for (std::size_t i = 0; i < std::size(candidates); ++i) {
    // The first candidate is the request itself, so only the later three are reported.
    if (i > 0) {
      if (on_fallback)
        on_fallback(request_path, candidates[i]);
      else
        log_debug("tzor_studio::assets", "asset " + base + " not found, trying " + candidates[i]);
    }
    if (auto body = store.lookup(candidates[i])) {
      return ServedAsset{candidates[i], std::move(*body),
                         std::string(media_type_for(candidates[i]))};
    }
  }
  return std::nullopt;
}

}  // namespace tzor::studio
