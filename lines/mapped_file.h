// A file's bytes, mapped into memory for one pass. A page that cannot be
// read while mapped (the file shrank under the tool, or the disk failed)
// reads as zeros and is counted, rather than ending the tool with SIGBUS.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "lines/result.h"

/// The bytes of a regular file, mapped read-only while it lives.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  /// Opens and maps the file at `path`. Fails with the cause, e.g. "No
  /// such file or directory" or "not a regular file (a directory)"; leaves
  /// its status in `status()` whenever it could take it.
  Result<void> Open(const std::string& path);

  /// Maps the open file `fd`, which stays the caller's, as Open does.
  Result<void> Map(int fd);

  std::string_view bytes() const { return {data_, size_}; }
  const struct stat& status() const { return status_; }
  /// Whether a page of bytes() could not be read from the file so far, and
  /// read as zeros: the file changed or failed under the tool.
  bool faulted() const;

 private:
  const char* data_ = nullptr;
  size_t size_ = 0;
  struct stat status_ = {};
  int slot_ = -1;  // this mapping's place in the table of the fault handler
};

/// The kind of a file that is not regular, e.g. "a directory".
std::string FileKind(mode_t mode);
