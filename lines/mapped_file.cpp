#include "lines/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

MappedFile::~MappedFile() {
  if (data_ != nullptr) munmap(const_cast<char*>(data_), size_);
}

Result<void> MappedFile::Open(const std::string& path) {
  // O_NONBLOCK: a FIFO opens at once, and is then refused as not regular.
  const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Failed(std::strerror(errno));
  std::string failure;
  if (fstat(fd, &status_) != 0) {
    failure = std::strerror(errno);
  } else if (!S_ISREG(status_.st_mode)) {
    failure = "not a regular file (" + FileKind(status_.st_mode) + ")";
  } else if (status_.st_size > 0) {
    size_ = static_cast<size_t>(status_.st_size);
    void* mapped = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) {
      failure = std::strerror(errno);
      size_ = 0;
    } else {
      data_ = static_cast<const char*>(mapped);
      madvise(mapped, size_, MADV_SEQUENTIAL);
    }
  }
  close(fd);
  if (!failure.empty()) return Failed(failure);
  return {};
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
