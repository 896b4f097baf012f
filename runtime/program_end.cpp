#include "runtime/program_end.h"

#include "runtime/error_report.h"
#include "runtime/io_status.h"
#include "runtime/short_string.h"
#include "runtime/system.h"

int32_t ExitStatus;
uint32_t ErrorLocation;
uint32_t ErrorExceptionCode;
void (*EndProcedure)();

namespace {

[[noreturn]] void EndSequence(int32_t status, uint32_t location) {
  ExitStatus = status;
  ErrorLocation = location;
  // Each procedure is taken out before it runs, so a stop inside it does not
  // run it again.
  while (EndProcedure != nullptr) {
    void (*procedure)() = EndProcedure;
    EndProcedure = nullptr;
    PendingIoError = 0;
    procedure();
  }
  if (ErrorLocation != 0) {
    ShortString report;
    BuildRunErrorReport(report);
    System->Write(kStdError, report.text, report.length);  // a failure changes nothing now
  }
  System->Exit(ExitStatus);
  for (;;) {
  }
}

}  // namespace

void EndProgram(int32_t status) {
  EndSequence(status, 0);
}

void RunErrorStop(int32_t code, uint32_t location) {
  EndSequence(code, location);
}
