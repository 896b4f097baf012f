// The confinement of a FastCGI responder once it is ready to serve: from
// then on the process can make only the system calls serving makes.
#pragma once

#include "system/system.h"

/// Needs a service that `platform` made ready and that now starts to serve.
/// Confines the process through `platform` for the rest of its life: a
/// system call outside what serving makes then ends it at once, with a
/// run-time error report on standard error that names the call's number,
/// and the status kRunErrorUnknownFault. Where the platform cannot confine
/// it, or the environment asks it not to, says so once on standard error and
/// leaves the process as it was.
void ConfineService(const SystemLayer* platform);

/// Needs a supervisor of workers that `platform` made ready, its first
/// workers started. Confines it as `ConfineService` does a worker, to what a
/// supervisor and a worker it starts make; the same report, status and word
/// in the log.
void ConfineSupervisor(const SystemLayer* platform);
