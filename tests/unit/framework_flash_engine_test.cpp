// SPDX-License-Identifier: Apache-2.0
// The flash engine's exit code, from the wait status the shell leaves.
#include <gtest/gtest.h>

#include <cstdlib>

#include "framework/flash_engine.h"

namespace {

TEST(ExitCodeFromWaitStatusTest, ExitSignalAndNoShell) {
  struct Case {
    const char* name;
    int status;
    int want;
  };
  const Case cases[] = {
      {"exit 0", std::system("exit 0"), 0},
      {"exit 7", std::system("exit 7"), 7},
      {"exit 255", std::system("exit 255"), 255},
      {"killed by SIGKILL", std::system("kill -KILL $$"), 128 + 9},
      {"killed by SIGTERM", std::system("kill -TERM $$"), 128 + 15},
      {"no shell", -1, 255},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, ExitCodeFromWaitStatus(c.status)) << c.name;
}

}  // namespace
