// The configuration file "pelko.cfg" beside the program's executable: line 1
// names the lines file, line 2 is the page head.
#pragma once

#include <stdint.h>

#include "runtime/short_string.h"
#include "system/system.h"

/// What the error page says is wrong: its line 4, before the "<BR>" that
/// ends it.
constexpr char kErrorPageSentence[] = "The Config file does not exist.";

/// Room for the configuration file's path, longer than a ShortString holds.
struct PathName {
  uint32_t length;
  char text[kPathCapacity];  ///< NUL-ended
};

/// The two lines of the configuration file.
struct Configuration {
  ShortString lines_file_path;  ///< line 1: the lines file's path; empty for standard input
  ShortString page_head;        ///< line 2: the page head, written as it stands
};

/// Needs `name` for room; what it holds after is of no use. Leaves
/// configuration lines 1 and 2 in `configuration`, the file closed again.
/// When the file cannot be opened, writes the error page and ends the
/// program with status 0; when reading or closing fails, ends it with a
/// run-time error stop.
void ReadConfiguration(PathName& name, Configuration& configuration);
