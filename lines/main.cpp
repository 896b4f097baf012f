// kestavon-lines: checks, repairs and weighs kestavon's lines file, and
// checks a whole installation.
#include "lines/tool.h"

int main(int argc, char** argv) {
  return RunToolMain(argc, argv);
}
