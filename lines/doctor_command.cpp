#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "app/configuration.h"
#include "lines/acting_user.h"
#include "lines/arguments.h"
#include "lines/cgi_run.h"
#include "lines/check_report.h"
#include "lines/core_bridge.h"
#include "lines/exit_status.h"
#include "lines/file_access.h"
#include "lines/file_path.h"
#include "lines/json_text.h"
#include "lines/line_end.h"
#include "lines/line_scan.h"
#include "lines/mapped_file.h"
#include "lines/page_head.h"
#include "lines/page_line.h"
#include "lines/path_walk.h"
#include "lines/quoted_bytes.h"
#include "lines/shell_quote.h"
#include "lines/subcommands.h"
#include "lines/temporary_file.h"
#include "runtime/text_bytes.h"

namespace {

const char kUsage[] =
    "Checks an installation the way the server runs it: the program, the\n"
    "pelko.cfg beside it, the lines file it names, and a run of the program\n"
    "from another directory. PROGRAM is /usr/lib/cgi-bin/kestavon unless given.\n"
    "  --user NAME  act as the server's user NAME (as root, the checks drop to it;\n"
    "               root without --user acts as the first of www-data, http, apache\n"
    "               and nobody that the machine has)\n"
    "  --json       one JSON object for scripts: each finding and good check with\n"
    "               the members of its text, the run, the counts and the status\n"
    "Exit status: 0 sound, 1 problems found, 2 the checks could not be made.\n";

const char kDefaultProgram[] = "/usr/lib/cgi-bin/kestavon";
const std::string kErrorPage = std::string("the error page \"") + kErrorPageSentence + "\"";
// Where doctor runs the program from: another directory than its own.
const char kRunFrom[] = "/";
constexpr int kRunSeconds = 10;
// The whole of the checks as another user, the program's run among them.
constexpr int kChecksSeconds = 60;

// The findings so far, each printed as it is found, or, for --json, kept in
// the report until the end.
struct Findings {
  int errors = 0;
  int warnings = 0;
  nlohmann::ordered_json* json = nullptr;  // the report for --json; null for text
  // Who runs the mends: the caller of doctor, whose rights they use, not
  // the user the checks act as.
  uid_t mender = geteuid();

