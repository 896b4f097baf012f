#include "fastcgi/service_confinement.h"

#include "runtime/error_report.h"
#include "runtime/run_errors.h"
#include "runtime/short_string.h"

namespace {

// The layer the process was confined through. Global, since the handler of
// a refused call takes no argument of ours.
const SystemLayer* confined_by;

// The source a report of a refused call names, with the call's number as
// its line.
const char kRefusedCallSource[] = "system call";

// Reports the call on the platform's own standard error, whatever request
// runs, and ends the process: nothing more of it can be trusted.
[[noreturn]] void OnRefusedCall(uint32_t call, uintptr_t address) {
  const StopFacts stop = {kRunErrorUnknownFault,
                          confined_by->CodeLocation(address),
                          kFaultRefusedSystemCall,
                          {kRefusedCallSource, call}};
  ShortString report;
  BuildRunErrorReport(stop, confined_by->ThreadId(), report);
  confined_by->Write(kStdError, report.text, report.length);
  confined_by->Exit(kRunErrorUnknownFault);
  for (;;) {
  }
}

}  // namespace

namespace {

// Confines the process through `confine`, one of `platform`'s operations
// (null where it has none); says so once when nothing confines it.
void ConfineBy(const SystemLayer* platform,
               int32_t (*confine)(RefusedCallHandler refused, bool* turned_off)) {
  confined_by = platform;
  bool turned_off = false;
  const int32_t code = confine == nullptr ? -1 : confine(OnRefusedCall, &turned_off);
  if (code == 0 && !turned_off) return;
  ShortString notice;
  if (turned_off) {
    Assign(notice, "kestavon: serving unconfined, as KESTAVON_NO_SANDBOX=1 asks.\r\n");
  } else {
    Assign(notice, "kestavon: serving unconfined: the system refused the system-call filter (");
    AppendDecimal(notice, code);
    Append(notice, ").\r\n");
  }
  platform->Write(kStdError, notice.text, notice.length);  // a failure changes nothing
}

}  // namespace

void ConfineService(const SystemLayer* platform) {
  ConfineBy(platform, platform->Confine);
}

void ConfineSupervisor(const SystemLayer* platform) {
  ConfineBy(platform, platform->ConfineSupervisor);
}
