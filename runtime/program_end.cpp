#include "runtime/program_end.h"

#include "runtime/io_status.h"
#include "runtime/short_string.h"
#include "system/system.h"

void (*EndProcedure)();

namespace {

// Each procedure is taken out before it runs, so a stop inside it does not
// run it again.
void RunEndProcedures() {
  while (EndProcedure != nullptr) {
    void (*procedure)() = EndProcedure;
    EndProcedure = nullptr;
    PendingIoError = 0;
    procedure();
  }
}

[[noreturn]] void Exit(int32_t status) {
  System->Exit(status);
  for (;;) {
  }
}

}  // namespace

void EndProgram(int32_t status) {
  RunEndProcedures();
  Exit(status);
}

void RunErrorStop(const StopFacts& stop) {
  RunEndProcedures();
  ShortString report;
  BuildRunErrorReport(stop, System->ThreadId(), report);
  System->Write(kStdError, report.text, report.length);  // a failure changes nothing now
  Exit(stop.code);
}
