// The temporary file that fix writes beside a file before it renames it
// over the file: ".kl-" and six letters or digits, short enough to fit
// beside any name. A running fix holds a lock (flock) on its temporary file
// for as long as the file exists, so that one left by an interrupted fix can
// be told from one in use.
#pragma once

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
/// pattern, and locks it. Until RenameTemporaryFile or RemoveTemporaryFile,
/// every signal whose default action ends the tool (SIGINT, SIGTERM,
/// SIGQUIT, SIGPIPE, SIGUSR1, SIGALRM, SIGXCPU, the real-time ones, ...)
/// removes it and then ends the tool as it would have; one that the tool
/// was started with ignored stays ignored. Fails with the cause.
Result<TemporaryFile> CreateTemporaryFile(int directory);

/// Removes the temporary file that CreateTemporaryFile made and no rename
/// or removal has ended, if any; safe in a signal handler, as it calls
/// unlinkat alone, on a name kept ready.
void RemovePendingTemporaryFile();

/// Renames `temporary` over `name` in `directory`, in one step. Fails with
/// the cause, and then the temporary file is still there.
Result<void> RenameTemporaryFile(int directory, const TemporaryFile& temporary,
                                 const std::string& name);

/// Removes `temporary` from `directory`.
void RemoveTemporaryFile(int directory, const TemporaryFile& temporary);

/// The names of the temporary files in `directory` that no running fix
/// holds, left by a fix that was ended; with `remove`, removes them too.
std::vector<std::string> StaleTemporaryFiles(int directory, bool remove);

/// The paths of the stale temporary files beside the file at `path`, in
/// the directory that really holds it; none when that cannot be told.
std::vector<std::string> StaleTemporaryFilesBeside(const std::string& path);
