// Replacing a file in one step: the new bytes go to a temporary file in the
// same directory, reach the disk, and the temporary file is renamed over
// the old one, so that a reader sees the old file or the new, never a mix.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>

#include "lines/result.h"

/// Hands bytes to a file in large blocks.
using ByteSink = std::function<void(std::string_view)>;

/// Needs `path` naming a regular file whose status is `old`. Writes the
/// bytes that `write` hands to its sink into a temporary file beside it,
/// with the old file's mode and, where permitted, its owner and group,
/// flushes it to disk and renames it over `path`. Fails with the cause;
/// then the old file is untouched and no temporary file is left.
Result<void> ReplaceFile(const std::string& path, const struct stat& old,
                         const std::function<void(const ByteSink&)>& write);
