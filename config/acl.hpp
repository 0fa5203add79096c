// The permission set of the window "main": which framework and plugin
// commands ("plugin:{plugin}|{command}") its page scripts may call. The
// application's own commands (no "plugin:" prefix) are exempt.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.hpp"
#include "platform/webview/shell.hpp"  // CallOrigin

namespace tarnel {

// A glob over window or webview labels: "*" any run, "?" one character,
// "[...]" one character of the class ("[!...]" negated).
struct GlobPattern {
  std::string text;
};
Result<GlobPattern> glob_parse(std::string_view text);
bool glob_match(const GlobPattern& pattern, std::string_view label);

// Local = pages the application serves from its embedded assets.
struct GrantContext {
  bool local = true;
  std::string remote_url_pattern;  // for a remote grant ("*" any run)
};

struct CommandGrant {
  GrantContext context;
  std::vector<GlobPattern> window_patterns;
  std::vector<GlobPattern> webview_patterns;
  std::optional<std::uint64_t> scope_id;
};

// allow / deny entries; for the opener each is {"url": pattern}.
struct ScopeLists {
  std::vector<std::string> allow_json;
  std::vector<std::string> deny_json;
};

struct ResolvedAcl {
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<std::string, std::vector<CommandGrant>> denied;
  std::map<std::uint64_t, ScopeLists> grant_scopes;
  std::map<std::string, ScopeLists> plugin_scopes;
  bool gates_app_commands = false;
};

// The set of this application, built from literals.
Result<ResolvedAcl> build_resolved_acl();

struct AclDecision {
  bool exempt = false;                   // an application command: no check
  std::vector<const CommandGrant*> grants;
  const ScopeLists* plugin_scope = nullptr;  // the plugin's scope, if any
};

// Admits or refuses one call. Refusal: "Command {command} not allowed by ACL".
Result<AclDecision> acl_check(const ResolvedAcl& acl, std::string_view command,
                              const CallOrigin& origin);

// The plugin name of a "plugin:{name}|{command}" key ("" otherwise).
std::string_view acl_plugin_of(std::string_view command);

// The opener's rule: some "allow" url pattern matches and no "deny" one.
bool opener_scope_allows(const ScopeLists& scope, std::string_view url);

}  // namespace tarnel
