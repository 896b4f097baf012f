#include "lines/temporary_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "lines/file_directory.h"

namespace {

constexpr std::string_view kPrefix = ".kl-";
constexpr size_t kLetters = 6;
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The temporary file that a signal ending the tool removes: a handler can
// reach nothing else. An empty name when there is none.
int g_pending_directory = -1;
char g_pending_name[kPrefix.size() + kLetters + 1] = "";

void OnEndingSignal(int signal_number) {
  RemovePendingTemporaryFile();
  signal(signal_number, SIG_DFL);
  raise(signal_number);  // delivered once the handler returns: the tool ends as it would have
}

// Whether the default action of `signal_number` ends the tool, and it can
// be held back: every such signal but SIGKILL.
bool IsEndingSignal(int signal_number) {
  switch (signal_number) {
    case SIGKILL:
    case SIGCHLD:
    case SIGCONT:
    case SIGSTOP:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    case SIGURG:
    case SIGWINCH:
      return false;
    default:
      return true;
  }
}

// The ending signals: the standard ones and the real-time ones that the C
// library leaves to programs.
sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number = 1; signal_number < SIGRTMIN; ++signal_number)
    if (IsEndingSignal(signal_number)) sigaddset(&set, signal_number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
    sigaddset(&set, signal_number);
  return set;
}

// Handles the ending signals, once; a signal the tool was started with
// ignored stays ignored.
void CatchEndingSignals() {
  static const bool caught = [] {
    const sigset_t ending = EndingSignals();
    for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number) {
      // SIGBUS has the mapped file's handler, which removes the file too.
      if (signal_number == SIGBUS || sigismember(&ending, signal_number) != 1) continue;
      struct sigaction old = {};
      if (sigaction(signal_number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
      struct sigaction action = {};
      action.sa_handler = OnEndingSignal;
      action.sa_mask = ending;
      sigaction(signal_number, &action, nullptr);
    }
    return true;
  }();
  (void)caught;
}

// Holds the ending signals back while it lives, so that the pending name
// and the file change together.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
    const sigset_t held = EndingSignals();
    sigprocmask(SIG_BLOCK, &held, &old_);
  }
  ~EndingSignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

void ForgetPending() {
  g_pending_name[0] = '\0';
  g_pending_directory = -1;
}

std::string RandomName() {
  unsigned char random[kLetters] = {};
  size_t got = 0;
  while (got < kLetters) {
    const ssize_t size = getrandom(random + got, kLetters - got, 0);
    if (size > 0) got += static_cast<size_t>(size);
  }
  std::string name(kPrefix);
  for (const unsigned char byte : random) name += kAlphabet[byte % kAlphabet.size()];
  return name;
}

// A new name for a file kept beside `name`: NAME.kept-XXXXXX, or
// kept-XXXXXX where that would be too long.
std::string KeptName(const std::string& name) {
  const std::string letters = RandomName().substr(kPrefix.size());
  return name.size() + 6 + kLetters <= NAME_MAX ? name + ".kept-" + letters : "kept-" + letters;
}

}  // namespace

void RemovePendingTemporaryFile() {
  if (g_pending_name[0] != '\0') unlinkat(g_pending_directory, g_pending_name, 0);
}

bool IsTemporaryName(std::string_view name) {
  const auto random = [](std::string_view letters) {
    return letters.size() == kLetters &&
           letters.find_first_not_of(kAlphabet) == std::string_view::npos;
  };
  if (name.substr(0, kPrefix.size()) == kPrefix) return random(name.substr(kPrefix.size()));
  // Earlier versions named it ".NAME.kestavon-lines-XXXXXX".
  constexpr std::string_view kEarlier = ".kestavon-lines-";
  const size_t at = name.size() - std::min(name.size(), kEarlier.size() + kLetters);
  return name.size() > kEarlier.size() + kLetters + 1 && name[0] == '.' &&
         name.substr(at, kEarlier.size()) == kEarlier && random(name.substr(at + kEarlier.size()));
}

