// The window framework's view of the application context: the one window,
// the package names, the icon, the embedded assets and the permission set,
// as the framework's Shell record.
#pragma once

#include "context.hpp"
#include "platform/webview/shell.hpp"

namespace tarnel {

// The shell keeps the context alive for as long as it lives.
Shell shell_of(Context context);

}  // namespace tarnel
