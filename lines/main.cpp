// kestavon-lines: checks, repairs and weighs kestavon's lines file, and
// checks a whole installation.
#include <cstdio>
#include <string>
#include <vector>

#include "lines/exit_status.h"
#include "lines/standard_streams.h"
#include "lines/tool.h"

int main(int argc, char** argv) {
  if (!HoldStandardStreams()) {
    std::fputs("kestavon-lines: cannot hold standard input, output and error\n", stderr);
    return kStatusFailed;
  }
  return CloseStandardStreams(RunTool(std::vector<std::string>(argv + 1, argv + argc)));
}
