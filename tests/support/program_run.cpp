/*
 * Resets the program's globals, then runs start-up and a body under containment, turning the
 * program's end into a returned status.
 */
#include "tests/support/program_run.h"

#include "app/page_driver.h"
#include "app/random_source.h"
#include "runtime/contained_run.h"
#include "runtime/io_status.h"
#include "runtime/program_end.h"
#include "runtime/startup.h"

namespace {

// What is global in the program, as a process starts with it.
void FreshProgramState() {
  EndProcedure = nullptr;
  RandomSeed = 0;
  PendingIoError = 0;
}

}  // namespace

int32_t RunUntilEnd(FakeSystem& fake, const std::function<void()>& body) {
  fake.exit_status = -1;
  // Tests share one process, so a seed, end procedure or pending code from an earlier run would
  // otherwise reach this one.
  FreshProgramState();
  auto run = [&] {
    StartProgram();
    body();
  };
  const ContainedEnd end = RunContained(System, run);
  return end.ended ? end.status : -1;
}

int32_t RunProgram(FakeSystem& fake) {
  return RunUntilEnd(fake, [] { RunPage(); });
}
