/*
 * Checks the resolved access-control list built from the app's configuration. acl_check admits or
 * refuses a command for a given CallOrigin of two labels, a flag and a URL, and returns an
 * AclDecision holding an exempt flag, the grants that reached the command and an optional plugin
 * scope. Plugin commands here pass from the main window's own page, and fail from a remote URL,
 * from another window, or when the flag is cleared. Application commands pass from any origin and
 * are marked exempt. The opener scope's URL filter and the glob matcher used for labels are tested
 * on their own.
 */
#include <gtest/gtest.h>

#include "config/acl.hpp"

namespace tarnel {
namespace {

// The caller used by every admitted plugin case: both labels "main", the flag set, and a URL on
// the app's own scheme.
const CallOrigin OWN_PAGE{"main", "main", true, "tarnel://app/index.html"};

TEST(Acl, DecidesEachCallByKeyWindowAndOrigin) {
  // build_resolved_acl returns a Result, and dereferencing it assumes success, so a broken
  // configuration fails here rather than in each case.
  ResolvedAcl acl = *build_resolved_acl();
  struct Case {
    const char* command;
    CallOrigin origin;
    bool admitted;
  };
  const CallOrigin remote{"main", "main", false, "https://example.org/"};
  const CallOrigin other_window{"settings", "settings", true, "tarnel://app/index.html"};
  // Reading commands such as window title and fs read_file pass. Their writing or spawning
  // counterparts (set_title, write_file, shell execute) are refused even from the own page. The
  // last row keeps the app's own URL but clears the flag, and it is still refused.
  const Case cases[] = {
      {"plugin:dialog|open", OWN_PAGE, true},
      {"plugin:dialog|message", OWN_PAGE, true},
      {"plugin:event|listen", OWN_PAGE, true},
      {"plugin:event|unlisten", OWN_PAGE, true},
      {"plugin:opener|open_url", OWN_PAGE, true},
      {"plugin:fs|read_file", OWN_PAGE, true},
      {"plugin:window|title", OWN_PAGE, true},
      {"plugin:window|set_title", OWN_PAGE, false},
      {"plugin:webview|create_webview_window", OWN_PAGE, false},
      {"plugin:opener|open_path", OWN_PAGE, false},
      {"plugin:fs|write_file", OWN_PAGE, false},
      {"plugin:log|log", OWN_PAGE, false},
      {"plugin:shell|execute", OWN_PAGE, false},
      {"plugin:dialog|open", remote, false},
      {"plugin:event|listen", remote, false},
      {"plugin:dialog|open", other_window, false},
      {"plugin:dialog|open", CallOrigin{"main", "main", false, "tarnel://app/"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Result<AclDecision> d = acl_check(acl, c.command, c.origin);
    EXPECT_EQ(d.ok(), c.admitted);
    // A refusal must carry the exact message built from the command name. An admitted plugin
    // command must not be flagged exempt, since that flag marks application commands.
    if (!c.admitted) {
      EXPECT_EQ(d.error(), std::string("Command ") + c.command + " not allowed by ACL");
    } else if (d.ok()) {
      EXPECT_FALSE(d->exempt);
    }
  }
}

// "upload_document" has no "plugin:" prefix. It is admitted even from an unknown "x" window on a
// remote URL, with exempt set.
TEST(Acl, ApplicationCommandsAreExemptFromEveryOrigin) {
  ResolvedAcl acl = *build_resolved_acl();
  for (const CallOrigin& o : {OWN_PAGE, CallOrigin{"x", "x", false, "https://example.org/"}}) {
    Result<AclDecision> d = acl_check(acl, "upload_document", o);
    ASSERT_TRUE(d.ok());
    EXPECT_TRUE(d->exempt);
  }
}

TEST(Acl, ScopesHandedToPluginCommands) {
  ResolvedAcl acl = *build_resolved_acl();
  // Dialog open gets no plugin scope but two grants. fs read_file gets a scope whose allow and
  // deny lists are both empty.
  Result<AclDecision> open = acl_check(acl, "plugin:dialog|open", OWN_PAGE);
  ASSERT_TRUE(open.ok());
  EXPECT_EQ(open->plugin_scope, nullptr);
  EXPECT_EQ(open->grants.size(), 2u);  // two identical grants reach it

  Result<AclDecision> fs = acl_check(acl, "plugin:fs|read_file", OWN_PAGE);
  ASSERT_TRUE(fs.ok());
  ASSERT_NE(fs->plugin_scope, nullptr);
  EXPECT_TRUE(fs->plugin_scope->allow_json.empty());
  EXPECT_TRUE(fs->plugin_scope->deny_json.empty());

  Result<AclDecision> url = acl_check(acl, "plugin:opener|open_url", OWN_PAGE);
  ASSERT_TRUE(url.ok());
  ASSERT_NE(url->plugin_scope, nullptr);
  struct UrlCase {
    const char* url;
    bool allowed;
  };
  for (auto [u, allowed] : {UrlCase{"mailto:a@example.org", true}, {"tel:+4912345", true},
                            {"http://example.org/x", true}, {"https://example.org", true},
                            {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
                            {"ftp://example.org", false}, {"HTTPS://example.org", false},
                            {"tarnel://app/index.html", false}, {" https://x", false}}) {
    SCOPED_TRACE(u);
    EXPECT_EQ(opener_scope_allows(*url->plugin_scope, u), allowed);
  }
}

TEST(Acl, GlobPatterns) {
  struct Case {
    const char* pattern;
    const char* label;
    bool match;
  };
  // A pattern must match the whole label, so "main" fails against "main2" and "mai". "?" takes
  // exactly one character, "[...]" a set or range, "[!...]" its complement, and "*" also matches
  // the empty label.
  for (auto [p, l, m] : {Case{"main", "main", true}, {"main", "main2", false}, {"main", "mai", false},
                         {"m*", "main", true}, {"*n", "main", true}, {"m?in", "main", true},
                         {"m?in", "min", false}, {"[lm]ain", "main", true}, {"[!m]ain", "main", false},
                         {"[a-z]ain", "main", true}, {"*", "", true}, {"a*b*c", "axxbyyc", true},
                         {"a*b*c", "axxbyy", false}}) {
    SCOPED_TRACE(std::string(p) + " ~ " + l);
    EXPECT_EQ(glob_match(*glob_parse(p), l), m);
  }
  // An unclosed bracket is a parse error rather than a literal character.
  EXPECT_FALSE(glob_parse("[main").ok());
}

}  // namespace
}  // namespace tarnel
