// Workers: several responder processes on one listener, and the process
// that started them, which only keeps them running.
#pragma once

#include <stdint.h>

/// Needs the program started, a listener made and no service readied yet;
/// `count` from 1 to kMostWorkers. Starts `count` workers, and returns in
/// each of them alone, which then serves. The original process supervises
/// them and never returns: a worker that ends is started again, a second
/// after the last start of its place at the soonest, its end told on
/// standard error; a stop signal is passed on to every worker and their ends
/// are waited for (5 s at the most, then they are ended at once), and the
/// program ends with status 0; SIGQUIT ends every worker and the program at
/// once. A first start that fails stops the program as a service that cannot
/// start does; a later one is told and tried again.
void StartWorkers(uint32_t count);
