#include "lines/exit_status.h"

#include <cstdio>

#include "lines/quoted_bytes.h"

int Fail(const std::string& command, const std::string& message) {
  std::fflush(stdout);
  // A name or value in the message may hold any byte a user chose.
  std::fprintf(stderr, "kestavon-lines: %s%s%s\n", command.c_str(), command.empty() ? "" : ": ",
               Escaped(message).c_str());
  return kStatusFailed;
}
