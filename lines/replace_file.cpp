#include "lines/replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "lines/file_path.h"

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
      WriteAll(bytes);
    else
      buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  }
  void Flush() {
    WriteAll({buffer_.data(), buffer_.size()});
    buffer_.clear();
  }
  int error() const { return error_; }

 private:
  void WriteAll(std::string_view bytes) {
    while (error_ == 0 && !bytes.empty()) {
      const ssize_t wrote = write(fd_, bytes.data(), bytes.size());
      if (wrote < 0) {
        if (errno != EINTR) error_ = errno;
        continue;
      }
      bytes.remove_prefix(static_cast<size_t>(wrote));
    }
  }
  int fd_;
  int error_ = 0;
  std::vector<char> buffer_;
};

std::string Cause(const char* step, int error) {
  return std::string(step) + ": " + std::strerror(error);
}

}  // namespace

Result<void> ReplaceFile(const std::string& path, const struct stat& old,
                         const std::function<void(const ByteSink&)>& write) {
  const std::string directory = DirectoryOf(path);
  std::string temporary = directory + "/." + NameOf(path) + ".kestavon-lines-XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return Failed(Cause(("cannot make a temporary file in " + directory).c_str(), errno));
  BlockWriter writer(fd);
  write([&](std::string_view bytes) { writer.Add(bytes); });
  writer.Flush();
  std::string failure;
  if (writer.error() != 0) failure = Cause(("writing " + temporary).c_str(), writer.error());
  if (failure.empty() && fchmod(fd, old.st_mode & 07777) != 0)
    failure = Cause("keeping the mode", errno);
  // The owner and group where permitted: another user's file keeps its
  // group at least when the writer belongs to it.
  if (failure.empty() && fchown(fd, old.st_uid, old.st_gid) != 0) {
    [[maybe_unused]] const int group_kept = fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  }
  if (failure.empty() && fsync(fd) != 0) failure = Cause("flushing to disk", errno);
  if (close(fd) != 0 && failure.empty()) failure = Cause("closing", errno);
  if (failure.empty() && rename(temporary.c_str(), path.c_str()) != 0)
    failure = Cause("renaming over the old file", errno);
  if (!failure.empty()) {
    unlink(temporary.c_str());
    return Failed(failure);
  }
  const int directory_fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory_fd >= 0) {
    fsync(directory_fd);  // the rename itself reaches the disk
    close(directory_fd);
  }
  return {};
}
