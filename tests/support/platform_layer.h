// The platform's own layer, called by paths held in strings: for the tests
// of each platform's layer.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>

#include "system/system.h"

/// The platform's own layer.
inline const SystemLayer& L() {
  return kPlatformSystem;
}

/// The layer's `Open` of `path`.
inline int32_t OpenPath(const std::string& path, int32_t* handle) {
  return L().Open(path.c_str(), static_cast<uint32_t>(path.size()), handle);
}

/// The open of the layer's `OpenAndRead`, for reading only: its code, the
/// read's outcome left aside; the handle in *handle when it opened.
inline int32_t OpenForReading(const std::string& path, int32_t* handle) {
  char byte;
  uint32_t got = 0;
  int32_t read_code = 0;
  return L().OpenAndRead(path.c_str(), static_cast<uint32_t>(path.size()), handle, &byte, 1, &got,
                         &read_code);
}

/// Needs `handle` open on a file of `size` bytes. Checks that `SeekToEnd`
/// gives that size and leaves the handle at the end, where a read takes
/// nothing.
inline void ExpectSeekToEnd(int32_t handle, int64_t size) {
  int64_t at = -1;
  EXPECT_EQ(L().SeekToEnd(handle, &at), 0);
  EXPECT_EQ(at, size);
  char buffer[16];
  uint32_t got = 1;
  EXPECT_EQ(L().Read(handle, buffer, sizeof buffer, &got), 0);
  EXPECT_EQ(got, 0u);
}
