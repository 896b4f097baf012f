#include "fastcgi/fastcgi_workers.h"

#include "fastcgi/service_confinement.h"
#include "runtime/command_line.h"
#include "runtime/io_status.h"
#include "runtime/program_end.h"
#include "runtime/short_string.h"
#include "system/system.h"

namespace {

// A place's next worker starts this long after the last at the soonest, so
// that one that cannot serve does not start again and again.
constexpr uint32_t kRestartPause = 1000;
// The workers' own stop ends within 3 s; past this they are ended at once.
constexpr uint32_t kStopWait = 5000;

struct Worker {
  int32_t id;           // 0 while none runs in this place
  uint32_t started_at;  // when the last one started
};

void Tell(const ShortString& line) {
  System->Write(kStdError, line.text, line.length);  // a failure changes nothing
}

// Starts a worker in `place`; returns whether this is the worker. A start
// that fails is told, and tried again after the pause.
bool Start(Worker& place, uint32_t now) {
  place.started_at = now;
  int32_t id = 0;
  if (const int32_t code = System->StartWorker(&id)) {
    ShortString line;
    Assign(line, "kestavon: a worker could not start (");
    AppendDecimal(line, code);
    Append(line, "); it is tried again.\r\n");
    Tell(line);
    return false;
  }
  place.id = id;
  return id == 0;
}

// Tells how a worker that the supervisor did not stop ended.
void TellEnd(const WorkerEvent& event) {
  ShortString line;
  Assign(line, "kestavon: worker ");
  AppendDecimal(line, event.worker);
  if (event.status >= kWorkerSignalled) {
    Append(line, " ended by signal ");
    AppendDecimal(line, event.status - kWorkerSignalled);
  } else {
    Append(line, " ended with status ");
    AppendDecimal(line, event.status);
  }
  Append(line, "; another starts in its place.\r\n");
  Tell(line);
}

// The milliseconds left of `limit` counted from `since`; 0 once it is over.
int32_t Left(uint32_t now, uint32_t since, uint32_t limit) {
  const uint32_t spent = now - since;
  return spent >= limit ? 0 : static_cast<int32_t>(limit - spent);
}

// Supervises the workers in `places` until they are stopped; returns only
// in a worker that it started again.
void Supervise(Worker* places, uint32_t count) {
  bool stopping = false;
  bool ended_at_once = false;  // the stop outlasted its bound
  uint32_t stop_at = 0;
  for (;;) {
    uint32_t now = System->MillisecondCount();
    uint32_t running = 0;
    int32_t timeout = -1;
    for (uint32_t i = 0; i < count; ++i) {
      if (places[i].id != 0) {
        ++running;
      } else if (!stopping) {
        const int32_t left = Left(now, places[i].started_at, kRestartPause);
        if (left == 0) {
          if (Start(places[i], now)) return;
          if (places[i].id != 0) ++running;
        } else if (timeout < 0 || left < timeout) {
          timeout = left;
        }
      }
    }
    if (stopping) {
      if (running == 0) EndProgram(0);
      timeout = ended_at_once ? -1 : Left(now, stop_at, kStopWait);
      if (timeout == 0) {
        for (uint32_t i = 0; i < count; ++i)
          if (places[i].id != 0) System->StopWorker(places[i].id, true);
        ended_at_once = true;
        timeout = -1;
      }
    }
    WorkerEvent event;
    System->WaitForWorkers(timeout, &event);
    for (uint32_t i = 0; i < count && event.worker > 0; ++i)
      if (places[i].id == event.worker) {
        places[i].id = 0;
        if (!stopping) TellEnd(event);
      }
    if (event.stop == 2) {
      for (uint32_t i = 0; i < count; ++i)
        if (places[i].id != 0) System->StopWorker(places[i].id, true);
      EndProgram(0);
    }
    if (event.stop == 1) {
      // A second stop is passed on too: the workers then end at once.
      if (!stopping) stop_at = System->MillisecondCount();
      stopping = true;
      for (uint32_t i = 0; i < count; ++i)
        if (places[i].id != 0) System->StopWorker(places[i].id, false);
    }
  }
}

}  // namespace

void StartWorkers(uint32_t count) {
  SetIoError(System->ReadySupervisor());
  CheckIo();
  // The supervisor never returns from here but in a worker: its places
  // live in its frame.
  Worker places[kMostWorkers];
  const uint32_t now = System->MillisecondCount();
  for (uint32_t i = 0; i < count; ++i) {
    places[i] = Worker{0, now};
    int32_t id = 0;
    SetIoError(System->StartWorker(&id));
    CheckIo();
    if (id == 0) return;
    places[i].id = id;
  }
  // From here on it only supervises: a worker it starts again begins under
  // its filter, then adds its own.
  ConfineSupervisor(System);
  Supervise(places, count);
}
