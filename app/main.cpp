#include "app/page_driver.h"
#include "fastcgi/fastcgi_connection.h"
#include "fastcgi/fastcgi_responder.h"
#include "runtime/command_line.h"
#include "runtime/error_report.h"
#include "runtime/startup.h"

// Served over FastCGI, each request's answer is whole in the room its
// connection keeps for it: the longest page, then a report.
static_assert(FcgiAnswerSize(kMostPageBytes, kMostReportBytes) <= kFcgiAnswerRoom,
              "an answer fits its room");

int main(int argc, char** argv) {
  StartProgram();
  const ServiceOptions options = ReadCommandLine(argc, argv);  // none under CGI
  ServeFastCgi(RunPage, options);  // returns at once unless serving FastCGI
  RunPage();
}
