#include "app/page_driver.h"

#include "app/configuration.h"
#include "app/line_picker.h"
#include "app/random_source.h"
#include "runtime/compiler.h"
#include "runtime/io_status.h"
#include "runtime/program_end.h"
#include "runtime/standard_files.h"

namespace {

// The run's large buffers, one after the other in the same room: the
// configuration file's path, done with once the file is read, and then the
// lines file with its block. Global, to keep them out of the stack, and
// behind the small globals, where the path's first bytes and the lines file
// lie together; the block on the first page boundary after them
// (FirstPageIn), so that a read fills one page alone, whatever the file's
// size.
union RunRoom {
  PathName configuration_name;
  struct {
    ByteFile file;
    char block_room[2 * kByteBlockSize];
  } lines;
};
KESTAVON_LATE_DATA RunRoom room;

}  // namespace

ShortString ShownLine(const ShortString& chosen) {
  ShortString shown;
  Assign(shown, kShownLinePrefix);
  Append(shown, chosen.text, chosen.length);
  return shown;
}

void RunPage() {
  SeedRandom();
  const Configuration configuration = ReadConfiguration(room.configuration_name);
  WriteLine(kContentTypeLine);
  CheckIo();
  WriteLine("");
  CheckIo();
  WriteLine(configuration.page_head);
  CheckIo();
  const ShortString chosen_line = PickRandomLine(configuration.lines_file_path, room.lines.file,
                                                 FirstPageIn(room.lines.block_room));
  WriteLine(kVersionBanner);
  CheckIo();
  WriteLine(ShownLine(chosen_line));
  CheckIo();
  WriteLine(kPageEnd);
  CheckIo();
  EndProgram(0);
}
