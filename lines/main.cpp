// kestavon-lines: checks, repairs and weighs kestavon's lines file, and
// checks a whole installation.
#include <string>
#include <vector>

#include "lines/tool.h"

int main(int argc, char** argv) {
  return RunTool(std::vector<std::string>(argv + 1, argv + argc));
}
