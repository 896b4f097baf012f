#include "runtime/contained_run.h"

#include <setjmp.h>

#include "runtime/io_status.h"

namespace {

// One run under way: where its end jumps back to and what it restores.
struct ContainedRun {
  jmp_buf back;
  volatile int32_t status;
  ContainedRun* outer;
  const SystemLayer* system;
  int32_t pending;
};

// The innermost run under way, or null. Global, since the layer's `Exit`
// that ends it has no argument of ours.
ContainedRun* innermost;

#if defined(_WIN32)
// MinGW's setjmp records its frame, and the jump back then unwinds the
// frames in between as an exception would; the program, built without
// exceptions, has no handlers there. Without a frame the jump only restores
// the registers, as it does elsewhere.
#define SET_JUMP(buffer) _setjmp(buffer, nullptr)
#else
#define SET_JUMP(buffer) setjmp(buffer)
#endif

}  // namespace

ContainedEnd RunContainedCall(const SystemLayer* layer, void (*body)(void*), void* context) {
  ContainedRun run;
  run.status = 0;
  run.outer = innermost;
  run.system = System;
  run.pending = PendingIoError;
  innermost = &run;
  System = layer;
  PendingIoError = 0;
  ContainedEnd end = {false, 0};
  if (SET_JUMP(run.back) == 0)
    body(context);
  else
    end = {true, run.status};
  innermost = run.outer;
  System = run.system;
  PendingIoError = run.pending;
  return end;
}

void EndContainedRun(int32_t status) {
  if (innermost == nullptr) {
    kPlatformSystem.Exit(status);
    for (;;) {
    }
  }
  innermost->status = status;
  longjmp(innermost->back, 1);
}
