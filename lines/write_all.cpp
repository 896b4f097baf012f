/*
 * Writes all the bytes to a descriptor in pieces of at most 1 GiB, and returns the first error at
 * once, with earlier pieces already written.
 */
#include "lines/write_all.h"

#include <algorithm>
#include <cstdint>

#include "system/system.h"

int WriteAll(int fd, std::string_view bytes) {
  // The layer's write takes a count of 32 bits.
  constexpr size_t kMostAtOnce = size_t{1} << 30;
  while (!bytes.empty()) {
    const size_t count = std::min(bytes.size(), kMostAtOnce);
    if (const int32_t error = kPlatformSystem.Write(fd, bytes.data(), static_cast<uint32_t>(count));
        error != 0)
      return error;
    // Success from Write is taken to mean the whole piece.
    bytes.remove_prefix(count);
  }
  return 0;
}
