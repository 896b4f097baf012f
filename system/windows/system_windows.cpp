// The system services on Windows, over the Win32 API. Error codes are
// GetLastError values, unchanged; paths are the system's ANSI paths, as the
// "A" functions take them.
#define WIN32_LEAN_AND_MEAN
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "system/system.h"

namespace {

// The Win32 handle behind one of the layer's. A handle the system gives
// fits in 32 bits and widens by sign extension; a standard handle is the
// process's own, and a missing one (NULL, or INVALID_HANDLE_VALUE) fails
// every call made on it with the system's code.
HANDLE SystemHandle(int32_t handle) {
  if (handle > kStdError) return reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle));
  return GetStdHandle(handle == kStdInput    ? STD_INPUT_HANDLE
                      : handle == kStdOutput ? STD_OUTPUT_HANDLE
                                             : STD_ERROR_HANDLE);
}

// Opens the existing file at `path` for `access`.
int32_t OpenFile(const char* path, uint32_t length, DWORD access, int32_t* handle) {
  if (strlen(path) != length) return ERROR_FILE_NOT_FOUND;  // no file's name holds a NUL
  // Nothing denied to other processes; a directory is refused by the system
  // itself (ERROR_ACCESS_DENIED), since backup semantics are not asked for.
  const HANDLE file = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return static_cast<int32_t>(GetLastError());
  // A kernel handle is a multiple of 4 that fits in 32 bits, so never one of
  // the standard handles' numbers.
  *handle = static_cast<int32_t>(reinterpret_cast<intptr_t>(file));
  return 0;
}

int32_t WindowsRead(int32_t handle, void* buffer, uint32_t count, uint32_t* got) {
  const HANDLE file = SystemHandle(handle);
  DWORD n = 0;
  if (!ReadFile(file, buffer, count, &n, nullptr)) {
    const DWORD code = GetLastError();
    // A pipe whose writer has gone is at the end of its data.
    if (code != ERROR_BROKEN_PIPE) return static_cast<int32_t>(code);
    n = 0;
  }
  *got = n;
  return 0;
}

int32_t WindowsOpen(const char* path, uint32_t length, int32_t* handle) {
  return OpenFile(path, length, GENERIC_READ | GENERIC_WRITE, handle);
}

int32_t WindowsOpenForReading(const char* path, uint32_t length, int32_t* handle) {
  return OpenFile(path, length, GENERIC_READ, handle);
}

int32_t WindowsOpenAndRead(const char* path, uint32_t length, int32_t* handle, void* buffer,
                           uint32_t count, uint32_t* got, int32_t* read_code) {
  return OpenThenRead(WindowsOpenForReading, WindowsRead, path, length, handle, buffer, count, got,
                      read_code);
}

int32_t WindowsReadAt(int32_t handle, int64_t position, void* buffer, uint32_t count,
                      uint32_t* got) {
  // A synchronous handle reads from the position an OVERLAPPED names.
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(position));
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(position) >> 32);
  DWORD n = 0;
  if (!ReadFile(SystemHandle(handle), buffer, count, &n, &at)) {
    const DWORD code = GetLastError();
    if (code != ERROR_HANDLE_EOF) return static_cast<int32_t>(code);
    n = 0;  // a position at or past the end
  }
  *got = n;
  return 0;
}

int32_t WindowsSeekToEnd(int32_t handle, int64_t* end) {
  const HANDLE file = SystemHandle(handle);
  // The system moves a pipe's position without complaint, though a pipe's
  // data has none.
  if (GetFileType(file) == FILE_TYPE_PIPE) return ERROR_SEEK_ON_DEVICE;
  LARGE_INTEGER move, at;
  move.QuadPart = 0;
  if (!SetFilePointerEx(file, move, &at, FILE_END)) return static_cast<int32_t>(GetLastError());
  *end = at.QuadPart;
  return 0;
}

int32_t WindowsClose(int32_t handle) {
  const HANDLE file = SystemHandle(handle);
  return CloseHandle(file) ? 0 : static_cast<int32_t>(GetLastError());
}

int32_t WindowsWrite(int32_t handle, const void* bytes, uint32_t count) {
  const HANDLE file = SystemHandle(handle);
  const char* at = static_cast<const char*>(bytes);
  while (count > 0) {
    DWORD n = 0;
    if (!WriteFile(file, at, count, &n, nullptr)) return static_cast<int32_t>(GetLastError());
    if (n == 0) return ERROR_WRITE_FAULT;
    at += n;
    count -= n;
  }
  return 0;
}

// The executable's path as the system gives it: 8 KiB, kept out of the stack,
// which needs no more than the rest of the run does.
WCHAR wide[kPathCapacity];

uint32_t WindowsExecutablePath(char* buffer, uint32_t capacity) {
  if (capacity < 2) return 0;
  const DWORD n = GetModuleFileNameW(nullptr, wide, kPathCapacity);
  if (n == 0 || n >= kPathCapacity) return 0;  // unknown, or cut short
  // The path as the ANSI functions will take it back: in their code page,
  // and unknown when a letter has no character there.
  const UINT page = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  const bool utf8 = (page == CP_ACP ? GetACP() : GetOEMCP()) == CP_UTF8;
  BOOL lossy = FALSE;
  const int length =
      WideCharToMultiByte(page, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, wide, static_cast<int>(n), buffer,
                          static_cast<int>(capacity - 1), nullptr, utf8 ? nullptr : &lossy);
  if (length <= 0 || lossy) return 0;
  buffer[length] = '\0';
  return static_cast<uint32_t>(length);
}

