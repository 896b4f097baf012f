#include "runtime/io_status.h"

#include "runtime/program_end.h"
#include "runtime/source_positions.h"
#include "runtime/system.h"

thread_local int32_t PendingIoError;

void StopOnPendingIoError(const char* file, uint32_t line) {
  const uint32_t location =
      System->CodeLocation(reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
  RecordSourcePosition(location, file, line);
  RunErrorStop(PendingIoError, location);
}
