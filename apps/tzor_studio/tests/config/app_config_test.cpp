/*
 * Holds the generated configuration and the version parser to literal values, so a changed default
 * shows up as a failure here. The context is made from an empty store, so these checks need no
 * built UI.
 */
#include <gtest/gtest.h>

#include "config/app_config.hpp"

namespace tzor::studio {
namespace {

TEST(AppConfig, ProductAndMainWindow) {
  auto ctx = generate_context(AssetStore{});
  const auto& c = ctx.config;
  EXPECT_EQ(c.product_name, "TZOR Studio");
  EXPECT_EQ(c.version, "0.1.0");
  EXPECT_EQ(c.dev_url, "http://127.0.0.1:5173/");
  EXPECT_EQ(c.frontend_dist, "packaged-ui-dist");
  EXPECT_EQ(c.external_bin, (std::vector<std::string>{"binaries/tzor_hybrid_cli",
                                                      "binaries/tzor_hybrid_workbench_cli"}));
  EXPECT_EQ(c.bundle_icons,
            (std::vector<std::string>{"icons/icon.png", "icons/icon.ico", "icons/icon.icns"}));
  EXPECT_FALSE(c.csp);
  // An ASSERT because windows[0] is read next, which would be out of range for an empty list.
  ASSERT_EQ(c.windows.size(), 1u) << "presenter and timer are created at run time";
  const auto& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "/index.html");
  EXPECT_EQ(w.title, "TZOR Studio");
  EXPECT_EQ(w.inner_size, (Size{1440, 900}));
  EXPECT_EQ(w.min_inner_size, (Size{1200, 760}));
  EXPECT_FALSE(w.max_inner_size);
  EXPECT_FALSE(w.x);
  EXPECT_FALSE(w.y);
  EXPECT_FALSE(w.center);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.visible);
  EXPECT_TRUE(w.decorations && w.focus && w.drag_and_drop);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent || w.always_on_top);
  EXPECT_FALSE(w.incognito) << "local storage must survive restarts";
  EXPECT_FALSE(w.use_https_scheme);
  EXPECT_FALSE(w.zoom_hotkeys || w.browser_extensions || w.javascript_disabled);

  EXPECT_EQ(ctx.package.name, "TZOR Studio");
  EXPECT_EQ(ctx.package.version, (SemVer{0, 1, 0}));
  EXPECT_EQ(ctx.package.crate_name, "tzor-studio-app");
  EXPECT_EQ(ctx.default_icon.width, 256u);
  // Four bytes a pixel: 256 * 256 * 4 = 262144, so with the width above this also fixes the height
  // at 256.
  EXPECT_EQ(ctx.default_icon.rgba.size(), 262144u);
  // The same total that the permission tests add up module by module; a change to the default sets
  // touches both.
  EXPECT_EQ(ctx.permissions.size(), 88u);
}

// A version is exactly three numbers: a missing part, a trailing dot, a leading zero or letters
// give nullopt, not a partial result.
TEST(SemVer, Parsing) {
  struct Case {
    const char* text;
    std::optional<SemVer> v;
  } cases[] = {
      {"0.1.0", SemVer{0, 1, 0}}, {"10.20.30", SemVer{10, 20, 30}}, {"0.1", std::nullopt},
      {"0.1.0.", std::nullopt},   {"01.1.0", std::nullopt},         {"a.b.c", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_semver(c.text), c.v) << c.text;
}

}  // namespace
}  // namespace tzor::studio
