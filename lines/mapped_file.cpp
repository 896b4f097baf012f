#include "lines/mapped_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "lines/file_descriptor.h"
#include "lines/temporary_file.h"

namespace {

// One mapping that the SIGBUS handler may mend: [begin, end), and whether a
// page of it failed. The handler can reach no object, so it reads these.
struct FaultSlot {
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> end{0};
  std::atomic<bool> faulted{false};
};
constexpr int kFaultSlots = 8;
FaultSlot g_fault_slots[kFaultSlots];  // the mappings the handler knows, as it runs at any time
uintptr_t g_page_size = 0;             // taken before the handler is installed

// A page of a known mapping that cannot be read becomes a page of zeros,
// counted in its slot; any other fault (or a SIGBUS sent) removes fix's
// temporary file and ends the tool as SIGBUS always did.
void OnBusError(int, siginfo_t* info, void*) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
  // A SIGBUS sent by a process (si_code 0 or less) tells no address.
  for (FaultSlot& slot : g_fault_slots) {
    if (info->si_code <= 0 || at < slot.begin.load() || at >= slot.end.load()) continue;
    void* page = reinterpret_cast<void*>(at & ~(g_page_size - 1));
    if (mmap(page, g_page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
        MAP_FAILED) {
      slot.faulted.store(true);
      return;
    }
  }
  RemovePendingTemporaryFile();
  // A fault's instruction runs again and faults for good; a sent signal is
  // sent again, delivered once the handler returns.
  signal(SIGBUS, SIG_DFL);
  raise(SIGBUS);
}

void CatchBusErrors() {
  static const bool installed = [] {
    g_page_size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    struct sigaction action = {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGBUS, &action, nullptr) == 0;
  }();
  (void)installed;
}

// A free slot for [data, data + size), or -1.
int TakeSlot(const char* data, size_t size) {
  for (int i = 0; i < kFaultSlots; ++i) {
    FaultSlot& slot = g_fault_slots[i];
    if (slot.end.load() != 0) continue;
    slot.faulted.store(false);
    slot.begin.store(reinterpret_cast<uintptr_t>(data));  // the range is empty until its end
    slot.end.store(reinterpret_cast<uintptr_t>(data) + size);
    return i;
  }
  return -1;
}

}  // namespace

MappedFile::~MappedFile() {
  if (slot_ >= 0) {
    g_fault_slots[slot_].end.store(0);
    g_fault_slots[slot_].begin.store(0);
  }
  if (data_ != nullptr) munmap(const_cast<char*>(data_), size_);
}

Result<void> MappedFile::Open(const std::string& path) {
  // O_NONBLOCK: a FIFO opens at once, and is then refused as not regular.
  const FileDescriptor fd(open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return Failed(std::strerror(errno));
  return Map(fd.get());
}

Result<void> MappedFile::Map(int fd) {
  if (fstat(fd, &status_) != 0) return Failed(std::strerror(errno));
  if (!S_ISREG(status_.st_mode))
    return Failed("not a regular file (" + FileKind(status_.st_mode) + ")");
  if (status_.st_size == 0) return {};
  CatchBusErrors();
  const size_t size = static_cast<size_t>(status_.st_size);
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) return Failed(std::strerror(errno));
  data_ = static_cast<const char*>(mapped);
  size_ = size;
  slot_ = TakeSlot(data_, size_);
  if (slot_ < 0) return Failed("too many files mapped at once");
  madvise(mapped, size_, MADV_SEQUENTIAL);
  return {};
}

bool MappedFile::faulted() const {
  return slot_ >= 0 && g_fault_slots[slot_].faulted.load();
}

std::string FileKind(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "a special file";
}
