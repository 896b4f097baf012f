#include "lines/exit_status.h"

#include <cstdio>

int Fail(const std::string& command, const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "kestavon-lines: %s%s%s\n", command.c_str(), command.empty() ? "" : ": ",
               message.c_str());
  return kStatusFailed;
}
