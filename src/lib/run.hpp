// Start-up of the desktop application.
//
// run: registers the plugins "dialog", "fs" and "opener" (in this order),
// the setup hook and the command dispatcher; builds the application context
// on a start-up thread with an 8 MiB stack that it joins at once; then
// builds the window application and runs its event loop on the calling
// thread. When the loop ends the process exits with the loop's code at once
// (_Exit: no teardown of the core, no static destructors racing tasks).
// Every start-up failure writes one line to standard error and exits with
// code 101.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "config/context.hpp"
#include "platform/base/result.hpp"

namespace tarnel {

inline constexpr std::size_t STARTUP_STACK_BYTES = 8u * 1024 * 1024;
inline constexpr std::string_view THREAD_FAILURE_TEXT = "unable to create thread with 8MiB stack";

[[noreturn]] void run();

// Runs `body` on a new thread with a stack of `stack_bytes` and joins it.
// Fails with "unable to create thread with 8MiB stack: {cause}" when the
// thread cannot be started, else answers what the body answered.
Result<Context> build_context_on_startup_thread(const std::function<Result<Context>()>& body,
                                                std::size_t stack_bytes = STARTUP_STACK_BYTES);

// The context, or one line on standard error and exit code 101: the
// thread failure as it is, any other failure behind the notice that the
// context failed during its creation.
Context context_or_exit(Result<Context> built);

}  // namespace tarnel