Result<TemporaryFile> CreateTemporaryFile(int directory) {
  CatchEndingSignals();
  TemporaryFile temporary;
  for (int tries = 0; !temporary.file; ++tries) {
    temporary.name = RandomName();
    const EndingSignalsHeld held;
    temporary.file =
        FileDescriptor(openat(directory, temporary.name.c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!temporary.file && (errno != EEXIST || tries == 100))
      return Failed("cannot make a temporary file in its directory (" +
                    std::string(std::strerror(errno)) + ")");
    if (temporary.file) {
      g_pending_directory = directory;
      std::memcpy(g_pending_name, temporary.name.c_str(), temporary.name.size() + 1);
    }
  }
  // Between its making and its lock, another fix may have taken it for a
  // stale one and removed it.
  struct stat status;
  if (flock(temporary.file.get(), LOCK_EX) != 0 || fstat(temporary.file.get(), &status) != 0 ||
      !NamesFile(directory, temporary.name, status)) {
    RemoveTemporaryFile(directory, temporary);
    return Failed("its temporary file " + temporary.name + " was removed under it");
  }
  return temporary;
}

Result<Swap> SwapInTemporaryFile(int directory, const TemporaryFile& temporary,
                                 const std::string& name, const std::function<bool()>& unchanged) {
  const EndingSignalsHeld held;
  const char* temporary_name = temporary.name.c_str();
  if (renameat2(directory, temporary_name, directory, name.c_str(), RENAME_EXCHANGE) != 0) {
    // A file system that cannot exchange two names says EINVAL.
    if (errno != EINVAL || renameat(directory, temporary_name, directory, name.c_str()) != 0) {
      const std::string cause = std::strerror(errno);
      unlinkat(directory, temporary_name, 0);
      ForgetPending();
      return Failed("renaming the repaired file over it: " + cause + "; nothing replaced");
    }
    ForgetPending();
    return Swap::kRenamed;
  }
  // The old file holds the temporary name now, and a signal would remove
  // it: they are held until the names are as they will stay.
  if (unchanged()) {
    unlinkat(directory, temporary_name, 0);
    ForgetPending();
    return Swap::kExchanged;
  }
  if (renameat2(directory, temporary_name, directory, name.c_str(), RENAME_EXCHANGE) != 0) {
    const std::string cause = std::strerror(errno);
    ForgetPending();  // the old file has the temporary name: no signal removes it
    // Out of the temporary files' pattern, so that no later fix takes it
    // for one left behind.
    std::string kept = KeptName(name);
    if (renameat2(directory, temporary_name, directory, kept.c_str(), RENAME_NOREPLACE) != 0)
      kept = temporary.name;
    return Failed("it changed while it was being replaced, and cannot be put back (" + cause +
                  "): the old file, with what was written to it, is " + kept + " beside it");
  }
  return Swap::kPutBack;
}

Result<std::string> KeepBeside(int directory, const std::string& name, int from) {
  std::string kept;
  FileDescriptor file;
  for (int tries = 0; !file; ++tries) {
    kept = KeptName(name);
    file = FileDescriptor(openat(directory, kept.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file && (errno != EEXIST || tries == 100))
      return Failed("cannot make a file to keep them in (" + std::string(std::strerror(errno)) +
                    ")");
  }
  struct stat status;
  if (fstat(from, &status) != 0) return Failed(std::strerror(errno));
  for (off_t at = 0; at < status.st_size;) {
    const ssize_t copied = copy_file_range(from, &at, file.get(), nullptr,
                                           static_cast<size_t>(status.st_size - at), 0);
    if (copied < 0 && errno == EINTR) continue;
    if (copied <= 0) {
      const std::string cause = copied < 0 ? std::strerror(errno) : "it shrank";
      unlinkat(directory, kept.c_str(), 0);
      return Failed("they could not be copied to a file of their own (" + cause + ")");
    }
  }
  if (fsync(file.get()) != 0) {
    const std::string cause = std::strerror(errno);
    unlinkat(directory, kept.c_str(), 0);
    return Failed("they could not be flushed to disk (" + cause + ")");
  }
  return kept;
}

void RemoveTemporaryFile(int directory, const TemporaryFile& temporary) {
  const EndingSignalsHeld held;
  unlinkat(directory, temporary.name.c_str(), 0);
  ForgetPending();
}

std::vector<std::string> StaleTemporaryFiles(int directory, uid_t owner, bool remove) {
  std::vector<std::string> stale;
  const int listed = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* entries = listed < 0 ? nullptr : fdopendir(listed);
  if (entries == nullptr) {
    if (listed >= 0) close(listed);
    return stale;
  }
  while (const dirent* entry = readdir(entries)) {
    const std::string name = entry->d_name;
    if (!IsTemporaryName(name)) continue;
    // Only a regular file is opened: opening a device may act on it.
    struct stat status;
    if (fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode) || status.st_uid != owner)
      continue;
    const FileDescriptor file(
        openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // A running fix holds its lock until the file is renamed or gone.
    struct stat opened;
    if (!file || fstat(file.get(), &opened) != 0 || !SameFile(opened, status) ||
        flock(file.get(), LOCK_EX | LOCK_NB) != 0)
      continue;
    if (remove &&
        (!NamesFile(directory, name, status) || unlinkat(directory, name.c_str(), 0) != 0))
      continue;
    stale.push_back(name);
  }
  closedir(entries);
  return stale;
}

std::vector<std::string> StaleTemporaryFilesBeside(const std::string& path, uid_t owner) {
  std::vector<std::string> paths;
  const FileDescriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat status;
  if (!file || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return paths;
  const Result<FileInDirectory> place = DirectoryHolding(file.get(), status);
  if (!place) return paths;
  const std::string in = place->directory_path == "/" ? "/" : place->directory_path + "/";
  for (const std::string& name : StaleTemporaryFiles(place->directory.get(), owner, false))
    paths.push_back(in + name);
  return paths;
}
