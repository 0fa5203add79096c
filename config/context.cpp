/*
 * Turns the build-time literals into the application Context. semver_parse and url_parse check the
 * version text and the development-server address, and build_app_context fills in the window, the
 * package data and the permission set around them. Each parser returns a Result that fails with
 * the whole input quoted, and build_app_context passes the first failure on unchanged, so one bad
 * literal stops the whole context from being built.
 */
#include "context.hpp"

#include <cctype>
#include <charconv>

namespace tarnel {
namespace {

// The part must be digits only: from_chars has to take all of it, and an empty part, a leading
// zero ("01") or a value past 64 bits fails.
Result<std::uint64_t> parse_number(std::string_view part, std::string_view whole) {
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
  if (part.empty() || ec != std::errc() || end != part.data() + part.size() ||
      (part.size() > 1 && part[0] == '0'))
    return fail("invalid version: " + std::string(whole));
  return n;
}

}  // namespace

Result<SemVer> semver_parse(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // The build part is split off first, at the first '+', so a '-' inside it ("1.0.0+a-b") stays in
  // build rather than starting a pre-release.
  std::size_t plus = core.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
    if (v.build.empty()) return fail("invalid version: " + std::string(text));
  }
  // Then the pre-release is split off at the first '-' of what remains: "1.2.3-rc.1" gives pre
  // "rc.1" and core "1.2.3".
  std::size_t dash = core.find('-');
  if (dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    if (v.pre.empty()) return fail("invalid version: " + std::string(text));
  }
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return fail("invalid version: " + std::string(text));
    Result<std::uint64_t> n = parse_number(core.substr(0, dot), text);
    if (!n) return n.take_error();
    *fields[i] = *n;
    core = dot == std::string_view::npos ? std::string_view{} : core.substr(dot + 1);
  }
  return v;
}

Result<Url> url_parse(std::string_view text) {
  std::size_t sep = text.find("://");
  // A separator at 0 means an empty scheme ("://host"), which is refused.
  if (sep == std::string_view::npos || sep == 0) return fail("invalid URL: " + std::string(text));
  Url url;
  url.scheme = std::string(text.substr(0, sep));
  for (char c : url.scheme)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'))
      return fail("invalid URL: " + std::string(text));
  std::string_view rest = text.substr(sep + 3);
  std::size_t slash = rest.find('/');
  // The authority runs up to the first '/' after "://"; with no '/', all of the rest is authority
  // and the path becomes "/".
  std::string_view authority = rest.substr(0, slash);
  url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  // The last ':' splits off the port: "localhost:1420" gives host "localhost" and port 1420. An
  // empty port, one with other characters or one above 65535 fails.
  std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos) {
    std::string_view port = authority.substr(colon + 1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535)
      return fail("invalid URL: " + std::string(text));
    url.port = static_cast<std::uint16_t>(value);
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return fail("invalid URL: " + std::string(text));
  url.host = std::string(authority);
  return url;
}

Result<Context> build_app_context(AssetTable assets) {
  Context ctx;
  AppConfig& cfg = ctx.config;
  cfg.product_name = "Tarnel";
  cfg.version = "0.2.2";
  cfg.identifier = APP_IDENTIFIER_TEXT;

  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Tarnel";
  main.width = 1280;
  main.height = 800;
  main.min_width = 900;
  main.min_height = 600;
  cfg.windows.push_back(std::move(main));

  Result<Url> dev = url_parse("http://localhost:1420");
  if (!dev) return dev.take_error();
  cfg.dev_url = std::move(*dev);
  cfg.frontend_dist = "../dist";
  cfg.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                      "icons/icon.icns", "icons/icon.ico"};

  PackageData& pkg = ctx.package;
  pkg.display_name = "Tarnel";
  pkg.authors = "Tarnel";
  pkg.description = "Detect and redact PII from documents";
  pkg.package_name = "tarnel";
  // This text is a separate literal from cfg.version above, so the two must be kept equal by hand.
  Result<SemVer> version = semver_parse("0.2.2");
  if (!version) return version.take_error();
  pkg.version = std::move(*version);

  Result<ResolvedAcl> acl = build_resolved_acl();
  if (!acl) return acl.take_error();
  ctx.acl = std::move(*acl);
  ctx.assets = assets;
  ctx.default_icon = default_window_icon();
  return ctx;
}

}  // namespace tarnel
