#include "app/page_driver.h"

#include "app/configuration.h"
#include "app/line_picker.h"
#include "app/random_source.h"
#include "runtime/compiler.h"
#include "runtime/io_status.h"
#include "runtime/program_end.h"
#include "runtime/standard_files.h"

namespace {

// The run's two large buffers, one after the other in the same room: the
// configuration file's path, done with once the file is read, and then the
// lines file. Global, to keep 4 KiB out of the stack, and behind the small
// globals, so that a request on a small lines file touches one page of data.
union RunRoom {
  PathName configuration_name;
  ByteFile lines_file;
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
  WriteLine("Content-type: text/html");
  CheckIo();
  WriteLine("");
  CheckIo();
  WriteLine(configuration.page_head);
  CheckIo();
  const ShortString chosen_line = PickRandomLine(configuration.lines_file_path, room.lines_file);
  WriteLine(kVersionBanner);
  CheckIo();
  WriteLine(ShownLine(chosen_line));
  CheckIo();
  WriteLine(kPageEnd);
  CheckIo();
  EndProgram(0);
}
