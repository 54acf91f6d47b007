#pragma once
// The packaged web UI: brotli-compressed files fixed at build time, looked up by key.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tzor::studio {

// key: the file's path below the packaged UI folder with a leading "/", case kept.
struct AssetEntry {
  std::string_view key;
  const unsigned char* data;
  std::size_t size;
};

class AssetStore {
 public:
  AssetStore() = default;
  // Entries sorted by key (the generator writes them so); the store does not own the bytes.
  explicit AssetStore(std::span<const AssetEntry> entries) : entries_(entries) {}

  // Decompresses afresh on every call; nothing when the key is unknown or does not inflate.
  std::optional<std::string> lookup(std::string_view key) const;
  std::vector<std::string_view> keys() const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::span<const AssetEntry> entries_;
};

// Defined by the table generated from the UI's build output.
std::span<const AssetEntry> packaged_asset_entries();

struct ServedAsset {
  std::string key;  // the key that answered
  std::string body;
  std::string media_type;
};

// Media type registered for a key's extension.
std::string_view media_type_for(std::string_view key);

// Serving for the windows: key, key + ".html", key + "/index.html", then "/index.html"; each
// fallback is reported through `on_fallback`. The media type follows the key that answered, so a
// missing module answered with index.html arrives as HTML and fails visibly.
std::optional<ServedAsset> serve_asset(
    const AssetStore& store, std::string_view request_path,
    const std::function<void(std::string_view from, std::string_view to)>& on_fallback = {});

// Brotli helpers shared by the generator and tests.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> data);

}  // namespace tzor::studio
