#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lines/access_copy.h"
#include "lines/arguments.h"
#include "lines/check_report.h"
#include "lines/exit_status.h"
#include "lines/line_scan.h"
#include "lines/mapped_file.h"
#include "lines/page_line.h"
#include "lines/progress.h"
#include "lines/quoted_bytes.h"
#include "lines/repair.h"
#include "lines/replace_file.h"
#include "lines/subcommands.h"
#include "lines/temporary_file.h"
#include "lines/test_pause.h"
#include "lines/text_encoding.h"

namespace {

const char kUsage[] =
    "Repairs a lines file and renames the repaired file over the old in one\n"
    "step: LF-alone and CR-alone ends become CR LF, a byte order mark goes,\n"
    "empty lines go, the last line gets its CR LF.\n"
    "  --keep-empty       keep the empty lines\n"
    "  --equal-odds       pad each line with spaces to the longest line's length\n"
    "                     (at most 251 bytes), so that every line has the same chance\n"
    "  --dry-run          say what would change and write nothing\n"
    "  --break-links      repair a file of several names (hard links) under this\n"
    "                     name alone; the others keep the old text\n"
    "  --from ENCODING    convert the text from ENCODING, as iconv names it\n"
    "                     (UTF-16, WINDOWS-1252, ...), to UTF-8 first; a UTF-16 or\n"
    "                     UTF-32 file is repaired only so\n"
    "A symbolic link on the path is followed only where no user but the caller\n"
    "and root could have placed it; another is refused.\n"
    "The new file keeps the owner, group, mode, chattr flags and extended\n"
    "attributes (ACLs, security label); where it cannot, the file changes\n"
    "meanwhile, has holes (is sparse), or the new file would not fit beside the\n"
    "file system's reserve for root, nothing is replaced. A file written to\n"
    "during the rename is put back as it then is. A temporary file .kl-XXXXXX\n"
    "of the caller's, left by an interrupted fix, goes.\n"
    "Exit status: 0 done or nothing to do, 1 problems remain that fix does not\n"
    "repair (or, with --dry-run, something would change), 2 it could not be done.\n";

std::string Plural(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + ' ' + (count == 1 ? one : many);
}

// What `summary` changed, and the conversion from `from` when given, as a
// sentence after the file's name.
std::string Changes(const RepairSummary& summary, const std::string* from, bool done) {
  std::string said;
  const auto say = [&](const std::string& change) { said += (said.empty() ? "" : ", ") + change; };
  if (from != nullptr) say((done ? "converted from " : "convert from ") + *from + " to UTF-8");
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

// Removes the caller's temporary files of an interrupted fix beside the
// file, or, unless `remove`, leaves them; says each. Gives how many there were.
size_t RemoveStaleTemporaryFiles(const FileToReplace& target, bool remove) {
  const std::vector<std::string> stale =
      StaleTemporaryFiles(target.place.directory.get(), geteuid(), remove);
  for (const std::string& name : stale)
    std::printf("%s: %s %s/%s, left by a fix that was interrupted\n", Escaped(target.path).c_str(),
                remove ? "removed" : "would remove", Escaped(target.place.directory_path).c_str(),
                Escaped(name).c_str());
  return stale.size();
}

// Why a file whose bytes could not all be read is left alone.
Failure ReadFailed() {
  return Failed("the file changed or could not be read while repairing");
}

// Whether fix may replace the file at all: it is writable by the caller,
// and has no other names that would keep the old text.
Result<void> MayReplace(const FileToReplace& target, bool break_links) {
  if (Result<void> flags = MayBeReplaced(target.file.get()); !flags) return flags;
  if (faccessat(target.place.directory.get(), target.place.name.c_str(), W_OK, AT_EACCESS) != 0)
    return Failed(std::string("cannot be written (") + std::strerror(errno) + ")");
  if (target.status.st_nlink > 1 && !break_links)
    return Failed("has " + std::to_string(target.status.st_nlink) +
                  " names (hard links): its other names would keep the old text "
                  "(--break-links repairs this name alone)");
  return {};
}

// The status of the file at `path` in which check finds `report`: says what
// fix leaves to be mended by hand.
int Remaining(const std::string& path, const ScanReport& report) {
  if (report.Total() == 0) return kStatusClean;
  const std::string file = Escaped(path);
  std::fputs(FindingLines(file, &path, report).c_str(), stdout);
  std::printf("%s: %s that fix does not repair\n", file.c_str(),
              Plural(report.Total(), "finding remains", "findings remain").c_str());
  return kStatusFindings;
}

// What check finds in the new file, open as `fd`.
Result<ScanReport> CheckReplaced(int fd) {
  MappedFile repaired;
  if (Result<void> mapped = repaired.Map(fd); !mapped) return Failed(mapped.cause());
  const LineJudge markup(kExampleHead);
  ScanReport report = ScanLines(repaired.bytes(), false, nullptr, &markup);
  if (repaired.faulted()) return ReadFailed();
  return report;
}

// Writes the repair of `bytes`, the text of `mapped` (converted from `from`
// when given), the file of `target`, renames it over the file and checks the
// new file. Returns the status.
int ReplaceRepaired(const FileToReplace& target, const MappedFile& mapped, std::string_view bytes,
                    const std::string* from, const RepairOptions& options) {
  const std::string file = Escaped(target.path);
  RepairSummary done;
  Progress writing("repairing " + file, bytes.size());
  const Result<FileDescriptor> replaced =
      ReplaceFile(target, [&](const ByteSink& sink) -> Result<void> {
        done = Repair(bytes, options, sink, &writing);
        if (mapped.faulted()) return ReadFailed();
        return {};
      });
  writing.Done();
  if (!replaced) return Fail("fix", file + ": " + replaced.cause());
  std::printf("%s: %s\n", file.c_str(), Changes(done, from, true).c_str());
  if (const Result<void> flushed = FlushDirectory(target); !flushed)
    return Fail("fix", file + ": replaced, but " + flushed.cause() +
                           ": the old file may come back after a crash");
  const Result<ScanReport> report = CheckReplaced(replaced->get());
  if (!report)
    return Fail("fix", file + ": repaired, but it cannot be read again to check it (" +
                           report.cause() + ")");
  return Remaining(target.path, *report);
}

// The text to repair: the bytes of `mapped`, converted from `*from` into
// `converted` when `from` is given (and `from` then null when no byte
// changed). Fails with why the file is left as it is.
Result<std::string_view> TextToRepair(const std::string& path, const MappedFile& mapped,
                                      const std::string*& from, std::string& converted) {
  Result<std::string_view> text = BytesToRepair(path, mapped.bytes(), from, converted);
  if (!text) return Failed(text.cause() + "; left as it is");
  if (from != nullptr && *text == mapped.bytes()) from = nullptr;
  if (text->empty())
    return Failed(
        "empty file: nothing to repair (the program stops with status 100 until it holds a "
        "line)");
  return text;
}

// What the repair of `bytes`, the text of `mapped` (named `file` in the
// progress line), would change, with nothing written.
Result<RepairSummary> PlanRepair(const std::string& file, const MappedFile& mapped,
                                 std::string_view bytes, const RepairOptions& options) {
  Progress looking("looking at " + file, bytes.size());
  const RepairSummary planned = Repair(
      bytes, options, [](std::string_view) {}, &looking);
  looking.Done();
  if (mapped.faulted()) return Failed(ReadFailed().cause + "; nothing replaced; run fix again");
  return planned;
}

}  // namespace

int RunFix(const std::vector<std::string>& args) {
  const Result<Arguments> parsed = ParseArguments(
      args, {"--keep-empty", "--equal-odds", "--dry-run", "--break-links"}, {"--from"});
  if (!parsed || parsed->help || parsed->operands.size() != 1)
    return UsageOrHelp("fix", parsed, kUsage);
  const Arguments& arguments = *parsed;
  const std::string& path = arguments.operands[0];
  const std::string file = Escaped(path);  // as messages name it
  RepairOptions options;
  options.keep_empty = arguments.Has("--keep-empty");
  options.equal_odds = arguments.Has("--equal-odds");
  // A write past the file size limit then fails with EFBIG, and the
  // temporary file goes, rather than the tool ending on SIGXFSZ.
  signal(SIGXFSZ, SIG_IGN);

  const Result<FileToReplace> target = OpenToReplace(path);
  if (!target) return Fail("fix", file + ": " + target.cause());
  const bool dry_run = arguments.Has("--dry-run");
  // A dry run that would remove one would change something.
  const int stale_status =
      RemoveStaleTemporaryFiles(*target, !dry_run) > 0 && dry_run ? kStatusFindings : kStatusClean;
  if (const Result<void> whole = NoHoles(*target); !whole)
    return Fail("fix", file + ": " + whole.cause() + "; left as it is");
  MappedFile mapped;
  if (const Result<void> opened = mapped.Map(target->file.get()); !opened)
    return Fail("fix", file + ": " + opened.cause());
  const std::string* from = arguments.Last("--from");
  std::string converted;
  const Result<std::string_view> text = TextToRepair(path, mapped, from, converted);
  if (!text) return Fail("fix", file + ": " + text.cause());
  const std::string_view bytes = *text;

  PauseForTest("read");
  const Result<RepairSummary> plan = PlanRepair(file, mapped, bytes, options);
  if (!plan) return Fail("fix", file + ": " + plan.cause());
  const RepairSummary& planned = *plan;
  if (!planned.Changed() && from == nullptr) {
    std::printf("%s: nothing to repair; left as it is\n", file.c_str());
    const LineJudge markup(kExampleHead);
    return std::max(stale_status, Remaining(path, ScanLines(bytes, false, nullptr, &markup)));
  }
  if (planned.lines == 0)
    return Fail("fix", file +
                           ": every line is empty: the repaired file would be empty; left as "
                           "it is");
  if (dry_run) {
    std::printf("%s: would %s; nothing written\n", file.c_str(),
                Changes(planned, from, false).c_str());
    return kStatusFindings;
  }
  if (const Result<void> may = MayReplace(*target, arguments.Has("--break-links")); !may)
    return Fail("fix", file + ": " + may.cause() + "; left as it is");
  if (const Result<void> room = RoomFor(*target, planned.size); !room)
    return Fail("fix", file + ": " + room.cause() + "; left as it is");

  return ReplaceRepaired(*target, mapped, bytes, from, options);
}
