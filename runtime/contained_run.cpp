#include "runtime/contained_run.h"

#include <setjmp.h>

#include "runtime/io_status.h"
#include "system_platform.h"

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
  if (KESTAVON_SET_JUMP(run.back) == 0)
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
