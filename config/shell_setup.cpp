/*
 * Copies the context's names, first window and icon into a Shell and wires up its callbacks. The
 * context moves into one shared_ptr that every callback captures, so the assets, permission set
 * and icon they read stay alive for as long as any callback does.
 */
#include "shell_setup.hpp"

#include <memory>

#include "asset_resolver.hpp"

namespace tarnel {

Shell shell_of(Context context) {
  auto ctx = std::make_shared<const Context>(std::move(context));
  Shell shell;
  shell.identifier = ctx->config.identifier;
  shell.version = ctx->config.version;
  shell.display_name = ctx->package.display_name;
  // With no window configured, shell.window keeps its default value.
  if (!ctx->config.windows.empty()) {
    const WindowConfig& w = ctx->config.windows.front();
    shell.window = ShellWindow{w.label,     w.url,        w.title,          w.width,
                               w.height,    w.min_width,  w.min_height,     w.drag_drop_enabled,
                               w.visible,   w.resizable,  w.decorations,    w.closable};
  }
  shell.icon = ShellIcon{ctx->default_icon.rgba, ctx->default_icon.width, ctx->default_icon.height};
  shell.serve_asset = [ctx](std::string_view uri_path) {
    ServedAsset served = serve_asset(ctx->assets, uri_path);
    return ShellAsset{served.status, std::move(served.content_type), std::move(served.body)};
  };
  shell.content_security_policy = std::string(content_security_policy());
  shell.admit = [ctx](std::string_view command, const CallOrigin& origin) -> Result<CallAdmission> {
    Result<AclDecision> decision = acl_check(ctx->acl, command, origin);
    if (!decision) return decision.take_error();
    CallAdmission admission;
    admission.exempt = decision->exempt;
    if (const ScopeLists* scope = decision->plugin_scope) {
      // ctx is captured beside scope so that the permission set acl_check read from outlives this
      // callback.
      admission.opener_allows = [ctx, scope](std::string_view url) { return opener_scope_allows(*scope, url); };
    }
    return admission;
  };
  // A link passes only when an "opener" scope exists and accepts the URL; with no such scope,
  // every link is refused.
  shell.link_allowed = [ctx](std::string_view url) {
    auto scope = ctx->acl.plugin_scopes.find("opener");
    return scope != ctx->acl.plugin_scopes.end() && opener_scope_allows(scope->second, url);
  };
  return shell;
}

}  // namespace tarnel
