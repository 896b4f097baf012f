// A run of the program's code that comes back to its caller when the code
// ends the program, rather than ending the process: what the tests, the
// tool and any way of running the page more than once in a process take.
#pragma once

#include <stdint.h>

#include "system/system.h"

/// How a contained run ended.
struct ContainedEnd {
  bool ended;      ///< the code ended the program, rather than returning
  int32_t status;  ///< the status it ended with; 0 when it returned
};

/// Needs a `layer` whose `Exit` calls `EndContainedRun`, and a `body` that
/// holds no object with a destructor while it runs the program's code (an
/// end of the program jumps past it). Runs `body(context)` with `System`
/// pointing at `layer` and no code pending. Leaves `System` and the pending
/// code as they were before; a run may be contained in another.
ContainedEnd RunContainedCall(const SystemLayer* layer, void (*body)(void*), void* context);

/// `RunContainedCall` of any callable `body`.
template <typename Body>
ContainedEnd RunContained(const SystemLayer* layer, Body& body) {
  void* context = const_cast<void*>(static_cast<const void*>(&body));
  return RunContainedCall(
      layer, [](void* called) { (*static_cast<Body*>(called))(); }, context);
}

/// Ends the innermost contained run with `status`: its `RunContained`
/// returns. Outside any run, ends the process through the platform's own
/// layer. Does not return.
[[noreturn]] void EndContainedRun(int32_t status);
