// The system services on Linux, over POSIX calls: the layer's table, each
// operation from the file of its concern in this folder (linux_layer.h
// names them), and the process's end. Error codes are errno values,
// unchanged.
#include <errno.h>
#include <unistd.h>

#include "system/linux/linux_layer.h"
#include "system/linux/system_linux_filter.h"
#include "system/system.h"

namespace {

[[noreturn]] void LinuxExit(int32_t status) {
  // An exit status has 8 bits: a code that does not fit must still not read
  // as success.
  _exit(status >= 0 && status <= 255 ? status : 255);
}

}  // namespace

const SystemLayer kPlatformSystem = {
    .path_separators = "/",
    .Open = LinuxOpen,
    .OpenAndRead = LinuxOpenAndRead,
    .Read = LinuxRead,
    .ReadAt = LinuxReadAt,
    .SeekToEnd = LinuxSeekToEnd,
    .Close = LinuxClose,
    .Write = LinuxWrite,
    .ExecutablePath = LinuxExecutablePath,
    .MillisecondCount = LinuxMillisecondCount,
    .ThreadId = LinuxThreadId,
    .CodeLocation = LinuxCodeLocation,
    .WatchFaults = LinuxWatchFaults,
    .Exit = LinuxExit,
    .EnvironmentValue = LinuxEnvironmentValue,
    .no_room_code = ENOBUFS,
    .ServiceListener = LinuxServiceListener,
    .Listen = LinuxListen,
    .ReadyService = LinuxReadyService,
    .Accept = LinuxAccept,
    .Receive = LinuxReceive,
    .Send = LinuxSend,
    .Watch = LinuxWatch,
    .WaitForEvents = LinuxWaitForEvents,
    .ProcessorCount = LinuxProcessorCount,
    .ReadySupervisor = LinuxReadySupervisor,
    .StartWorker = LinuxStartWorker,
    .WaitForWorkers = LinuxWaitForWorkers,
    .StopWorker = LinuxStopWorker,
    .Confine = LinuxConfine,
    .ConfineSupervisor = LinuxConfineSupervisor,
};
