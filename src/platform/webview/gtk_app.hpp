// The window backend: GTK 3 + WebKitGTK 4.1.
//
// Creates the window "main" of the shell (size, minimum size, title,
// default icon), serves the embedded assets under tarnel://app/ with the
// content-security policy, runs the setup hook, then the GTK main loop.
// Page calls come in through a script message handler with reply; every
// answer and every event travels back through one FIFO queue drained on the
// main loop. The parts a page sends ahead of a call come as POSTs to
// tarnel://app/.stage/TICKET/N from this view's own page, under a ticket the
// page opened through the message handler. Only the application's own
// top-level page may call or send parts; navigation
// to other origins and new windows are refused (links of the opener's scope
// go to the system's handler instead).
#pragma once

#include "platform/webview/app.hpp"

namespace tarnel {

// Answers the loop's exit code once the window is closed, or the failure
// to bring the application up (no display, for instance).
Result<int> run_gtk_app(Builder builder, Shell shell);

// Hands a URI to the desktop's default handler through GIO.
Status gio_open_uri(const std::string& uri);

}  // namespace tarnel
