// Tests that need a program from outside the project: under CI=true, where
// everything the tests need is installed, a missing one fails the test;
// elsewhere it skips it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

/// Whether the tests run in CI (the environment variable CI is "true").
inline bool RunningInCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

/// Ends the test at once unless `present`: a failure in CI, a skip elsewhere,
/// either saying `missing`. For a test body or a fixture's SetUp.
#define REQUIRE_INSTALLED(present, missing)   \
  do {                                        \
    if (!(present)) {                         \
      if (RunningInCi()) FAIL() << (missing); \
      GTEST_SKIP() << (missing);              \
    }                                         \
  } while (0)
