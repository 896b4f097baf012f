#include "app/page_driver.h"

#include "app/configuration.h"
#include "app/line_picker.h"
#include "app/random_source.h"
#include "runtime/compiler.h"
#include "runtime/io_status.h"
#include "runtime/program_end.h"
#include "runtime/standard_files.h"

namespace {

// The run's large data, global to keep it out of the stack, and behind the
// small globals: the configuration's two lines, then, one after the other
// in the same room, the configuration file's path, done with once the file
// is read, and the lines file with its block. The lines and the first bytes
// of the path and of the lines file lie together; the block on the first
// page boundary after them (FirstPageIn), so that a read fills one page
// alone, whatever the file's size.
struct RunRoom {
  Configuration configuration;
  union {
    PathName configuration_name;
    struct {
      ByteFile file;
      char block_room[2 * kByteBlockSize];
    } lines;
  };
};
KESTAVON_LATE_DATA RunRoom room;

// Writes the page's lines 4 to 6, the chosen line of the lines file at
// `lines_path` among them. Apart from RunPage, so that those lines are on
// the stack only from here on, not under the configuration's reading, where
// the run's deepest calls are.
[[gnu::noinline]] void WriteChosenLine(const ShortString& lines_path) {
  const ShortString chosen_line =
      PickRandomLine(lines_path, room.lines.file, FirstPageIn(room.lines.block_room));
  WriteLine(kVersionBanner);
  CheckIo();
  WriteLine(ShownLine(chosen_line));
  CheckIo();
  WriteLine(kPageEnd);
  CheckIo();
}

}  // namespace

ShortString ShownLine(const ShortString& chosen) {
  ShortString shown;
  Assign(shown, kShownLinePrefix);
  Append(shown, chosen.text, chosen.length);
  return shown;
}

void RunPage() {
  SeedRandom();
  ReadConfiguration(room.configuration_name, room.configuration);
  WriteLine(kContentTypeLine);
  CheckIo();
  WriteLine("");
  CheckIo();
  WriteLine(room.configuration.page_head);
  CheckIo();
  WriteChosenLine(room.configuration.lines_file_path);
  EndProgram(0);
}
