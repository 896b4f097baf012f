// Runs the program, or part of it, against a FakeSystem with all of the
// program's state as it is when a process starts.
#pragma once

#include <cstdint>

#include "tests/support/fake_system.h"

/// Starts the program and runs `body` until the program ends; returns the
/// exit status, or -1 when `body` returns instead.
int32_t RunUntilEnd(FakeSystem& fake, void (*body)());

/// The whole program: start-up, then the page driver. Returns the exit status.
int32_t RunProgram(FakeSystem& fake);
