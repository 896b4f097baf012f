#include "app/page_driver.h"

#include "app/configuration.h"
#include "app/line_picker.h"
#include "app/random_source.h"
#include "runtime/io_status.h"
#include "runtime/program_end.h"
#include "runtime/standard_files.h"

ShortString ShownLine(const ShortString& chosen) {
  ShortString shown;
  Assign(shown, kShownLinePrefix);
  Append(shown, chosen.text, chosen.length);
  return shown;
}

void RunPage() {
  SeedRandom();
  const Configuration configuration = ReadConfiguration();
  WriteLine("Content-type: text/html");
  CheckIo();
  WriteLine("");
  CheckIo();
  WriteLine(configuration.page_head);
  CheckIo();
  const ShortString chosen_line = PickRandomLine(configuration.lines_file_path);
  WriteLine(kVersionBanner);
  CheckIo();
  WriteLine(ShownLine(chosen_line));
  CheckIo();
  WriteLine(kPageEnd);
  CheckIo();
  EndProgram(0);
}
