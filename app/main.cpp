#include "app/page_driver.h"
#include "fastcgi/fastcgi_responder.h"
#include "runtime/command_line.h"
#include "runtime/startup.h"

int main(int argc, char** argv) {
  StartProgram();
  const ServiceOptions options = ReadCommandLine(argc, argv);  // none under CGI
  ServeFastCgi(RunPage, options);  // returns at once unless serving FastCGI
  RunPage();
}