  // Every finding and every good check passes here, so that the text and the
  // JSON have the same members. Paths and texts from the files are the
  // operator's, not the terminal's: their control bytes are escaped.
  void Say(const char* level, const std::string& subject, const std::string& what,
           const std::string& page, const std::string& mend) {
    const nlohmann::ordered_json said = {
        {"level", level},
        {"subject", Escaped(subject)},
        {"what", Escaped(what)},
        {"page", Escaped(page)},
        {"mend", Escaped(mend.empty() ? mend : ShellCommand(mend))}};
    if (json != nullptr) {
      (*json)["findings"].push_back(said);
      return;
    }
    std::printf("%s: %s: %s\n", level, said["subject"].get_ref<const std::string&>().c_str(),
                said["what"].get_ref<const std::string&>().c_str());
    if (!page.empty())
      std::printf("  the page: %s\n", said["page"].get_ref<const std::string&>().c_str());
    if (!mend.empty())
      std::printf("  mend: %s\n", said["mend"].get_ref<const std::string&>().c_str());
  }
  void Error(const std::string& subject, const std::string& what, const std::string& page,
             const std::string& mend) {
    ++errors;
    Say("error", subject, what, page, mend);
  }
  void Warning(const std::string& subject, const std::string& what, const std::string& page,
               const std::string& mend) {
    ++warnings;
    Say("warning", subject, what, page, mend);
  }
  void Good(const std::string& subject, const std::string& what) {
    Say("ok", subject, what, "", "");
  }
};

std::string Text(const ShortString& text) {
  return std::string(text.text, text.length);
}

// The path that mends name for `path`: where it leads, each link on it
// followed, when no user but the mender and root could have placed one.
// Nothing when one could: that user can point the link at any file, and a
// mend through it would change that file; the link is said as an error.
// Where the walk stops short (a name missing, a directory the user cannot
// search), the path as it is, for the other checks to say why.
std::optional<std::string> MendedPath(const std::string& path, Findings& findings) {
  const Walk walk = WalkPath(path, findings.mender);
  if (walk.placed) {
    findings.Error(walk.placed->link, PlacedLinkDanger(*walk.placed, findings.mender), "",
                   "replace the link by the file it names, or make it where only root can write");
    return std::nullopt;
  }
  if (walk.error != 0) return path;
  return WalkedFile(walk.reached);
}

// When a directory on the way to `path` cannot be searched by the user, says
// so, with what the page then shows, and gives true.
bool Unreachable(const std::string& path, const std::string& page, const Acting& user,
                 Findings& findings) {
  const Unsearchable blocked = FirstUnsearchable(path);
  if (blocked.directory.empty()) return false;
  findings.Error(blocked.directory,
                 user.name + " cannot search this directory (" + std::strerror(blocked.error) +
                     "), so " + path + " below it cannot be reached",
                 page, SearchGrant(blocked.directory, user));
  return true;
}

// The program itself: executable by the user. Returns its real path, or
// nothing when the findings say why there is none.
std::optional<std::string> CheckProgram(const std::string& program, const Acting& user,
                                        Findings& findings) {
  const std::optional<std::string> mended = MendedPath(program, findings);
  if (!mended) return std::nullopt;
  struct stat status;
  if (stat(program.c_str(), &status) != 0) {
    const int error = errno;
    if (error == EACCES &&
        Unreachable(program, "none: the server answers with an error", user, findings))
      return std::nullopt;
    findings.Error(
        program, std::string("the program cannot be found (") + std::strerror(error) + ")",
        "none: the server answers with an error",
        std::string("put the program there (the package installs it as ") + kDefaultProgram +
            "; a release file: install -m 755 kestavon-VERSION-linux-ARCH " + ShellQuoted(program) +
            "), or name where it is: kestavon-lines doctor PROGRAM");
    return std::nullopt;
  }
  if (access(program.c_str(), X_OK) != 0 || !S_ISREG(status.st_mode)) {
    findings.Error(program, "not an executable file for " + user.name,
                   "none: the server answers with an error (500)",
                   "chmod a+rx " + ShellQuoted(*mended));
    return std::nullopt;
  }
  char resolved[PATH_MAX];
  if (realpath(program.c_str(), resolved) == nullptr) {
    findings.Error(program,
                   std::string("its path cannot be followed (") + std::strerror(errno) + ")",
                   "none", "");
    return std::nullopt;
  }
  struct stat link;
  const bool linked = lstat(program.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  findings.Good(program, "executable by " + user.name +
                             (linked ? std::string(", a link to ") + resolved : ""));
  return resolved;
}

// pelko.cfg beside the executable file: readable by the user, then read by
// the program's own reader. Returns what the reader took, or nothing when it
// cannot be read.
std::optional<Configuration> CheckConfiguration(const std::string& configuration,
                                                const std::string& executable, const Acting& user,
                                                Findings& findings) {
  struct stat status;
  if (stat(configuration.c_str(), &status) != 0) {
    const int error = errno;
    if (error == EACCES && Unreachable(configuration, kErrorPage, user, findings))
      return std::nullopt;
    struct stat link;
    const bool dangling = error == ENOENT && lstat(configuration.c_str(), &link) == 0;
    findings.Error(configuration,
                   dangling ? "a symbolic link to a file that does not exist"
                            : std::string("cannot be found (") + std::strerror(error) + ")",
                   kErrorPage,
                   "put a pelko.cfg beside the program: line 1 the absolute path of the lines "
                   "file, line 2 the page head");
    return std::nullopt;
  }
  if (!S_ISREG(status.st_mode)) {
    findings.Error(configuration, "not a regular file (" + FileKind(status.st_mode) + ")",
                   kErrorPage, "replace it by a pelko.cfg file");
    return std::nullopt;
  }
  const Access access = TryOpen(configuration);
  if (access.read != 0) {
    findings.Error(configuration,
                   "cannot be read by " + user.name + " (" + std::strerror(access.read) + ")",
                   kErrorPage + std::string(", though it exists"),
                   GrantCommand(configuration, user, true, false));
    return std::nullopt;
  }
  CoreSetting setting;
  setting.executable = executable;
  Configuration read;
  PathName name;  // room for the program's code
  const CoreOutcome outcome = RunInCore(setting, [&] { ReadConfiguration(name, read); });
  if (outcome.ended) {
    findings.Error(configuration,
                   outcome.report.empty() ? "the program could not open it"
                                          : "the program stops reading it: " + outcome.report,
                   outcome.report.empty() ? kErrorPage
                                          : "none: the program stops before it writes anything, "
                                            "and the server answers with an error (500)",
                   "");
    return std::nullopt;
  }
  findings.Good(configuration, "readable by " + user.name);
  return read;
}

// What the page shows when a line's finding of `kind` breaks it.
std::string PageOf(FindingKind kind) {
  switch (kind) {
    case FindingKind::kEmptyFile:
      return "the page head, then nothing";
    case FindingKind::kNoCrLf:
      return "the same glued text on every page";
    default:
      return "when this line is chosen, the rest of the page does not show, or shows inside "
             "the fragment";
  }
}

// The lines file: regular, readable and writable by the user, and clean,
// its lines judged in pages after `head`.
void CheckLinesFile(const std::string& path, const std::string& shown_as, const std::string& head,
                    const Acting& user, Findings& findings) {
  const std::optional<std::string> mended = MendedPath(path, findings);
  if (!mended) return;
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    const int error = errno;
    if (error == EACCES &&
        Unreachable(path, "the page head, then nothing: the program stops with status 13", user,
                    findings))
      return;
    findings.Error(
        shown_as, std::string("the lines file cannot be found (") + std::strerror(error) + ")",
        "the page head, then nothing: the program stops with status " + std::to_string(error),
        "create it, or name the right file on line 1 of pelko.cfg");
    return;
  }
  if (!S_ISREG(status.st_mode)) {
    findings.Error(shown_as,
                   "the lines file is not a regular file (" + FileKind(status.st_mode) + ")",
                   "the page head, then nothing: the program stops",
                   "name a regular file on line 1 of pelko.cfg");
    return;
  }
  const Access access = TryOpen(path);
  const std::string refusing = access.write == EPERM ? WriteRefusingFlags(path) : "";
  if (!refusing.empty()) {
    findings.Error(
        shown_as,
        std::string("the lines file is ") + (refusing == "a" ? "append-only" : "immutable") +
            " (its attribute " + refusing +
            "): no one may change it, root neither, until root clears the attribute, and the "
            "program opens it for reading and writing",
        "the page head, then nothing: the program stops with status " + std::to_string(EPERM),
        "chattr -" + refusing + " " + ShellQuoted(*mended));
  } else if (access.read != 0 || access.write != 0) {
    const bool read = access.read != 0;
    const int error = read ? access.read : access.write;
    const std::string missing = read && access.write != 0 ? "read or written"
                                : read                    ? "read"
                                                          : "written";
    findings.Error(
        shown_as,
        "the lines file cannot be " + missing + " by " + user.name + " (" + std::strerror(error) +
            "; the program opens it for reading and writing)",
        "the page head, then nothing: the program stops with status " + std::to_string(error),
        error == EROFS ? std::string("move it to a file system that can be written")
                       : GrantCommand(*mended, user, true, true));
  } else {
    findings.Good(shown_as, "readable and writable by " + user.name);
  }
  MappedFile mapped;
  if (!mapped.Open(path)) return;
  const LineJudge markup(head);
  const ScanReport report = ScanLines(mapped.bytes(), false, nullptr, &markup);
  if (mapped.faulted()) {
    findings.Error(shown_as, "the file changed or could not be read while it was checked", "",
                   "run kestavon-lines doctor again");
    return;
  }
  for (const std::string& stale : StaleTemporaryFilesBeside(path, findings.mender))
    findings.Warning(stale, "a temporary file left by a fix that was interrupted", "",
                     "kestavon-lines fix " + ShellQuoted(*mended));
  for (const Finding& finding : report.findings) {
    const std::string mend = FixRepairs(finding.kind) ? "kestavon-lines fix " + ShellQuoted(*mended)
                             : finding.kind == FindingKind::kWideEncoding
                                 ? "kestavon-lines fix --from " +
                                       std::string(report.wide_encoding->From()) + " " +
                                       ShellQuoted(*mended)
                             : finding.line > 0 ? "edit line " + std::to_string(finding.line)
                                                : "put lines into it, each ended by CR LF";
    if (BreaksPage(finding.kind))
      findings.Error(shown_as + FindingPlace(finding), finding.message, PageOf(finding.kind), mend);
    else
      findings.Warning(shown_as + FindingPlace(finding), finding.message, "", mend);
  }
  if (report.Total() > report.findings.size())
    findings.Warning(shown_as,
                     std::to_string(report.Total() - report.findings.size()) + " findings more", "",
                     "kestavon-lines check " + ShellQuoted(*mended) + " names them all");
  if (report.Total() == 0) findings.Good(shown_as, "passes kestavon-lines check");
}

// `text` as the replacement of sed's s|...|...| command.
std::string SedReplacement(const std::string& text) {
  std::string escaped;
  for (const char byte : text) {
    if (byte == '\\' || byte == '|' || byte == '&') escaped += '\\';
    escaped += byte;
  }
  return escaped;
}

// Line 2, the page head, as a browser takes the page it is part of. Gives
// the verdict's level.
HeadVerdict::Level CheckHead(const std::string& head, const std::string& configuration,
                             Findings& findings) {
  const HeadVerdict verdict = JudgeHead(head);
  if (verdict.level == HeadVerdict::kSound) {
    findings.Good(configuration, "line 2, the page head: " + Quoted(head, 60));
    return verdict.level;
  }
  const std::string what = "line 2, the page head " + Quoted(head, 60) + ": " + verdict.what;
  std::string mend = "edit line 2 so that it closes what it opens";
  if (!verdict.closer.empty() && head.size() + verdict.closer.size() <= kShortStringCapacity)
    mend = "sed -i " + ShellQuoted("2s|\\r\\?$|" + SedReplacement(verdict.closer) + "&|") + " " +
           ShellQuoted(configuration);
  if (verdict.level == HeadVerdict::kError)
    findings.Error(configuration, what, "the page without what the head hides", mend);
  else
    findings.Warning(configuration, what, "", mend);
  return verdict.level;
}

// Line 1 of `configuration` as it stands in the file, up to its LF or
// Ctrl-Z (at most 512 bytes).
std::string RawFirstLine(const std::string& configuration) {
  std::string line;
  if (FILE* file = std::fopen(configuration.c_str(), "rb")) {
    char bytes[512];
    line.assign(bytes, std::fread(bytes, 1, sizeof bytes, file));
    std::fclose(file);
  }
  return line.substr(0, line.find_first_of("\n\x1A"));
}

// What the program opens for line 1's path `path`, from the directory of
// the program, `program_directory`, when it is relative; empty when a
// directory on the way cannot be followed.
std::string OpenedFor(const std::string& path, const std::string& program_directory) {
  return path.empty() || path[0] == '/' ? path : ReachedFrom(program_directory, path);
}

// Whether `path` names something, as line 1's path from `program_directory`.
bool Names(const std::string& path, const std::string& program_directory) {
  const std::string opened = OpenedFor(path, program_directory);
  struct stat status;
  return !opened.empty() && stat(opened.c_str(), &status) == 0;
}

// The bytes of line 1 that the program keeps in the path yet no one means
// to: a byte order mark before it, a CR alone inside it that makes it name
// no file, blanks after it. Gives true when there is one, said.
bool LineOneHasStrayBytes(const std::string& lines_path, const std::string& configuration,
                          const std::string& program_directory, Findings& findings) {
  std::string line = RawFirstLine(configuration);
  if (!line.empty() && line.back() == kCr) line.pop_back();  // the CR of CR LF
  const std::string quoted_cfg = ShellQuoted(configuration);
  const std::string page = "the page head, then nothing: the program finds no file of that name";
  if (line.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    findings.Error(configuration,
                   "line 1 begins with a byte order mark (EF BB BF), which the program takes "
                   "as the first bytes of the path: EF BB BF, then " +
                       Quoted(lines_path.substr(3)),
                   page, "sed -i '1s/^\\xEF\\xBB\\xBF//' " + quoted_cfg);
    return true;
  }
  if (const size_t cr = line.find(kCr); cr != std::string::npos) {
    const std::string said =
        "line 1 holds a CR alone, which ends no line for the program: it drops the CR and reads "
        "on to the next LF, so the path is " +
        Quoted(lines_path, kShortStringCapacity);
    if (Names(lines_path, program_directory)) {
      findings.Good(configuration, said + ", which the program opens");
      return false;
    }
    // Each CR alone made a line end, when what comes before the first names a file.
    findings.Error(
        configuration, said, page,
        Names(line.substr(0, cr), program_directory)
            ? "sed -i 's/\\r\\(.\\)/\\r\\n\\1/g' " + quoted_cfg
            : std::string("write the lines file's path alone on line 1, ended by CR LF"));
    return true;
  }
  if (!line.empty() && IsBlank(static_cast<unsigned char>(line.back()))) {
    findings.Error(configuration,
                   "line 1 ends in a blank, which the program keeps as the path's last byte: " +
                       Quoted(lines_path),
                   page, "sed -i '1s/[ \\t]\\+\\(\\r\\?\\)$/\\1/' " + quoted_cfg);
    return true;
  }
  return false;
}

// The lines file to check, and its name in the findings.
struct LinesFile {
  std::string path, shown_as;
};

// Line 1. Gives the lines file it names, when there is one to check.
std::optional<LinesFile> CheckLinesPath(const std::string& lines_path,
                                        const std::string& configuration,
                                        const std::string& program_directory, Findings& findings) {
  if (LineOneHasStrayBytes(lines_path, configuration, program_directory, findings))
    return std::nullopt;
  if (lines_path.empty()) {
    findings.Error(configuration,
                   "line 1 is empty: the program reads its lines from standard input, which "
                   "under a server is the request's body",
                   "the page head, then nothing: the program stops (status 29 for a pipe)",
                   "write the absolute path of the lines file on line 1");
    return std::nullopt;
  }
  if (lines_path[0] == '/') return LinesFile{lines_path, lines_path};
  // CGI servers start the program in its own directory; others elsewhere.
  const std::string relative = "line 1, " + Quoted(lines_path) +
                               ", is a relative path: the program takes it from the directory "
                               "the server starts it in, which differs from server to server";
  if (!Names(lines_path, program_directory)) {
    findings.Warning(configuration,
                     relative + "; from its own directory, " + program_directory +
                         ", where CGI servers start it, it names no file",
                     "the page head, then nothing, unless the server starts the program in a "
                     "directory where the path names the lines file",
                     "write the absolute path of the lines file on line 1: which file this one "
                     "names depends on the server");
    return std::nullopt;
  }
  const std::string path = OpenedFor(lines_path, program_directory);
  findings.Warning(configuration,
                   relative + "; from its own directory, " + program_directory +
                       ", where CGI servers start it, it names " + path,
                   "a line only where the server starts the program in its own directory; "
                   "elsewhere the page head, then nothing",
                   "sed -i " + ShellQuoted("1s|^[^[:cntrl:]]*|" + SedReplacement(path) + "|") +
                       " " + ShellQuoted(configuration));
  return LinesFile{path, path};
}

// The program as the server runs it: from another directory, standard
// input empty; with `own_namespace` this process is the first of a PID
// namespace of its own. Gives why doctor had to end the run though it
// ended in time, or nothing.
std::string RunTheProgram(const std::string& program, const Acting& user, bool own_namespace,
                          Findings& findings) {
  const Result<ProgramRun> ran = RunProgramFrom(program, kRunFrom, kRunSeconds, own_namespace);
  if (!ran) {
    findings.Error(program, "could not be run: " + ran.cause(), "none", "");
    return "";
  }
  const ProgramRun& run = *ran;
  // What a program wrote beyond the bound is no page, and is not shown.
  if (run.cut) return run.ended_early;
  // What the program wrote is shown, never obeyed: its control bytes are
  // escaped, as in the findings.
  nlohmann::ordered_json shown = {
      {"program", Escaped(program)},
      {"user", Escaped(user.name)},
      {"from", kRunFrom},
      {run.signal != 0 ? "signal" : "status", run.signal != 0 ? run.signal : run.status},
      {"output", nlohmann::ordered_json::array()}};
  size_t at = 0;
  for (int lines = 0; lines < 7 && at < run.output.size(); ++lines) {
    size_t end = run.output.find('\n', at);
    if (end == std::string::npos) end = run.output.size();
    shown["output"].push_back(
        Escaped(TrimLineEnd(std::string_view(run.output).substr(at, end - at))));
    at = end + 1;
  }
  const std::string report(TrimLineEnd(run.error));
  shown["standard_error"] = Escaped(report);
  if (findings.json != nullptr) {
    (*findings.json)["run"] = shown;
  } else {
    std::printf(
        "ran %s as %s from %s: %s %d\n", shown["program"].get_ref<const std::string&>().c_str(),
        shown["user"].get_ref<const std::string&>().c_str(), kRunFrom,
        run.signal != 0 ? "ended by signal" : "status", run.signal != 0 ? run.signal : run.status);
    for (const auto& line : shown["output"])
      std::printf("  | %s\n", line.get_ref<const std::string&>().c_str());
    if (!report.empty())
      std::printf("  standard error: %s\n",
                  shown["standard_error"].get_ref<const std::string&>().c_str());
  }
  if (run.status != 0 || run.signal != 0)
    findings.Error(program, "the run stops" + (report.empty() ? std::string() : ": " + report),
                   "what it wrote before the stop", "the findings above tell why");
  else if (run.output.find(kErrorPageSentence) != std::string::npos)
    findings.Error(program, "the run wrote the error page", kErrorPage,
                   "the findings above about pelko.cfg tell why");
  return run.ended_early;
}

// Checks the installation as `user`, this process's own user; with
// `own_namespace` this process is the first of a PID namespace of its own.
int Examine(const std::string& program, const Acting& user, bool own_namespace,
            Findings& findings) {
  std::string ended_run;  // why doctor ended the program's run, if it had to
  if (const std::optional<std::string> executable = CheckProgram(program, user, findings)) {
    const std::string directory = DirectoryOf(*executable);
    // The file itself that pelko.cfg names, where a link of root's leads:
    // an edit of the link would make a file of it.
    const std::optional<std::string> configuration = MendedPath(directory + "/pelko.cfg", findings);
    if (configuration) {
      if (const std::optional<Configuration> read =
              CheckConfiguration(*configuration, *executable, user, findings)) {
        // pelko.cfg's lines in their order, then the lines file, each line
        // judged after the head; after the example's when the head itself
        // breaks every page.
        const std::optional<LinesFile> lines =
            CheckLinesPath(Text(read->lines_file_path), *configuration, directory, findings);
        const std::string head = Text(read->page_head);
        const bool head_breaks = CheckHead(head, *configuration, findings) == HeadVerdict::kError;
        if (lines)
          CheckLinesFile(lines->path, lines->shown_as, head_breaks ? kExampleHead : head, user,
                         findings);
      }
    }
    const std::string ended = RunTheProgram(program, user, own_namespace, findings);
    if (!ended.empty()) ended_run = program + ": " + ended + "; doctor ended its run";
  }
  // A run that had to be ended tells nothing sure of the installation.
  const int status = !ended_run.empty()                         ? kStatusFailed
                     : findings.errors + findings.warnings == 0 ? kStatusClean
                                                                : kStatusFindings;
  if (findings.json != nullptr) {
    nlohmann::ordered_json& json = *findings.json;
    json["errors"] = findings.errors;
    json["warnings"] = findings.warnings;
    if (!ended_run.empty()) json["error"] = Escaped(ended_run);
    json["status"] = status;
    std::printf("%s\n", JsonText(json).c_str());
  } else if (status == kStatusClean) {
    std::printf("doctor: the installation is sound\n");
  } else if (status == kStatusFindings) {
    std::printf("doctor: %d error%s, %d warning%s\n", findings.errors,
                findings.errors == 1 ? "" : "s", findings.warnings,
                findings.warnings == 1 ? "" : "s");
  }
  return ended_run.empty() ? status : Fail("doctor", ended_run);
}

}  // namespace

