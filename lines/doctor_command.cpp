#include "lines/arguments.h"
#include "lines/commands.h"

int RunDoctor(const std::vector<std::string>& args) {
  (void)args;
  return Fail("doctor", "not yet");
}
