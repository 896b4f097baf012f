#include "lines/core_bridge.h"

#include <setjmp.h>

#include <algorithm>
#include <cstring>

#include "runtime/io_status.h"

namespace {

// The layer's services are plain functions without a context: the run
// under way keeps its setting, its outcome and its way back here.
const CoreSetting* setting;
CoreOutcome outcome;
SystemLayer layer;
jmp_buf back;

uint32_t Tick() {
  return setting->tick;
}

uint32_t Executable(char* buffer, uint32_t capacity) {
  const std::string& path = setting->executable;
  if (path.empty()) return setting->base->ExecutablePath(buffer, capacity);
  if (path.size() + 1 > capacity) return 0;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return static_cast<uint32_t>(path.size());
}

int32_t Collect(int32_t handle, const void* bytes, uint32_t count) {
  if (handle != kStdOutput && handle != kStdError)
    return setting->base->Write(handle, bytes, count);
  std::string& to = handle == kStdOutput ? outcome.output : outcome.report;
  to.append(static_cast<const char*>(bytes), count);
  return 0;
}

void ComeBack(int32_t status) {
  outcome.ended = true;
  outcome.status = status;
  longjmp(back, 1);
}

}  // namespace

CoreOutcome RunInCore(const CoreSetting& chosen, const std::function<void()>& body) {
  setting = &chosen;
  outcome = CoreOutcome();
  layer = *chosen.base;
  layer.MillisecondCount = Tick;
  layer.ExecutablePath = Executable;
  layer.Write = Collect;
  layer.Exit = ComeBack;
  // Static: kept across the jump back.
  static const SystemLayer* previous;
  static int32_t previous_pending;
  previous = System;
  previous_pending = PendingIoError;
  System = &layer;
  PendingIoError = 0;
  if (setjmp(back) == 0) body();
  System = previous;
  PendingIoError = previous_pending;
  setting = nullptr;
  return outcome;
}
