// Start-up on the platform's own layer: from then on a fault of the
// program's own code ends it with a run-time error and a report that names
// the fault by the same code on every platform.
#include "runtime/startup.h"

#include <gtest/gtest.h>

namespace {

volatile int zero = 0;
int* volatile nowhere = nullptr;

// Recurses until the stack runs out, unless `depth` comes back to 0.
int Recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth == -1) return 0;
  return Recurse(depth + 1) + frame[0];
}

}  // namespace

TEST(FaultsDeathTest, BecomeRunTimeErrorsAfterStartUp) {
#if !KESTAVON_UNDER_EMULATOR
  GTEST_FLAG_SET(death_test_style, "threadsafe");
#endif
  EXPECT_EXIT(
      {
        StartProgram();
        *nowhere = 1;
      },
      testing::ExitedWithCode(216),
      "^Runtime error 216 at \\w+ \\(Exception C0000005\\) TID=\\w+\\.");
#if !defined(__aarch64__)  // whose processor divides by zero to 0 and raises nothing
  EXPECT_EXIT(
      {
        StartProgram();
        zero = 10 / zero;
      },
      testing::ExitedWithCode(200), "^Runtime error 200 at \\w+ \\(Exception C000009B\\) TID");
#endif
  EXPECT_EXIT(
      {
        StartProgram();
        zero = Recurse(zero);
      },
      testing::ExitedWithCode(202), "^Runtime error 202 at \\w+ \\(Exception 80010001\\) TID");
}
