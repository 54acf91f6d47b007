/*
 * Follows small texts from compression through lookup to serving. Fixture compresses them with the
 * same function the packing step uses and builds a store on the result; the tests then compare
 * table rows against exact lookup, the fallback order and the chosen media type. Tests that need
 * the fixture build their own, so no state passes between them.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "assets/asset_pack.hpp"
#include "assets/asset_store.hpp"

namespace tzor::studio {
namespace {

std::vector<unsigned char> pack(std::string_view in) {
  auto s = brotli_compress_asset(std::string(in));
  return {s.begin(), s.end()};
}

// A small packaged store: a few pages, a module, an empty file and one broken entry.
struct Fixture {
  // Owns the compressed bytes that entries point into, so it must not change after entries are
  // filled.
  std::vector<std::pair<std::string, std::vector<unsigned char>>> data;
  std::vector<AssetEntry> entries;
  AssetStore store;

  Fixture() {
    auto add = [&](std::string key, std::vector<unsigned char> bytes) {
      data.emplace_back(std::move(key), std::move(bytes));
    };
    add("/index.html", pack("<main page>"));
    add("/docs.html", pack("<docs>"));
    add("/presenter.html", pack("<presenter>"));
    add("/guide/index.html", pack("<guide>"));
    add("/assets/index-abc123.js", pack("export {}"));
    add("/assets/Empty.CSS", pack(""));
    add("/broken.json", {0x1b, 0xff, 0x00});
    // Matches the packing step, which writes its table in key order. The order is by byte, so
    // "/assets/Empty.CSS" comes before "/assets/index-abc123.js". Sorting has to precede the next
    // line, which takes pointers into data.
    std::sort(data.begin(), data.end());
    for (const auto& [k, v] : data) entries.push_back({k, v.data(), v.size()});
    store = AssetStore(entries);
  }
};

// Even an empty file gives one byte, so the array generated for it is not empty, which standard
// C++ would reject.
TEST(AssetStore, EmptyFileIsTheSingleByteStream) {
  EXPECT_EQ(pack(""), (std::vector<unsigned char>{0x3B}));
}

// Comparing optionals keeps two cases apart: an empty body is a hit, nullopt is a miss.
TEST(AssetStore, LookupIsExactAndKeepsCase) {
  Fixture f;
  struct Case {
    const char* key;
    std::optional<std::string> body;
  } cases[] = {
      {"/index.html", "<main page>"},
      {"/INDEX.html", std::nullopt},
      {"index.html", std::nullopt},
      {"/assets/Empty.CSS", ""},
      {"/assets/empty.css", std::nullopt},
      {"/broken.json", std::nullopt},  // does not inflate: a miss
  };
  for (const auto& c : cases) EXPECT_EQ(f.store.lookup(c.key), c.body) << c.key;
}

// The callback records each further key tried after the exact path. For "/guide" that is
// "/guide.html", then "/guide/index.html", where the search ends because the key exists. An entry
// that does not inflate falls through like a missing one.
TEST(AssetStore, ServingFallsBackInOrder) {
  Fixture f;
  struct Case {
    const char* path;
    const char* key;
    const char* type;
    std::vector<std::string> fallbacks;
  } cases[] = {
      {"/index.html", "/index.html", "text/html", {}},
      {"/docs", "/docs.html", "text/html", {"/docs.html"}},
      {"/presenter.html", "/presenter.html", "text/html", {}},
      {"/guide", "/guide/index.html", "text/html", {"/guide.html", "/guide/index.html"}},
      {"/assets/index-abc123.js", "/assets/index-abc123.js", "text/javascript", {}},
      // A missing module is answered with the main page as HTML, never as script.
      {"/assets/missing-000.js",
       "/index.html",
       "text/html",
       {"/assets/missing-000.js.html", "/assets/missing-000.js/index.html", "/index.html"}},
      {"/broken.json",
       "/index.html",
       "text/html",
       {"/broken.json.html", "/broken.json/index.html", "/index.html"}},
      {"/assets/Empty.CSS", "/assets/Empty.CSS", "text/css", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> seen;
    auto served = serve_asset(
        f.store, c.path, [&](std::string_view, std::string_view to) { seen.emplace_back(to); });
    ASSERT_TRUE(served) << c.path;
    EXPECT_EQ(served->key, c.key) << c.path;
    EXPECT_EQ(served->media_type, c.type) << c.path;
    EXPECT_EQ(seen, c.fallbacks) << c.path;
  }
  EXPECT_EQ(serve_asset(f.store, "/assets/Empty.CSS")->body, "");
}

// The main page is the last fallback, so a store without it yields no result.
TEST(AssetStore, NothingAtAllWhenIndexIsMissing) {
  AssetStore empty;
  EXPECT_FALSE(serve_asset(empty, "/index.html", [](auto, auto) {}));
}

// Extensions match in either case, and only a dot in the last path part counts: "/dir.d/file" has
// no extension.
TEST(AssetStore, MediaTypes) {
  struct Case {
    const char* key;
    const char* type;
  } cases[] = {
      {"/a.html", "text/html"},
      {"/a.js", "text/javascript"},
      {"/a.mjs", "text/javascript"},
      {"/a.css", "text/css"},
      {"/questionnaires.json", "application/json"},
      {"/in_app_logo.png", "image/png"},
      {"/assets/bg.webp", "image/webp"},
      {"/i.svg", "image/svg+xml"},
      {"/f.woff2", "font/woff2"},
      {"/A.PNG", "image/png"},
      {"/noext", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(media_type_for(c.key), c.type) << c.key;
}

}  // namespace
}  // namespace tzor::studio
