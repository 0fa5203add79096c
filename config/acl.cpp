/*
 * Builds a fixed permission set for the window "main" from literals and decides, per call, whether
 * a page script may run a command. build_resolved_acl expands the table into
 * "plugin:{plugin}|{command}" keys, each holding identical grants that admit only local pages in
 * the window labelled "main", and attaches scope lists for fs and the opener. acl_check exempts
 * prefix-less commands, refuses denied or unknown keys, and filters the key's grants through
 * grant_admits. wildcard_match is shared by label globs (with "?" and classes), remote URL
 * contexts and opener url patterns (both with "*" only).
 */
#include "acl.hpp"

#include <nlohmann/json.hpp>

namespace tarnel {
namespace {

// Commands granted to the window "main", by plugin name, with the number of
// identical grants each key holds as resolved (duplicates change nothing).
struct PluginGrants {
  std::string_view plugin;
  // How many copies of the same grant build_resolved_acl pushes under each key of this plugin;
  // acl_check returns one pointer per admitting copy, so every "window" command yields two.
  int grants_per_key;
  std::vector<std::string_view> commands;
};

// Built once on first call as a function-local static, so the returned reference stays valid for
// the rest of the program; row order only sets insertion order, which the std::map keys ignore.
const std::vector<PluginGrants>& granted_commands() {
  static const std::vector<PluginGrants> table = {
      {"app", 2,
       {"bundle_type", "framework_version", "identifier", "name", "register_listener",
        "remove_listener", "version"}},
      {"dialog", 1, {"ask", "confirm", "message", "open", "save"}},
      {"event", 1, {"emit", "emit_to", "listen", "unlisten"}},
      {"fs", 1,
       {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next", "scope-app-index", "scope-app-recursive"}},
      {"image", 1, {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu", 1,
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
        "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
        "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
        "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
      {"opener", 1, {"open_url", "reveal_item_in_dir"}},
      {"path", 1,
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", 1, {"close"}},
      {"tray", 1,
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
        "set_visible"}},
      {"webview", 1,
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", 2,
       {"available_monitors", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
        "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
        "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
        "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
        "scale_factor", "theme", "title"}},
  };
  return table;
}

// "*" any run of characters; with `classes`, also "?" and "[...]".
bool wildcard_match(std::string_view p, std::string_view s, bool classes) {
  // star_p is the index of the last '*' seen (npos for none) and star_s the text position where
  // that star's run currently ends; on a mismatch the star swallows one more character and
  // matching resumes after it, e.g. "a*c" against "abc" first fails 'c' against 'b', then retries
  // with the star covering "b" and succeeds.
  std::size_t pi = 0, si = 0, star_p = std::string_view::npos, star_s = 0;
  while (si < s.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star_p = pi++;
      star_s = si;
      continue;
    }
    if (pi < p.size()) {
      if (classes && p[pi] == '?') {
        ++pi, ++si;
        continue;
      }
      // The closing ']' is searched from two past the '[', so a ']' right after '[' is a class
      // member, not the end; when no ']' exists or the character misses the class, control falls
      // to the star backtrack below.
      if (classes && p[pi] == '[') {
        std::size_t close = p.find(']', pi + 2);
        if (close != std::string_view::npos) {
          std::string_view cls = p.substr(pi + 1, close - pi - 1);
          bool negate = !cls.empty() && cls[0] == '!';
          if (negate) cls.remove_prefix(1);
          bool hit = false;
          for (std::size_t k = 0; k < cls.size(); ++k) {
            // A '-' between two members makes an inclusive byte range such as "a-z"; a leading or
            // trailing '-' ("-a", "a-") has no character on one side and is matched literally.
            if (k + 2 < cls.size() && cls[k + 1] == '-') {
              hit |= s[si] >= cls[k] && s[si] <= cls[k + 2];
              k += 2;
            } else {
              hit |= s[si] == cls[k];
            }
          }
          // hit != negate admits a member of a plain class or a non-member of a "[!...]" class.
          if (hit != negate) {
            pi = close + 1, ++si;
            continue;
          }
        }
      } else if (p[pi] == s[si]) {
        ++pi, ++si;
        continue;
      }
    }
    // With no earlier star to fall back on, the first mismatch is final.
    if (star_p == std::string_view::npos) return false;
    pi = star_p + 1;
    si = ++star_s;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

// The origin kind must match the context first (local grant: local page; remote grant: non-local
// page whose url fits the pattern, where only '*' is special), then any webview or window label
// pattern must match; a grant with both pattern lists empty admits nothing.
bool grant_admits(const CommandGrant& grant, const CallOrigin& origin) {
  bool context_ok = grant.context.local
                        ? origin.local
                        : !origin.local && wildcard_match(grant.context.remote_url_pattern,
                                                          origin.url, false);
  if (!context_ok) return false;
  for (const GlobPattern& p : grant.webview_patterns)
    if (glob_match(p, origin.webview_label)) return true;
  for (const GlobPattern& p : grant.window_patterns)
    if (glob_match(p, origin.window_label)) return true;
  return false;
}

}  // namespace

// Checks only that each '[' is later closed, by depth count, with a stray ']' ignored; the text is
// stored unchanged and interpreted anew by glob_match on each call.
Result<GlobPattern> glob_parse(std::string_view text) {
  int depth = 0;
  for (char c : text) {
    if (c == '[') ++depth;
    if (c == ']' && depth > 0) --depth;
  }
  if (depth != 0) return fail("invalid glob pattern: unclosed character class in " + std::string(text));
  return GlobPattern{std::string(text)};
}

bool glob_match(const GlobPattern& pattern, std::string_view label) {
  return wildcard_match(pattern.text, label, true);
}

// Every grant gets a default, local-only context, window pattern "main", no webview patterns and
// no scope id; nothing is denied, and "plugin:dialog|open" is raised to two grants.
Result<ResolvedAcl> build_resolved_acl() {
  ResolvedAcl acl;
  for (const PluginGrants& plugin : granted_commands()) {
    for (std::string_view command : plugin.commands) {
      std::string key = "plugin:" + std::string(plugin.plugin) + "|" + std::string(command);
      int count = plugin.grants_per_key;
      if (key == "plugin:dialog|open") count = 2;
      std::vector<CommandGrant>& grants = acl.allowed[key];
      for (int i = 0; i < count; ++i) {
        Result<GlobPattern> main = glob_parse("main");
        if (!main) return main.take_error();
        grants.push_back(CommandGrant{GrantContext{}, {std::move(*main)}, {}, std::nullopt});
      }
    }
  }
  // fs gets an entry with both lists empty, so acl_check still hands fs commands a non-null
  // plugin_scope.
  acl.plugin_scopes["fs"] = ScopeLists{};
  ScopeLists opener;
  // Stored as JSON text {"url": pattern}, the form opener_scope_allows parses back.
  for (std::string_view url : {"mailto:*", "tel:*", "http://*", "https://*"})
    opener.allow_json.push_back(nlohmann::json{{"url", url}}.dump());
  acl.plugin_scopes["opener"] = std::move(opener);
  // With this false, acl_check exempts every command lacking the "plugin:" prefix before any
  // lookup.
  acl.gates_app_commands = false;
  return acl;
}

std::string_view acl_plugin_of(std::string_view command) { return plugin_of(command); }

Result<AclDecision> acl_check(const ResolvedAcl& acl, std::string_view command,
                              const CallOrigin& origin) {
  AclDecision decision;
  // substr clamps to the command's length, so a command shorter than seven characters simply
  // counts as not prefixed.
  bool plugin = command.substr(0, 7) == "plugin:";
  if (!plugin && !acl.gates_app_commands) {
    decision.exempt = true;
    return decision;
  }
  std::string key(command);
  std::string refusal = "Command " + key + " not allowed by ACL";
  // Denial is checked before the allowed map, so a key in both is refused; an unknown key gets the
  // same refusal text.
  if (acl.denied.count(key)) return fail(refusal);
  auto it = acl.allowed.find(key);
  if (it == acl.allowed.end()) return fail(refusal);
  // Each admitting grant is collected, duplicates included; the pointers point into acl's map and
  // stay valid only while acl is unchanged.
  for (const CommandGrant& grant : it->second)
    if (grant_admits(grant, origin)) decision.grants.push_back(&grant);
  if (decision.grants.empty()) return fail(refusal);
  // The scope is found by plugin name, so every command of the same plugin shares one ScopeLists.
  auto scope = acl.plugin_scopes.find(std::string(acl_plugin_of(command)));
  if (scope != acl.plugin_scopes.end()) decision.plugin_scope = &scope->second;
  return decision;
}

bool opener_scope_allows(const ScopeLists& scope, std::string_view url) {
  // Entries are parsed without exceptions; text that is not JSON, not an object, or lacks a string
  // "url" is skipped rather than failing the check.
  auto matches = [&](const std::vector<std::string>& list) {
    for (const std::string& entry : list) {
      nlohmann::json value = nlohmann::json::parse(entry, nullptr, false);
      if (!value.is_object() || !value.contains("url") || !value["url"].is_string()) continue;
      if (wildcard_match(value["url"].get<std::string>(), url, false)) return true;
    }
    return false;
  };
  // An empty allow list refuses every url; with the built opener scope, a "tel:" url passes
  // through "tel:*" while a "file:" url matches nothing.
  return matches(scope.allow_json) && !matches(scope.deny_json);
}

}  // namespace tarnel
