// What the files of the Linux system layer share: the operations that
// system_linux.cpp names in its table, each defined in the file of its
// concern, and the helpers more than one of those files calls. Each LinuxX
// is SystemLayer's X on Linux, with the contract system/system.h gives it.
// Error codes are errno values, unchanged. Private to system/linux/.
#pragma once

#include <stdint.h>

#include "system/system.h"

// Files and handles (linux_files.cpp).
int32_t LinuxOpen(const char* path, uint32_t length, int32_t* handle);
int32_t LinuxOpenAndRead(const char* path, uint32_t length, int32_t* handle, void* buffer,
                         uint32_t count, uint32_t* got, int32_t* read_code);
int32_t LinuxRead(int32_t handle, void* buffer, uint32_t count, uint32_t* got);
int32_t LinuxReadAt(int32_t handle, int64_t position, void* buffer, uint32_t count, uint32_t* got);
int32_t LinuxSeekToEnd(int32_t handle, int64_t* end);
int32_t LinuxClose(int32_t handle);
int32_t LinuxWrite(int32_t handle, const void* bytes, uint32_t count);

/// Needs a handle just made in *fd. Moves it above the standard handles when
/// it took the place of one, closing that place again: a standard handle
/// that was closed at start stays closed, as a file or connection of ours in
/// its place would receive what is meant for it. Leaves the handle in *fd;
/// returns 0 or the system's code, *fd then closed.
int32_t AboveStandardHandles(int* fd);

// The executable's path (linux_executable_path.cpp).
uint32_t LinuxExecutablePath(char* buffer, uint32_t capacity);

// The clock (linux_clock.cpp).
uint32_t LinuxMillisecondCount();

// Faults, and the actions of signals (linux_faults.cpp).
uint32_t LinuxThreadId();
uint32_t LinuxCodeLocation(uintptr_t address);
void LinuxWatchFaults(FaultHandler handler);

/// Makes `handler` (a function of the kind `flags` says, or SIG_IGN or
/// SIG_DFL through `Disposition`) the action of `signal`, with `flags`;
/// while it runs no other signal is held back, or every other one when
/// `block_others`. Returns 0 or the system's code.
int32_t SetAction(int signal, uintptr_t handler, unsigned long flags, bool block_others = false);

/// `disposition` (SIG_IGN, SIG_DFL or a plain handler) as `SetAction` takes it.
uintptr_t Disposition(void (*disposition)(int));

// The environment (linux_environment.cpp).

const char* LinuxEnvironmentValue(const char* name);

// Serving: the socket the process was started with (linux_activation.cpp),
// a socket it makes (linux_listen.cpp), the event queue (linux_events.cpp)
// and the connections (linux_connections.cpp).
int32_t LinuxServiceListener();
int32_t LinuxListen(const ListenRequest* request, int32_t* listener);
int32_t LinuxReadyService(int32_t listener, uint32_t most, uint32_t* connections);
int32_t LinuxWatch(int32_t handle, uint32_t token, uint8_t events, bool first);
uint32_t LinuxWaitForEvents(ReadyHandle* ready, uint32_t capacity, int32_t timeout, bool* stop);
int32_t LinuxAccept(int32_t listener, int32_t* handle, PeerAddress* peer);
int32_t LinuxReceive(int32_t handle, void* buffer, uint32_t count, uint32_t* got);
int32_t LinuxSend(int32_t handle, const void* bytes, uint32_t count, uint32_t* sent);

// Workers (linux_workers.cpp).
uint32_t LinuxProcessorCount();
int32_t LinuxReadySupervisor();
int32_t LinuxStartWorker(int32_t* worker);
void LinuxWaitForWorkers(int32_t timeout, WorkerEvent* event);
int32_t LinuxStopWorker(int32_t worker, bool at_once);
