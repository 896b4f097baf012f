#include "tests/support/program_run.h"

#include <setjmp.h>

#include "app/page_driver.h"
#include "app/random_source.h"
#include "runtime/program_end.h"
#include "runtime/startup.h"

namespace {

// What is global in the program, as a process starts with it; start-up
// clears the pending code itself.
void FreshProgramState() {
  EndProcedure = nullptr;
  RandomSeed = 0;
}

// Kept out of registers across the jump back from the fake's exit.
void (*volatile running)();

#if defined(_WIN32)
// MinGW's setjmp records its frame, and the jump back then unwinds the
// frames in between as an exception would; the program, built without
// exceptions, has no handlers there. Without a frame the jump only restores
// the registers, as it does elsewhere.
#define SET_EXIT_JUMP(buffer) _setjmp(buffer, nullptr)
#else
#define SET_EXIT_JUMP(buffer) setjmp(buffer)
#endif

}  // namespace

int32_t RunUntilEnd(FakeSystem& fake, void (*body)()) {
  jmp_buf jump;
  fake.exit_jump = &jump;
  fake.exit_status = -1;
  running = body;
  FreshProgramState();
  if (SET_EXIT_JUMP(jump) == 0) {
    StartProgram();
    running();
    fake.exit_jump = nullptr;
    return -1;
  }
  fake.exit_jump = nullptr;
  return fake.exit_status;
}

int32_t RunProgram(FakeSystem& fake) {
  return RunUntilEnd(fake, [] { RunPage(); });
}