int RunDoctor(const std::vector<std::string>& args) {
  const Result<Arguments> parsed = ParseArguments(args, {"--json"}, {"--user"});
  if (!parsed || parsed->help || parsed->operands.size() > 1)
    return UsageOrHelp("doctor", parsed, kUsage);
  const Arguments& arguments = *parsed;
  std::string program = arguments.operands.empty() ? kDefaultProgram : arguments.operands[0];
  // Absolute, since the program runs from another directory.
  std::error_code error;
  if (const std::filesystem::path absolute = std::filesystem::absolute(program, error);
      !program.empty() && !error)
    program = absolute.string();
  nlohmann::ordered_json report = {{"program", Escaped(program)},
                                   {"user", Escaped(CurrentUser().name)},
                                   {"usual_server_user", false},
                                   {"findings", nlohmann::ordered_json::array()}};
  Findings findings;
  if (arguments.Has("--json")) findings.json = &report;
  // Says why the checks could not be made, in the report too for --json.
  const auto failed = [&](const std::string& why) {
    if (findings.json != nullptr)
      std::printf("%s\n", JsonText({{"program", report["program"]},
                                    {"error", Escaped(why)},
                                    {"status", kStatusFailed}})
                              .c_str());
    return Fail("doctor", why);
  };
  std::string name;
  if (const std::string* user = arguments.Last("--user")) {
    name = *user;
  } else if (geteuid() == 0) {
    // Root passes every permission check; the server's user does not.
    const std::optional<std::string> usual = UsualServerUser();
    if (!usual)
      return failed(
          "no usual server user here (www-data, http, apache, nobody): name one with --user NAME");
    name = *usual;
    report["user"] = Escaped(name);
    report["usual_server_user"] = true;
    if (findings.json == nullptr)
      std::printf("doctor: acting as %s, the usual server user here (--user NAME for another)\n",
                  Escaped(name).c_str());
  } else {
    return Examine(program, CurrentUser(), false, findings);
  }
  const passwd* entry = getpwnam(name.c_str());
  if (entry == nullptr) return failed("no user " + name);
  if (entry->pw_uid == geteuid()) return Examine(program, CurrentUser(), false, findings);
  // Checks made as the caller under another user's name would tell of
  // the wrong rights.
  if (geteuid() != 0) return failed("only root can check as another user");
  report["user"] = Escaped(name);
  // The checks run as the user, so that every open and the program's run
  // are the user's own.
  const Result<int> run = RunActingAs(
      *entry,
      [&](bool own_namespace) { return Examine(program, CurrentUser(), own_namespace, findings); },
      kChecksSeconds);
  if (!run) return failed(run.cause());
  return *run;
}
