#include "runtime/io_status.h"

#include "runtime/program_end.h"
#include "system/system.h"

int32_t PendingIoError;

void StopOnPendingIoError(const char* file, uint32_t line) {
  // The call never returns, so what follows it may belong to another line or
  // another function: one byte back lies inside the call itself, on the
  // check's own line.
  const uintptr_t call = KESTAVON_RETURN_ADDRESS() - 1;
  RunErrorStop({PendingIoError, System->CodeLocation(call), 0, {file, line}});
}
