#include "app/page_driver.h"
#include "runtime/fastcgi_responder.h"
#include "runtime/startup.h"

int main() {
  StartProgram();
  ServeFastCgi(RunPage);  // returns at once unless started as a FastCGI application
  RunPage();
}
