// kestavon-lines as the tests run it when they change a file under a fix:
// with KESTAVON_LINES_PAUSE_AT=POINT, the fix writes "paused at POINT" on
// standard error when it reaches POINT and waits until its standard input
// ends; the test changes the file meanwhile.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lines/test_pause.h"
#include "lines/tool.h"

namespace {

void PauseAt(const char* point) {
  const char* wanted = std::getenv("KESTAVON_LINES_PAUSE_AT");
  if (wanted == nullptr || std::strcmp(wanted, point) != 0) return;
  const std::string said = std::string("paused at ") + point + "\n";
  if (write(STDERR_FILENO, said.data(), said.size()) < 0) return;
  char byte;
  while (read(STDIN_FILENO, &byte, 1) > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  g_pause_for_test = PauseAt;
  return RunToolMain(argc, argv);
}
