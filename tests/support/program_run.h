// Runs the program, or part of it, against a FakeSystem with all of the
// program's state as it is when a process starts.
#pragma once

#include <cstdint>
#include <functional>

#include "system/fake/fake_system.h"

/// Needs a `body` that holds no object with a destructor while it runs the
/// program's code. Starts the program over `fake` and runs `body` until the
/// program ends; returns the exit status, or -1 when `body` returns instead.
/// Leaves the pending code 0.
int32_t RunUntilEnd(FakeSystem& fake, const std::function<void()>& body);

/// The whole program: start-up, then the page driver. Returns the exit status.
int32_t RunProgram(FakeSystem& fake);
