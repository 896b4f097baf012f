#include "lines/tool.h"

#include <cstdio>
#include <new>

#ifdef KESTAVON_LINES_STATIC
#include <nss.h>
#endif

#include "lines/exit_status.h"
#include "lines/standard_streams.h"
#include "lines/subcommands.h"

namespace {

// The list of subcommands, from their table.
std::string Usage() {
  std::string usage =
      "usage: kestavon-lines COMMAND [ARGUMENTS]\n"
      "Prepares and checks the lines file of kestavon and a whole installation.\n";
  constexpr size_t kSummaryColumn = 25;
  for (const Subcommand& subcommand : Subcommands()) {
    std::string line = "  ";
    line.append(subcommand.name).append(" ").append(subcommand.synopsis);
    // Two spaces at least between the arguments and the summary.
    line += line.size() + 2 <= kSummaryColumn ? std::string(kSummaryColumn - line.size(), ' ')
                                              : "\n" + std::string(kSummaryColumn, ' ');
    usage.append(line).append(subcommand.summary).append("\n");
  }
  usage +=
      "kestavon-lines COMMAND --help tells more; kestavon-lines --version the version.\n"
      "Exit status: 0 clean, 1 problems found, 2 it could not be done.\n";
  return usage;
}

}  // namespace

int RunTool(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::fputs(Usage().c_str(), stderr);
    return kStatusFailed;
  }
  const std::string& command = args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(Usage().c_str(), stdout);
    return kStatusClean;
  }
  if (command == "--version") {
    std::printf("kestavon-lines %s\n", KESTAVON_VERSION);
    return kStatusClean;
  }
  const Subcommand* subcommand = FindSubcommand(command);
  if (subcommand == nullptr)
    return Fail("", "unknown command " + command + " (kestavon-lines --help lists them)");
  return subcommand->run(std::vector<std::string>(args.begin() + 1, args.end()));
}

int RunToolMain(int argc, char** argv) {
#ifdef KESTAVON_LINES_STATIC
  // Users and groups from /etc/passwd and /etc/group alone, through the C
  // library's own code: a module that /etc/nsswitch.conf names (systemd,
  // sss, ldap) would be loaded from the system's shared C library into
  // this static one, which it does not fit (it crashes there).
  for (const char* database : {"passwd", "group", "initgroups"})
    __nss_configure_lookup(database, "files");
#endif
  if (!HoldStandardStreams()) {
    std::fputs("kestavon-lines: cannot hold standard input, output and error\n", stderr);
    return kStatusFailed;
  }
  int status = kStatusFailed;
  try {
    status = RunTool(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::bad_alloc&) {
    // A limit on memory (ulimit -v, say) met anywhere: a failure like any
    // other, said, rather than an abort. A file being replaced is removed
    // where the allocation failed.
    std::fputs("kestavon-lines: out of memory\n", stderr);
  }
  return CloseStandardStreams(status);
}
