// The configuration file "pelko.cfg" beside the program's executable: line 1
// names the lines file, line 2 is the page head.
#pragma once

#include <stdint.h>

#include "runtime/short_string.h"

/// Configuration line 1: the path of the lines file; empty for standard input.
extern ShortString LinesFilePath;
/// Configuration line 2: the page head, written as it stands.
extern ShortString PageHead;

/// The room for a path the system hands over, its NUL included.
constexpr uint32_t kPathCapacity = 4096;

/// A path longer than a ShortString holds.
struct PathName {
  uint32_t length;
  char text[kPathCapacity];  ///< NUL-ended
};

/// Leaves in `directory` the directory of the program's executable, ending
/// with its separator; empty when the system cannot tell it.
void ProgramDirectory(PathName& directory);

/// Leaves configuration lines 1 and 2 in `LinesFilePath` and `PageHead`, the
/// file closed. When the file cannot be opened, writes the error page and
/// ends the program with status 0; when reading or closing fails, ends it
/// with a run-time error stop.
void ReadConfiguration();
