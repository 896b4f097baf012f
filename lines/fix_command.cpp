#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lines/arguments.h"
#include "lines/exit_status.h"
#include "lines/line_scan.h"
#include "lines/mapped_file.h"
#include "lines/progress.h"
#include "lines/repair.h"
#include "lines/replace_file.h"
#include "lines/subcommands.h"

namespace {

const char kUsage[] =
    "Repairs a lines file and renames the repaired file over the old in one\n"
    "step: LF-alone and CR-alone ends become CR LF, a byte order mark goes,\n"
    "empty lines go, the last line gets its CR LF.\n"
    "  --keep-empty  keep the empty lines\n"
    "  --equal-odds  pad each line with spaces to the longest line's length\n"
    "                (at most 251 bytes), so that every line has the same chance\n"
    "  --dry-run     say what would change and write nothing\n"
    "Exit status: 0 done or nothing to do, 1 problems remain that fix does not\n"
    "repair (or, with --dry-run, something would change), 2 it could not be done.\n";

std::string Plural(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + ' ' + (count == 1 ? one : many);
}

// What `summary` changed, as a sentence after the file's name.
std::string Changes(const RepairSummary& summary, bool done) {
  std::string said;
  const auto say = [&](const std::string& change) { said += (said.empty() ? "" : ", ") + change; };
  if (summary.byte_order_mark)
    say(done ? "removed the byte order mark" : "remove the byte order mark");
  if (summary.lf_alone > 0)
    say((done ? "made " : "make ") + Plural(summary.lf_alone, "LF-alone end", "LF-alone ends") +
        " CR LF");
  if (summary.cr_alone > 0)
    say((done ? "made " : "make ") + Plural(summary.cr_alone, "CR-alone end", "CR-alone ends") +
        " CR LF");
  if (summary.empty_dropped > 0)
    say((done ? "dropped " : "drop ") + Plural(summary.empty_dropped, "empty line", "empty lines"));
  if (summary.padded > 0)
    say((done ? "padded " : "pad ") + Plural(summary.padded, "line", "lines") + " with spaces to " +
        std::to_string(summary.pad_to) + " bytes");
  if (summary.final_end > 0)
    say(done ? "ended the last line with CR LF" : "end the last line with CR LF");
  return said + "; " + Plural(summary.lines, "line", "lines") + ", " +
         Plural(summary.size, "byte", "bytes");
}

}  // namespace

int RunFix(const std::vector<std::string>& args) {
  const Result<Arguments> parsed =
      ParseArguments(args, {"--keep-empty", "--equal-odds", "--dry-run"}, {});
  if (!parsed || parsed->help || parsed->operands.size() != 1)
    return UsageOrHelp("fix", parsed, kUsage);
  const Arguments& arguments = *parsed;
  const std::string& file = arguments.operands[0];
  RepairOptions options;
  options.keep_empty = arguments.Has("--keep-empty");
  options.equal_odds = arguments.Has("--equal-odds");

  // A symbolic link stays: the file it names is the one replaced.
  char resolved[PATH_MAX];
  if (realpath(file.c_str(), resolved) == nullptr)
    return Fail("fix", file + ": " + std::strerror(errno));
  const std::string target = resolved;
  MappedFile mapped;
  if (const Result<void> opened = mapped.Open(target); !opened)
    return Fail("fix", file + ": " + opened.cause());
  const std::string_view bytes = mapped.bytes();
  if (bytes.empty())
    return Fail("fix", file +
                           ": empty file: nothing to repair (the program stops with status 100 "
                           "until it holds a line)");

  Progress looking("looking at " + file, bytes.size());
  const RepairSummary planned = Repair(
      bytes, options, [](std::string_view) {}, &looking);
  looking.Done();
  if (!planned.Changed()) {
    std::printf("%s: nothing to repair; left as it is\n", file.c_str());
    return kStatusClean;
  }
  if (planned.lines == 0)
    return Fail("fix", file +
                           ": every line is empty: the repaired file would be empty; left as "
                           "it is");
  if (arguments.Has("--dry-run")) {
    std::printf("%s: would %s; nothing written\n", file.c_str(), Changes(planned, false).c_str());
    return kStatusFindings;
  }
  if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
    return Fail("fix", file + ": cannot be written (" + std::strerror(errno) + "); left as it is");
  RepairSummary done;
  Progress writing("repairing " + file, bytes.size());
  const Result<void> replaced = ReplaceFile(target, mapped.status(), [&](const ByteSink& sink) {
    done = Repair(bytes, options, sink, &writing);
  });
  writing.Done();
  if (!replaced) return Fail("fix", file + ": " + replaced.cause() + "; left as it is");
  std::printf("%s: %s\n", file.c_str(), Changes(done, true).c_str());

  MappedFile repaired;
  if (const Result<void> reopened = repaired.Open(target); !reopened)
    return Fail("fix", file + ": repaired, but it cannot be read again to check it (" +
                           reopened.cause() + ")");
  const ScanReport report = ScanLines(repaired.bytes());
  const uint64_t left = report.Total();
  if (left == 0) return kStatusClean;
  std::printf("%s: %s that fix does not repair (kestavon-lines check names them)\n", file.c_str(),
              Plural(left, "finding remains", "findings remain").c_str());
  return kStatusFindings;
}
