#include "app/page_driver.h"
#include "runtime/startup.h"

int main() {
  StartProgram();
  RunPage();
}
