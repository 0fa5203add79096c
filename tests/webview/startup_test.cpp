/*
 * Checks startup. The context builder must run on a separate thread whose stack is at least
 * STARTUP_STACK_BYTES. context_or_exit must turn a failed context, or a failed thread, into exit
 * code 101 with one line of output. The last test runs the whole application with no display
 * variables and expects the same exit code.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>

#include "config/embedded_assets.hpp"
#include "lib/run.hpp"

namespace tarnel {
namespace {

TEST(Startup, ContextIsBuiltOnAThreadWithAnEightMebibyteStack) {
  pthread_t caller = pthread_self();
  std::size_t stack = 0;
  bool other_thread = false;
  // The callback reads the attributes of the thread it runs on, so the stack size and the thread
  // identity belong to the startup thread, not the test's.
  Result<Context> ctx = build_context_on_startup_thread([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    other_thread = !pthread_equal(caller, pthread_self());
    return build_app_context(embedded_asset_table());
  });
  ASSERT_TRUE(ctx.ok()) << ctx.error();
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, STARTUP_STACK_BYTES);
  EXPECT_EQ(ctx->config.windows.at(0).label, "main");
}

TEST(Startup, FailuresEndTheProcessWithCode101AndOneLine) {
  Result<Context> failed = build_context_on_startup_thread([]() -> Result<Context> { return fail("bad version"); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "bad version");
  // Matchers, not regular expressions: the POSIX regcomp the framework would
  // call resolves to the tokenizer's regex library, which exports its own
  // under that name, and hangs there.
  EXPECT_EXIT(context_or_exit(std::move(failed)), testing::ExitedWithCode(101),
              testing::Eq("error: the generated application context failed during its creation: bad version\n"));

  Result<Context> no_thread = build_context_on_startup_thread(
      [] { return build_app_context(embedded_asset_table()); }, std::size_t{1} << 62);
  ASSERT_FALSE(no_thread.ok());
  // rfind with position 0 can only match at the start, so this is a prefix check.
  EXPECT_EQ(no_thread.error().rfind("unable to create thread with 8MiB stack: ", 0), 0u) << no_thread.error();
  // The thread failure is reported as it is, not as a failed context.
  EXPECT_EXIT(context_or_exit(std::move(no_thread)), testing::ExitedWithCode(101),
              testing::StartsWith("unable to create thread with 8MiB stack: "));
}

TEST(Startup, NoDisplayEndsTheApplicationBeforeAnyStateExists) {
  const char* tmp = std::getenv("TMPDIR");
  std::string data = std::string(tmp ? tmp : "/tmp") + "/tarnel-startup-no-display";
  // EXPECT_EXIT runs the block in a child process, so unsetting the display variables and setting
  // XDG_DATA_HOME leave the test process untouched.
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        run();
      },
      testing::ExitedWithCode(101), testing::HasSubstr("error while running the application: cannot open the display"));
}

}  // namespace
}  // namespace tarnel
