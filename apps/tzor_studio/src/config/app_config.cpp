/*
 * Builds the application's fixed context: names, version, main window, permissions, a drawn icon
 * and the asset store. generate_context fills the configuration first, since the package name and
 * version are read back from it, and parse_semver turns that version text into numbers.
 */
#include "config/app_config.hpp"

#include <charconv>
#include <cmath>

namespace tzor::studio {

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return std::nullopt;
      ++p;
    }
    // A zero may stand alone but not lead other digits: "0.1.0" passes, "1.02.3" fails.
    if (p == end || (*p == '0' && p + 1 != end && p[1] >= '0' && p[1] <= '9')) return std::nullopt;
    auto r = std::from_chars(p, end, *parts[i]);
    // Catches a sign or letter in place of a digit, and a number too large for 64 bits.
    if (r.ec != std::errc{}) return std::nullopt;
    p = r.ptr;
  }
  // Text left over, such as the "-beta" of "1.2.3-beta", makes the whole version invalid.
  if (p != end) return std::nullopt;
  return v;
}

AppConfig make_app_config() {
  AppConfig c;
  c.product_name = "TZOR Studio";
  c.version = "0.1.0";
  c.identifier = "studio.tzor.desktop";
  WindowConfig main;
  main.label = "main";
  main.url = "/index.html";
  main.title = "TZOR Studio";
  main.inner_size = {1440, 900};
  main.min_inner_size = Size{1200, 760};
  c.windows.push_back(main);
  c.dev_url = "http://127.0.0.1:5173/";
  c.frontend_dist = "packaged-ui-dist";
  c.bundle_icons = {"icons/icon.png", "icons/icon.ico", "icons/icon.icns"};
  c.external_bin = {"binaries/tzor_hybrid_cli", "binaries/tzor_hybrid_workbench_cli"};
  return c;
}

namespace {

// A teal disc with a light ring on transparency: the product's colours, drawn rather than
// stored so the program carries no image file for it.
WindowIcon make_default_icon() {
  WindowIcon icon;
  icon.width = icon.height = 256;
  icon.rgba.assign(256u * 256u * 4u, 0);
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      // The centre lies between pixels 127 and 128, which makes the 256-pixel square symmetric.
      // Pixels 120 or more away keep the zero alpha they were filled with.
      double dx = x - 127.5, dy = y - 127.5;
      double r = std::sqrt(dx * dx + dy * dy);
      std::uint8_t* px = &icon.rgba[(static_cast<std::size_t>(y) * 256 + x) * 4];
      if (r < 100) {
        px[0] = 16, px[1] = 148, px[2] = 136, px[3] = 255;
      } else if (r < 120) {
        px[0] = 236, px[1] = 248, px[2] = 244, px[3] = 255;
      }
    }
  }
  return icon;
}

}  // namespace

AppContext generate_context(AssetStore assets) {
  AppContext ctx;
  ctx.config = make_app_config();
  ctx.package.name = ctx.config.product_name;
  // A version text that does not parse gives a default SemVer rather than an error.
  ctx.package.version = parse_semver(ctx.config.version).value_or(SemVer{});
  ctx.package.crate_name = "tzor-studio-app";
  ctx.permissions = build_permission_table();
  ctx.default_icon = make_default_icon();
  ctx.assets = assets;
  return ctx;
}

AppContext run_generate_context(AssetStore assets) {
  return generate_context(assets);
}

}  // namespace tzor::studio
