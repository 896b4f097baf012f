#include "app/page_driver.h"

#include "app/configuration.h"
#include "app/line_picker.h"
#include "app/random_source.h"
#include "runtime/io_status.h"
#include "runtime/program_end.h"
#include "runtime/standard_files.h"

ShortString VersionBanner;
ShortString ChosenLine;

void RunPage() {
  SeedRandom();
  Assign(VersionBanner, "<Font Color=\"grey\">Kestavon v0.1</FONT>");
  ReadConfiguration();
  WriteLine("Content-type: text/html");
  CheckIo();
  WriteLine("");
  CheckIo();
  WriteLine(PageHead);
  CheckIo();
  ChosenLine = PickRandomLine();
  WriteLine(VersionBanner);
  CheckIo();
  ShortString shown;
  Assign(shown, " ...");
  Append(shown, ChosenLine.text, ChosenLine.length);
  WriteLine(shown);
  CheckIo();
  WriteLine("</FONT>");
  CheckIo();
  EndProgram(0);
}
