/*
 * Replaces the global System layer with one that keeps files, standard handles, clock and exit
 * status in memory. Constructing a FakeSystem installs kFakeLayer, whose functions forward to the
 * object in `current`, and destroying it puts the earlier layer back. Open, Read, ReadAt, Seek,
 * Close and Write first add a log entry, then may return an error planned with Fail, and otherwise
 * work on files_, handles_ and the standard streams.
 */
#include "tests/support/fake_system.h"

#include <cerrno>
#include <cstring>

#include "runtime/contained_run.h"

namespace {

// The layer's lambdas capture nothing, so they reach the object through this pointer; it is null
// once a FakeSystem has been destroyed.
FakeSystem* current = nullptr;

const SystemLayer kFakeLayer = {
    .path_separators = "/",
    .Open = [](const char* path, uint32_t length, OpenMode mode,
               int32_t* handle) { return current->Open(std::string(path, length), mode, handle); },
    .OpenAndRead =
        [](const char* path, uint32_t length, int32_t* handle, void* buffer, uint32_t count,
           uint32_t* got, int32_t* read_code) {
          const int32_t code =
              current->Open(std::string(path, length), OpenMode::kReadOnly, handle);
          // A failed open leaves *read_code unset and logs no read. A failed read still returns 0
          // from here, with its error in *read_code and the handle open.
          if (code == 0) *read_code = current->Read(*handle, buffer, count, got);
          return code;
        },
    .Read = [](int32_t handle, void* buffer, uint32_t count,
               uint32_t* got) { return current->Read(handle, buffer, count, got); },
    .ReadAt = [](int32_t handle, int64_t position, void* buffer, uint32_t count,
                 uint32_t* got) { return current->ReadAt(handle, position, buffer, count, got); },
    .Seek = [](int32_t handle, int64_t distance, SeekFrom from,
               int64_t* position) { return current->Seek(handle, distance, from, position); },
    .Close = [](int32_t handle) { return current->Close(handle); },
    .Write = [](int32_t handle, const void* bytes,
                uint32_t count) { return current->Write(handle, bytes, count); },
    .ExecutablePath = [](char* buffer, uint32_t capacity) -> uint32_t {
      current->log.push_back("executable path");
      const std::string& path = current->executable_path;
      // The terminating zero needs room too: a path of 10 characters fits a capacity of 11 but
      // gives 0 for 10.
      if (path.empty() || path.size() + 1 > capacity) return 0;
      std::memcpy(buffer, path.c_str(), path.size() + 1);
      return static_cast<uint32_t>(path.size());
    },
    .MillisecondCount =
        [] {
          current->log.push_back("clock");
          return current->milliseconds;
        },
    .ThreadId = [] { return current->thread_id; },
    .CodeLocation =
        [](uintptr_t address) {
          // Keeps the low 32 bits of the address; when these are all zero the location becomes
          // 0xFFFFFFFF, so 0 is not returned.
          const uint32_t location = static_cast<uint32_t>(address);
          return location != 0 ? location : 0xFFFFFFFFu;
        },
    .WatchFaults = [](FaultHandler handler) { current->fault_handler = handler; },
    .Exit =
        [](int32_t status) {
          // Status and log entry are stored before EndContainedRun takes over, so the test can
          // read both afterwards.
          current->exit_status = status;
          current->log.push_back("exit " + std::to_string(status));
          EndContainedRun(status);
        },
};

}  // namespace

// previous_ takes the old System before the body replaces it; the destructor depends on that
// order.
FakeSystem::FakeSystem() : previous_(System) {
  current = this;
  System = &kFakeLayer;
}

FakeSystem::~FakeSystem() {
  System = previous_;
  current = nullptr;
}

void FakeSystem::AddFile(const std::string& path, const std::string& bytes, bool read_only) {
  // Replaces whatever stood at the path. Open handles hold the path and not the bytes, so they
  // read the new content from then on.
  files_[path] = File{bytes, read_only, false};
}

void FakeSystem::AddDirectory(const std::string& path) {
  files_[path] = File{"", false, true};
}

void FakeSystem::SetStandardInput(const std::string& bytes, bool seekable) {
  stdin_ = File{bytes, false, false};
  stdin_seekable_ = seekable;
}

std::string FakeSystem::FileBytes(const std::string& path) const {
  return files_.at(path).bytes;
}

void FakeSystem::Fail(FakeOp op, const std::string& target, int32_t code, int nth) {
  // An nth of 0 fails each matching call; otherwise just the nth match fails, counted from 1 after
  // this call.
  failures_.push_back(Failure{op, target, code, nth});
}

void FakeSystem::LimitReads(const std::string& target, uint32_t most) {
  // At least one byte, because a read that yields 0 bytes would look like the end of the file.
  read_limits_[target] = most < 1 ? 1 : most;
}

size_t FakeSystem::Count(const std::string& prefix) const {
  size_t n = 0;
  // rfind with position 0 can match at the start alone, so this counts the entries that begin with
  // `prefix`.
  for (const std::string& entry : log) n += entry.rfind(prefix, 0) == 0;
  return n;
}

int32_t FakeSystem::Injected(FakeOp op, const std::string& target) {
  int32_t code = 0;
  for (Failure& failure : failures_) {
    if (failure.op != op || failure.target != target) continue;
    // Counted even when an earlier entry has already given the code. With failures planned for the
    // 1st and 2nd read of one file, both count the first read, so the second entry fires on the
    // second read. When several fire at once, the one planned first wins.
    ++failure.seen;
    if (code == 0 && (failure.nth == 0 || failure.nth == failure.seen)) code = failure.code;
  }
  return code;
}