uint32_t WindowsMillisecondCount() {
  return GetTickCount();
}

uint32_t WindowsThreadId() {
  return GetCurrentThreadId();
}

uint32_t WindowsCodeLocation(uintptr_t address) {
  // The executable is linked at a fixed base below 4 GiB and never moved,
  // so its symbols' addresses are the addresses themselves.
  const uint32_t location = static_cast<uint32_t>(address);
  return location != 0 ? location : 0xFFFFFFFFu;
}

// The system's exception codes that the fault codes number otherwise.
struct CodePair {
  DWORD system;
  uint32_t fault;
};
constexpr CodePair kRenumbered[] = {
    {EXCEPTION_INT_DIVIDE_BY_ZERO, kFaultIntegerDivideByZero},
    {EXCEPTION_INT_OVERFLOW, kFaultIntegerOverflow},
    {EXCEPTION_FLT_DIVIDE_BY_ZERO, kFaultFloatDivideByZero},
    {EXCEPTION_FLT_OVERFLOW, kFaultFloatOverflow},
    {EXCEPTION_FLT_UNDERFLOW, kFaultFloatUnderflow},
    {EXCEPTION_FLT_INEXACT_RESULT, kFaultFloatInexactResult},
    {EXCEPTION_FLT_INVALID_OPERATION, kFaultFloatInvalidOperation},
    {EXCEPTION_FLT_STACK_CHECK, kFaultFloatStackCheck},
    {EXCEPTION_FLT_DENORMAL_OPERAND, kFaultFloatDenormalOperand},
    {EXCEPTION_ARRAY_BOUNDS_EXCEEDED, kFaultArrayBoundsExceeded},
    {EXCEPTION_PRIV_INSTRUCTION, kFaultPrivilegedInstruction},
    {EXCEPTION_ILLEGAL_INSTRUCTION, kFaultIllegalInstruction},
    {EXCEPTION_STACK_OVERFLOW, kFaultUnableToGrowStack},
    // Ctrl-C and Ctrl-Break, as the system raises them in a process being
    // debugged: signals, which keep their default handling.
    {DBG_CONTROL_C, kFaultSignal},
    {DBG_CONTROL_BREAK, kFaultSignal},
};

uint32_t FaultCode(DWORD system) {
  for (const CodePair& pair : kRenumbered)
    if (pair.system == system) return pair.fault;
  return system;  // the access violation and the guard page share the numbers
}

// What the exception handler needs: set once, when the faults are watched.
FaultHandler fault_handler;
DWORD watched_thread;

LONG CALLBACK OnException(EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD* record = exception->ExceptionRecord;
  // A vectored handler sees every exception first, before the frames that
  // would handle it. Only the program's thread is watched; informational
  // exceptions and those a program raises for itself (customer-defined
  // codes) are never faults and keep their own handlers.
  const DWORD code = record->ExceptionCode;
  const bool informational =
      code < 0x80000000u && code != DBG_CONTROL_C && code != DBG_CONTROL_BREAK;
  const bool customer = (code & 0x20000000u) != 0;
  if (GetCurrentThreadId() == watched_thread && !informational && !customer)
    fault_handler(FaultCode(code), record->ExceptionFlags,
                  reinterpret_cast<uintptr_t>(record->ExceptionAddress));
  return EXCEPTION_CONTINUE_SEARCH;
}

void WindowsWatchFaults(FaultHandler handler) {
  fault_handler = handler;
  watched_thread = GetCurrentThreadId();
  // Room on the stack for the handler once the stack has overflowed.
  ULONG reserve = 64 * 1024;
  SetThreadStackGuarantee(&reserve);
  AddVectoredExceptionHandler(1, OnException);
  // A write to a pipe without a reader fails by itself on Windows.
}

[[noreturn]] void WindowsExit(int32_t status) {
  ExitProcess(static_cast<UINT>(status));  // exit codes have 32 bits here
}

}  // namespace

const SystemLayer kPlatformSystem = {
    .path_separators = "\\/",
    .Open = WindowsOpen,
    .OpenAndRead = WindowsOpenAndRead,
    .Read = WindowsRead,
    .ReadAt = WindowsReadAt,
    .SeekToEnd = WindowsSeekToEnd,
    .Close = WindowsClose,
    .Write = WindowsWrite,
    .ExecutablePath = WindowsExecutablePath,
    .MillisecondCount = WindowsMillisecondCount,
    .ThreadId = WindowsThreadId,
    .CodeLocation = WindowsCodeLocation,
    .WatchFaults = WindowsWatchFaults,
    .Exit = WindowsExit,
    .EnvironmentValue = [](const char* name) -> const char* { return getenv(name); },
    .no_room_code = ERROR_NOT_ENOUGH_MEMORY,
    // CGI only: no listener, so the service's operations are never called.
    .ServiceListener = [] { return int32_t{-1}; },
    .Listen = nullptr,
    .ReadyService = nullptr,
    .Accept = nullptr,
    .Receive = nullptr,
    .Send = nullptr,
    .Watch = nullptr,
    .WaitForEvents = nullptr,
    .ProcessorCount = nullptr,
    .ReadySupervisor = nullptr,
    .StartWorker = nullptr,
    .WaitForWorkers = nullptr,
    .StopWorker = nullptr,
    .Confine = nullptr,
    .ConfineSupervisor = nullptr,
};
