/*
 * Checks the application context built from the embedded assets. It covers the single "main"
 * window with its size, minimum size and flags, the app identifier, package version 0.2.2 and the
 * default icon, plus the semver and URL literal parsers.
 */
#include <gtest/gtest.h>

#include "config/context.hpp"
#include "config/embedded_assets.hpp"

namespace tarnel {
namespace {

TEST(Context, BuildsTheOneWindowAndThePackageData) {
  Result<Context> ctx = build_app_context(embedded_asset_table());
  ASSERT_TRUE(ctx.ok()) << ctx.error();
  ASSERT_EQ(ctx->config.windows.size(), 1u);
  const WindowConfig& w = ctx->config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Tarnel");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1280, 800));
  EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(900, 600));
  EXPECT_TRUE(w.drag_drop_enabled);
  EXPECT_FALSE(w.incognito);
  EXPECT_FALSE(w.zoom_hotkeys_enabled);
  EXPECT_EQ(ctx->config.identifier, "com.tarnel.app");
  EXPECT_EQ(ctx->package.version.major, 0u);
  EXPECT_EQ(ctx->package.version.minor, 2u);
  EXPECT_EQ(ctx->package.version.patch, 2u);
  // 4096 bytes of RGBA at four bytes per pixel are 1024 pixels.
  EXPECT_EQ(ctx->default_icon.rgba.size(), 4096u);
  // Equal data pointers show that the context refers to the very buffer held by
  // default_window_icon.
  EXPECT_EQ(ctx->default_icon.rgba.data(), default_window_icon().rgba.data());  // not copied
  // The embedded page is always there: every unknown path falls back to it.
  EXPECT_NE(asset_find(ctx->assets, "/index.html"), nullptr);
}

TEST(Context, LiteralParsers) {
  struct Case {
    const char* text;
    bool ok;
  };
  // A version needs exactly three numeric parts without leading zeros. A "-" must be followed by a
  // pre-release, and "+build" metadata is accepted.
  for (auto [t, ok] : {Case{"0.2.2", true}, {"1.2.3-rc.1+build.5", true}, {"10.20.30", true},
                       {"1.2", false}, {"1.2.3.4", false}, {"01.2.3", false}, {"1.x.3", false},
                       {"1.2.3-", false}, {"", false}}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(semver_parse(t).ok(), ok);
  }
  Result<Url> u = url_parse("http://localhost:1420");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->host, "localhost");
  EXPECT_EQ(*u->port, 1420);
  // Each of these is refused: no scheme, no host, port 99999, an empty scheme, and a space inside
  // the scheme.
  for (const char* bad : {"localhost:1420", "http://", "http://h:99999", "://x", "ht tp://x"})
    EXPECT_FALSE(url_parse(bad).ok()) << bad;
}

}  // namespace
}  // namespace tarnel
