// The spawn opener against stand-in programs: what their exit says is the
// answer, and one that keeps running counts as opening.
#include "lib/opener.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/commands/command_harness.hpp"

namespace tarnel::testing {
namespace {

TEST(SpawnOpener, AnswersWhatTheHelpersExitSays) {
  const auto dir = fresh_temp_dir("opener");
  const auto seen = dir / "seen.txt";
  struct Case {
    const char* name;
    std::string script;  // the body of a shell script; empty: no such program
    const char* why;     // nullptr: opened
    const char* how;     // the end of the text: the program's exit
  };
  const Case cases[] = {
      {"opens", "printf '%s' \"$1\" > '" + seen.string() + "'; exit 0", nullptr, ""},
      {"keeps-running", "exec sleep 3 </dev/null >/dev/null 2>&1", nullptr, ""},
      {"no-desktop", "exit 3", "no program is available to open it (", "/no-desktop exited with 3)"},
      {"fails", "exit 4", "the program for it failed (", "/fails exited with 4)"},
      {"odd", "exit 9", "it could not be opened (", "/odd exited with 9)"},
      {"killed", "kill -9 $$", "/killed was ended by signal 9", ""},
      {"missing", "", "/missing: No such file or directory", ""},
  };
  for (const Case& c : cases) {
    const auto program = dir / c.name;
    if (!c.script.empty()) {
      std::ofstream(program) << "#!/bin/sh\n" << c.script << "\n";
      ::chmod(program.c_str(), 0755);
    }
    auto opener = make_spawn_opener(program.string(), std::chrono::milliseconds(1500));
    Status r = opener->open("/tmp/a file.pdf");
    if (c.why == nullptr) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.error();
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_NE(r.error().find(c.why), std::string::npos) << c.name << ": " << r.error();
    EXPECT_TRUE(r.error().ends_with(c.how)) << c.name << ": " << r.error();
  }
  std::ifstream in(seen);
  std::string got((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(got, "/tmp/a file.pdf");  // one argument, as it was
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace tarnel::testing
