// bench/memrun against a program whose memory is known: it must see every
// page the program writes, even when the program gives the pages back before
// it exits, and give the same figure whatever the arguments and environment.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

struct measured {
  int exit_code = -1;
  std::string out;
};

// Runs `memrun COMMAND` through the shell, with `env` (NAME=VALUE ...) added
// to the environment.
measured memrun(const std::string& command, const std::string& env = "") {
  const std::string line = "env " + env + " " MEMRUN_BIN " " + command + " 2>/dev/null";
  measured m;
  FILE* p = popen(line.c_str(), "r");
  if (!p) return m;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) m.out += buf;
  const int status = pclose(p);
  m.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return m;
}

// The figure for `memrun_fixture ARGS`.
long kib(const std::string& args, const std::string& env = "") {
  const measured m = memrun(MEMRUN_FIXTURE " " + args, env);
  EXPECT_EQ(m.exit_code, 0) << args;
  return m.out.empty() ? -1 : std::stol(m.out);
}

TEST(Memrun, SeesEveryWrittenPageUntilItIsGivenBack) {
  const long idle = kib("idle");
  ASSERT_GT(idle, 0);
  struct {
    const char* args;
    long at_least, at_most;  // above idle, KiB
  } const cases[] = {
      {"keep 200", 200, 208},
      {"release 200", 200, 208},
      {"heap 200", 200, 208},
      // The thread's own stack and control block come on top.
      {"thread 200", 200, 264},
  };
  for (const auto& c : cases) {
    const long grown = kib(c.args) - idle;
    EXPECT_GE(grown, c.at_least) << c.args;
    EXPECT_LE(grown, c.at_most) << c.args;
  }
}

TEST(Memrun, RepeatsWhateverTheArgumentsAndEnvironment) {
  const long idle = kib("idle");
  const std::string long_word(3000, 'a');
  const std::string envs[] = {"", "A=1", "LONG=" + std::string(5000, 'b'), "MEMRUN_PAD=xyz"};
  for (const std::string& env : envs) {
    EXPECT_EQ(kib("idle", env), idle) << env.size();
    EXPECT_EQ(kib("idle " + long_word, env), idle) << env.size();
  }
}

TEST(Memrun, FailsWithoutAFigureWhenTheCommandFails) {
  const measured failed = memrun(MEMRUN_FIXTURE " fail");
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.out, "");
  const measured missing = memrun("/nonexistent/program");
  EXPECT_EQ(missing.exit_code, 127);
  EXPECT_EQ(missing.out, "");
}

}  // namespace
