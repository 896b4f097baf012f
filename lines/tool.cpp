#include "lines/tool.h"

#include <cstdio>

#include "lines/arguments.h"
#include "lines/commands.h"

namespace {

const char kUsage[] =
    "usage: kestavon-lines COMMAND [ARGUMENTS]\n"
    "Prepares and checks the lines file of kestavon and a whole installation.\n"
    "  check FILE...          what the program makes of each file, and its problems\n"
    "  fix FILE               repair the file, replacing it in one step\n"
    "  odds FILE [--top N]    each line's chance, greatest first\n"
    "  pick FILE --tick MS    the line the program shows at a millisecond count\n"
    "  doctor [PROGRAM] [--user NAME]\n"
    "                         check an installation as the server's user runs it\n"
    "kestavon-lines COMMAND --help tells more. Exit status: 0 clean, 1 problems\n"
    "found, 2 it could not be done.\n";

}  // namespace

int RunTool(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::fputs(kUsage, stderr);
    return kStatusFailed;
  }
  const std::string& command = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "check") return RunCheck(rest);
  if (command == "fix") return RunFix(rest);
  if (command == "odds") return RunOdds(rest);
  if (command == "pick") return RunPick(rest);
  if (command == "doctor") return RunDoctor(rest);
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return kStatusClean;
  }
  return Fail("", "unknown command " + command + " (kestavon-lines --help lists them)");
}
