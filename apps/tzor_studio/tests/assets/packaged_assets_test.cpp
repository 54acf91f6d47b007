/*
 * Checks the table compiled into the program instead of a fixture: first a fixed list of files,
 * then each asset that four of the pages refer to, looked up among the store's keys.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "assets/asset_store.hpp"

namespace tzor::studio {
namespace {

// The table generated from the UI's build output must hold the page set and every file its
// pages refer to, under exactly the referenced name.
TEST(PackagedAssets, HoldThePageSetAndEveryReferencedFile) {
  AssetStore store(packaged_asset_entries());
  // With no UI folder the packing step writes an empty table, so a missing main page skips the
  // test.
  if (store.lookup("/index.html") == std::nullopt)
    GTEST_SKIP() << "the UI was not built before the program";
  for (const char* key :
       {"/index.html", "/presenter.html", "/coordinator.html", "/docs.html", "/splashscreen.html",
        "/presenter_splashscreen_icon_only.html", "/questionnaires.json", "/in_app_logo.png",
        "/ICON.png", "/emblem.png", "/tzo_logo.png", "/assets/collective-pulse-background.webp"})
    EXPECT_TRUE(store.lookup(key)) << key;

  std::set<std::string> keys;
  for (auto k : store.keys()) keys.emplace(k);
  // The group leaves out "./": src="./assets/a.js" captures "assets/a.js", and the slash added
  // below makes the key "/assets/a.js".
  const std::regex ref(R"re((?:src|href)="\./(assets/[^"]+)")re");
  for (const char* page : {"/index.html", "/presenter.html", "/coordinator.html", "/docs.html"}) {
    auto html = *store.lookup(page);
    // Counted so that a page in which the pattern finds nothing fails instead of passing
    // unchecked.
    int refs = 0;
    for (std::sregex_iterator it(html.begin(), html.end(), ref), end; it != end; ++it, ++refs)
      EXPECT_TRUE(keys.contains("/" + (*it)[1].str())) << page << " refers to " << (*it)[1];
    EXPECT_GT(refs, 0) << page << " loads no module";
  }
  auto index = *store.lookup("/index.html");
  EXPECT_NE(index.find("<title>TZO Studio</title>"), std::string::npos);
  EXPECT_NE(index.find("<script>"), std::string::npos) << "the stall timer is a plain script";
}

}  // namespace
}  // namespace tzor::studio