std::string FakeSystem::Target(int32_t handle) const {
  switch (handle) {
    case kStdInput:
      return "stdin";
    case kStdOutput:
      return "stdout";
    case kStdError:
      return "stderr";
  }
  auto it = handles_.find(handle);
  return it == handles_.end() ? "" : it->second.path;
}

int32_t FakeSystem::Open(const std::string& path, OpenMode mode, int32_t* handle) {
  log.push_back("open " + path + (mode == OpenMode::kReadOnly ? " r" : " rw"));
  // Comes before the lookup, so an error can be planned for a path that was not added.
  if (int32_t code = Injected(FakeOp::kOpen, path)) return code;
  if (path.find('\0') != std::string::npos) return ENOENT;  // no file's name
  auto it = files_.find(path);
  if (it == files_.end()) return ENOENT;
  if (it->second.directory) return EISDIR;
  if (mode == OpenMode::kReadWrite && it->second.read_only) return EACCES;
  *handle = next_handle_++;
  // Handle numbers only go up, so a closed handle is not handed out again and its later use gives
  // EBADF.
  handles_[*handle] = Handle{path, 0};
  return 0;
}

int32_t FakeSystem::Read(int32_t handle, void* buffer, uint32_t count, uint32_t* got) {
  log.push_back("read " + Target(handle) + " " + std::to_string(count));
  return Transfer(handle, nullptr, buffer, count, got);
}

int32_t FakeSystem::ReadAt(int32_t handle, int64_t position, void* buffer, uint32_t count,
                           uint32_t* got) {
  log.push_back("read " + Target(handle) + " " + std::to_string(count) + " at " +
                std::to_string(position));
  // Standard input that cannot seek refuses a read at a position, as a pipe does. This returns
  // before Injected, so planned read failures do not count the call.
  if (handle == kStdInput && stdin_ && !stdin_seekable_) return ESPIPE;
  // `position` is this call's own copy; Transfer advances that copy and leaves the handle where it
  // was.
  return Transfer(handle, &position, buffer, count, got);
}

int32_t FakeSystem::Transfer(int32_t handle, int64_t* from, void* buffer, uint32_t count,
                             uint32_t* got) {
  // Shared by Read and ReadAt: a null `from` means reading at the handle's own position and moving
  // it.
  const std::string target = Target(handle);
  if (int32_t code = Injected(FakeOp::kRead, target)) return code;
  const std::string* bytes;
  int64_t* position;
  if (handle == kStdInput) {
    if (!stdin_) return EBADF;
    bytes = &stdin_->bytes;
    position = &stdin_position_;
  } else {
    auto it = handles_.find(handle);
    if (it == handles_.end()) return EBADF;
    bytes = &files_.at(it->second.path).bytes;
    position = &it->second.position;
  }
  if (from != nullptr) position = from;  // the handle's own position stays
  auto limit = read_limits_.find(target);
  if (limit != read_limits_.end() && count > limit->second) count = limit->second;
  const int64_t size = static_cast<int64_t>(bytes->size());
  // With 10 bytes and position 7, a count of 8 gives 3. At or past the end it gives 0 bytes and
  // still succeeds, which is how end of file is told.
  const int64_t n = *position >= size ? 0 : std::min<int64_t>(count, size - *position);
  if (n > 0) std::memcpy(buffer, bytes->data() + *position, static_cast<size_t>(n));
  *position += n;
  *got = static_cast<uint32_t>(n);
  return 0;
}

int32_t FakeSystem::Seek(int32_t handle, int64_t distance, SeekFrom from, int64_t* position) {
  const std::string target = Target(handle);
  const char* origin = from == SeekFrom::kStart ? "start"
                       : from == SeekFrom::kEnd ? "end"
                                                : "current";
  log.push_back("seek " + target + " " + std::to_string(distance) + " " + origin);
  if (int32_t code = Injected(FakeOp::kSeek, target)) return code;
  int64_t* at;
  int64_t size;
  if (handle == kStdInput) {
    if (!stdin_) return EBADF;
    if (!stdin_seekable_) return ESPIPE;
    at = &stdin_position_;
    size = static_cast<int64_t>(stdin_->bytes.size());
  } else {
    auto it = handles_.find(handle);
    if (it == handles_.end()) return EBADF;
    at = &it->second.position;
    size = static_cast<int64_t>(files_.at(it->second.path).bytes.size());
  }
  const int64_t base = from == SeekFrom::kStart ? 0 : from == SeekFrom::kEnd ? size : *at;
  // A target before the start is refused with the position unchanged; one past the end is
  // accepted. From the end of a 10-byte file, a distance of -4 gives 6.
  if (base + distance < 0) return EINVAL;
  *at = base + distance;
  *position = *at;
  return 0;
}

int32_t FakeSystem::Close(int32_t handle) {
  const std::string target = Target(handle);
  log.push_back("close " + target);
  if (handle <= kStdError) return EBADF;  // the program never closes these
  if (handles_.erase(handle) == 0) return EBADF;
  // The handle is already erased, so a planned close error is returned although the handle is
  // gone.
  return Injected(FakeOp::kClose, target);
}

int32_t FakeSystem::Write(int32_t handle, const void* bytes, uint32_t count) {
  const std::string target = Target(handle);
  log.push_back("write " + target + " " + std::to_string(count));
  // Recorded before a planned failure can return, so output_writes also holds the sizes of failed
  // writes, whose bytes are not kept.
  if (handle == kStdOutput) output_writes.push_back(count);
  if (int32_t code = Injected(FakeOp::kWrite, target)) return code;
  const char* text = static_cast<const char*>(bytes);
  if (handle == kStdOutput) {
    standard_output.append(text, count);
  } else if (handle == kStdError) {
    standard_error.append(text, count);
  } else {
    return EBADF;  // files are never written
  }
  return 0;
}
