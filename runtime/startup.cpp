/*
 * Registers the fault handler before output starts, so that later faults become stops.
 */
#include "runtime/startup.h"

#include "runtime/exception_handler.h"
#include "runtime/io_status.h"
#include "runtime/standard_files.h"
#include "system/system.h"

void StartProgram() {
  PendingIoError = 0;
  System->WatchFaults(ExceptionToRunError);
  StartStandardFiles();
}
