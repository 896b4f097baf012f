#include "lines/replace_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "lines/access_copy.h"
#include "lines/file_directory.h"
#include "lines/mapped_file.h"
#include "lines/path_walk.h"
#include "lines/temporary_file.h"
#include "lines/test_pause.h"
#include "lines/write_all.h"

namespace {

constexpr size_t kBlock = 1 << 20;

// Collects bytes into blocks and writes each whole; keeps the first error.
class BlockWriter {
 public:
  explicit BlockWriter(int fd) : fd_(fd) { buffer_.reserve(kBlock); }
  void Add(std::string_view bytes) {
    if (error_ != 0) return;
    if (buffer_.size() + bytes.size() > kBlock) Flush();
    if (bytes.size() >= kBlock)
      Write(bytes);
    else
      buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  }
  void Flush() {
    Write({buffer_.data(), buffer_.size()});
    buffer_.clear();
  }
  int error() const { return error_; }

 private:
  void Write(std::string_view bytes) {
    if (error_ == 0) error_ = WriteAll(fd_, bytes);
  }
  int fd_;
  int error_ = 0;
  std::vector<char> buffer_;
};

std::string Cause(const char* step, int error) {
  return std::string(step) + " (" + std::strerror(error) + ")";
}

Failure NothingReplaced(const std::string& cause) {
  return Failed(cause + "; nothing replaced");
}

// A failure that a new run may not meet.
Failure Changed(const std::string& cause) {
  return Failed(cause + "; nothing replaced; run fix again");
}

// Whether the path of `target`, walked again, still leads to its directory
// and its file: the rename acts on the file that the path names.
Result<void> PathStillNames(const FileToReplace& target) {
  const Walk walk = WalkPath(target.path, geteuid());
  if (walk.placed) return Failed(PlacedLinkMessage(*walk.placed, geteuid()));
  struct stat directory, now;
  if (walk.error != 0 || fstat(walk.reached.directory.get(), &directory) != 0 ||
      fstat(target.place.directory.get(), &now) != 0 || !SameFile(directory, now) ||
      walk.reached.name != target.place.name ||
      !NamesFile(walk.reached.directory.get(), walk.reached.name, target.status))
    return Failed("its path now leads elsewhere (a directory on it was moved or replaced)");
  return {};
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether no byte was written to the file of `target` since it was opened:
// its size and the time of its last write are as they were.
bool Unwritten(const FileToReplace& target) {
  struct stat now;
  return fstat(target.file.get(), &now) == 0 && now.st_size == target.status.st_size &&
         SameTime(now.st_mtim, target.status.st_mtim);
}

// Whether the file and its names are still as `target` opened them.
Result<void> StillAsOpened(const FileToReplace& target) {
  const std::string changed = "changed while repairing";
  if (!Unwritten(target)) return Failed(changed);
  PauseForTest("names");
  if (!NamesFile(target.place.directory.get(), target.place.name, target.status))
    return Failed("its name in " + target.place.directory_path +
                  " was moved or replaced while repairing");
  if (Result<void> named = PathStillNames(target); !named) return named;
  // The time of its last status change: the owner, mode, links and
  // attributes that the new file was given as they were read. A write
  // since the first look moves it too, and is said as the change it is.
  struct stat now;
  if (fstat(target.file.get(), &now) != 0 || !SameTime(now.st_ctim, target.status.st_ctim))
    return Failed(Unwritten(target) ? "its owner, mode, links or attributes changed while repairing"
                                    : changed);
  return {};
}

// The steps between making the temporary file and renaming it.
Result<void> FillTemporaryFile(const FileToReplace& target, const TemporaryFile& temporary,
                               const std::function<Result<void>(const ByteSink&)>& write) {
  // While it is empty: some flags (no copy on write) take only then.
  if (Result<void> flags = CopyInodeFlags(target.file.get(), target.status, temporary.file.get());
      !flags)
    return NothingReplaced(flags.cause());
  BlockWriter writer(temporary.file.get());
  const Result<void> read = write([&](std::string_view bytes) { writer.Add(bytes); });
  writer.Flush();
  if (writer.error() != 0)
    return NothingReplaced(Cause("writing the repaired file", writer.error()));
  if (!read) return Changed(read.cause());
  if (Result<void> kept = CopyAccess(target.file.get(), target.status, temporary.file.get()); !kept)
    return NothingReplaced(kept.cause());
  if (fsync(temporary.file.get()) != 0)
    return NothingReplaced(Cause("flushing the repaired file to disk", errno));
  PauseForTest("replace");
  if (Result<void> still = StillAsOpened(target); !still) return Changed(still.cause());
  return {};
}

// How long the last look at an old file waits for those who hold it open
// for writing to let it go: the program holds the lines file for well
// under a millisecond a request.
constexpr int kWriterWaitMilliseconds = 100;

// Waits, for at most kWriterWaitMilliseconds, until no other process holds
// the file open as `fd` (read-only) for writing, as the kernel tells by
// granting a read lease, which is let go at once. Gives whether that came;
// false too where the kernel cannot tell (a file system without leases, a
// caller who may not take one).
bool WritersGone(int fd) {
  // A lease broken meanwhile sends SIGWINCH, which ends nothing, not SIGIO.
  fcntl(fd, F_SETSIG, SIGWINCH);
  for (int waited = 0; waited < kWriterWaitMilliseconds; ++waited) {
    if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
      fcntl(fd, F_SETLEASE, F_UNLCK);
      return true;
    }
    if (errno != EAGAIN) return false;
    const struct timespec millisecond = {0, 1000000};
    nanosleep(&millisecond, nullptr);
  }
  return false;
}

// The path of `name` beside the file of `target`, for a message.
std::string Beside(const FileToReplace& target, const std::string& name) {
  return (target.place.directory_path == "/" ? "" : target.place.directory_path) + "/" + name;
}

// A descriptor that only reads the repaired file `temporary`, at its name
// in `directory`, in place of its own, which writes: the kernel grants a
// read lease only to a reader that holds no writer of the file. Its lock
// goes with its own descriptor, as the file is removed next. None, and its
// own kept, where the file cannot be opened so.
FileDescriptor ReaderInstead(int directory, TemporaryFile& temporary, const struct stat& repaired) {
  FileDescriptor reader(openat(directory, temporary.name.c_str(),
                               O_RDONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  struct stat opened;
  if (!reader || fstat(reader.get(), &opened) != 0 || !SameFile(opened, repaired))
    return FileDescriptor();
  temporary.file = FileDescriptor();
  return reader;
}

// Puts the repaired file `temporary` in the place of the file of `target`.
// Bytes written to the old file after its last check, by a writer that
// opened it before the rename, would go with its inode: then the old file
// is put back, or (where the names cannot be exchanged) kept in a file
// beside it, and the failure says so. So that a writer who opened it just
// before the rename has written, the last look waits a moment for those
// who hold it open for writing to let it go, and so does the last look at
// the repaired file once the old one is back. One who holds it longer is
// no sign of a write: the program itself opens the lines file to read and
// write on every request, and writes nothing to it.
Result<void> PutInPlace(const FileToReplace& target, TemporaryFile& temporary) {
  const int directory = target.place.directory.get();
  struct stat repaired;
  if (fstat(temporary.file.get(), &repaired) != 0) {
    RemoveTemporaryFile(directory, temporary);
    return NothingReplaced(Cause("the repaired file cannot be looked at", errno));
  }
  const auto untouched = [&] {
    WritersGone(target.file.get());
    return Unwritten(target);
  };
  const Result<Swap> swap = SwapInTemporaryFile(directory, temporary, target.place.name, untouched);
  if (!swap) return Failed(swap.cause());
  if (*swap == Swap::kExchanged || (*swap == Swap::kRenamed && untouched())) return {};
  const std::string written = "it was written to while it was being replaced";
  if (*swap == Swap::kRenamed) {
    const Result<std::string> kept = KeepBeside(directory, target.place.name, target.file.get());
    if (!kept)
      return Failed("replaced, but " + written + ", whose bytes are lost: " + kept.cause());
    return Failed("replaced, but " + written + ": the old file as it now is is kept as " +
                  Beside(target, *kept) + "; add what it has more and run fix again");
  }
  // Put back. A writer that opened the file by its name while the names
  // were exchanged wrote to the repaired file, or holds it to write yet.
  std::string cause = written +
                      ": the old file, with all that was written to it, is back in its "
                      "place";
  const FileDescriptor reader = ReaderInstead(directory, temporary, repaired);
  const int repaired_file = reader ? reader.get() : temporary.file.get();
  if (reader) WritersGone(repaired_file);
  struct stat now;
  if (fstat(repaired_file, &now) != 0 || now.st_size != repaired.st_size ||
      !SameTime(now.st_mtim, repaired.st_mtim)) {
    const Result<std::string> kept = KeepBeside(directory, target.place.name, repaired_file);
    cause += kept ? "; what was written to the repaired file meanwhile is kept in " +
                        Beside(target, *kept)
                  : "; what was written to the repaired file meanwhile is lost: " + kept.cause();
  }
  RemoveTemporaryFile(directory, temporary);
  return Changed(cause);
}

}  // namespace

Result<FileToReplace> OpenToReplace(const std::string& path) {
  Walk walk = WalkPath(path, geteuid());
  if (walk.placed) return Failed(PlacedLinkMessage(*walk.placed, geteuid()) + "; not followed");
  if (walk.error != 0) return Failed(std::strerror(walk.error));
  FileToReplace target;
  target.path = path;
  // O_NONBLOCK: a FIFO opens at once, and is then refused as not regular.
  // O_NOFOLLOW: the walk found no link here; one there now came since.
  target.file = FileDescriptor(openat(walk.reached.directory.get(), walk.reached.name.c_str(),
                                      O_RDONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!target.file)
    return Failed(errno == ELOOP ? "its name became a symbolic link while it was opened"
                                 : std::strerror(errno));
  if (fstat(target.file.get(), &target.status) != 0) return Failed(std::strerror(errno));
  if (!S_ISREG(target.status.st_mode))
    return Failed("not a regular file (" + FileKind(target.status.st_mode) + ")");
  target.place.directory_path = walk.reached.directory_path;
  target.place.name = walk.reached.name;
  target.place.directory = FileDescriptor(
      openat(walk.reached.directory.get(), ".", O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC));
  if (!target.place.directory)
    return Failed("its directory " + target.place.directory_path + " cannot be opened (" +
                  std::strerror(errno) + ")");
  return target;
}

Result<void> NoHoles(const FileToReplace& target) {
  const off_t size = target.status.st_size;
  const off_t hole = size == 0 ? 0 : lseek(target.file.get(), 0, SEEK_HOLE);
  // A file system that cannot tell says EINVAL, or puts the one hole at the end.
  if (hole < 0 || hole >= size) return {};
  return Failed("has holes (a sparse file of " + std::to_string(size) + " bytes, " +
                std::to_string(static_cast<uint64_t>(target.status.st_blocks) * 512) +
                " on disk): they read as NUL bytes, which no line shows, and a repaired copy "
                "would write them all out");
}

Result<void> RoomFor(const FileToReplace& target, uint64_t size) {
  struct statvfs room;
  if (fstatvfs(target.place.directory.get(), &room) != 0 || room.f_frsize == 0) return {};
  const uint64_t blocks = size / room.f_frsize + (size % room.f_frsize != 0);
  if (blocks <= room.f_bavail) return {};
  return Failed("the repaired file, of " + std::to_string(size) + " bytes, does not fit in the " +
                std::to_string(room.f_bavail * room.f_frsize) +
                " bytes that its file system has free beyond the reserve it keeps for root");
}

Result<FileDescriptor> ReplaceFile(const FileToReplace& target,
                                   const std::function<Result<void>(const ByteSink&)>& write) {
  const int directory = target.place.directory.get();
  Result<TemporaryFile> temporary = CreateTemporaryFile(directory);
  if (!temporary) return NothingReplaced(temporary.cause());
  Result<void> done = {};
  try {
    done = FillTemporaryFile(target, *temporary, write);
  } catch (const std::bad_alloc&) {
    done = NothingReplaced("out of memory while writing the repaired file");
  }
  if (!done) {
    RemoveTemporaryFile(directory, *temporary);
    return Failed(done.cause());
  }
  PauseForTest("rename");
  if (Result<void> placed = PutInPlace(target, *temporary); !placed) return Failed(placed.cause());
  return std::move(temporary->file);
}

Result<void> FlushDirectory(const FileToReplace& target) {
  // A file system that cannot flush a directory says EINVAL: it has no
  // such step to fail.
  if (fsync(target.place.directory.get()) != 0 && errno != EINVAL)
    return Failed(Cause("its directory could not be flushed to disk", errno));
  return {};
}
