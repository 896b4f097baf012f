// The temporary file that fix writes beside a file before it renames it
// over the file: ".kl-" and six letters or digits, short enough to fit
// beside any name. A running fix holds a lock (flock) on its temporary file
// for as long as the file exists, so that one left by an interrupted fix can
// be told from one in use.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lines/file_descriptor.h"
#include "lines/result.h"

/// Whether `name` has the pattern of the temporary file's name, or of the
/// longer one earlier versions gave it (".NAME.kestavon-lines-XXXXXX").
bool IsTemporaryName(std::string_view name);

/// A temporary file of fix: open for reading and writing, and locked.
struct TemporaryFile {
  FileDescriptor file;
  std::string name;  ///< its name in its directory
};

/// Needs `directory` open and kept open until the file is renamed or
/// removed. Creates a new empty file there, mode 0600, with a name of the
/// pattern, and locks it. Until SwapInTemporaryFile or RemoveTemporaryFile,
/// every signal whose default action ends the tool (SIGINT, SIGTERM,
/// SIGQUIT, SIGPIPE, SIGUSR1, SIGALRM, SIGXCPU, the real-time ones, ...)
/// removes it and then ends the tool as it would have; one that the tool
/// was started with ignored stays ignored. Fails with the cause.
Result<TemporaryFile> CreateTemporaryFile(int directory);

/// Removes the temporary file that CreateTemporaryFile made and no rename
/// or removal has ended, if any; safe in a signal handler, as it calls
/// unlinkat alone, on a name kept ready.
void RemovePendingTemporaryFile();

/// How SwapInTemporaryFile left the names.
enum class Swap {
  kExchanged,  ///< the repaired file has the name; the old file, unchanged, is gone
  kPutBack,    ///< the old file changed: it has its name again, `temporary` its own
  kRenamed,    ///< the file system cannot exchange names: renamed over, old unlooked at
};

/// Puts `temporary` in the place of `name` in `directory`, in one step: it
/// exchanges the two names and, when `unchanged()` says that the old file,
/// now under the temporary name, was not written to meanwhile, removes it;
/// else exchanges them back. No signal ends the tool in between. Where the
/// file system cannot exchange names, renames `temporary` over `name`.
/// Fails with the cause: then the temporary file is gone, or, when the old
/// file cannot be put back, holds the old file, as the cause says.
Result<Swap> SwapInTemporaryFile(int directory, const TemporaryFile& temporary,
                                 const std::string& name, const std::function<bool()>& unchanged);

/// Copies the bytes of the open file `from` into a new file beside `name`
/// in `directory`, mode 0600, named NAME.kept-XXXXXX (kept-XXXXXX when that
/// is too long), and flushes it to disk. Gives its name. Fails with the
/// cause, and then no such file is left.
Result<std::string> KeepBeside(int directory, const std::string& name, int from);

/// Removes `temporary` from `directory`.
void RemoveTemporaryFile(int directory, const TemporaryFile& temporary);

/// The names of the temporary files in `directory` that `owner` owns and
/// no running fix holds, left by a fix that was ended; with `remove`,
/// removes them too. Another user's file of the pattern is no fix's to
/// remove: any user may make one where it may write.
std::vector<std::string> StaleTemporaryFiles(int directory, uid_t owner, bool remove);

/// The paths of the stale temporary files of `owner` beside the file at
/// `path`, in the directory that really holds it; none when that cannot be
/// told.
std::vector<std::string> StaleTemporaryFilesBeside(const std::string& path, uid_t owner);
