// Starts a Windows program as a web server on Windows starts a CGI program,
// for the process tests under wine: with this process's standard handles,
// or with one missing, or with standard output a pipe whose reader is gone;
// optionally while another handle holds a file without sharing, or with a
// fault written over a function's first instruction before it runs. Writes
// the program's whole 32-bit exit code to a file, since wine hands only its
// low 8 bits on.
//   kestavon_launch STATUS [--closed N] [--no-reader] [--lock PATH]
//                   [--fault access|divide|recurse ADDRESS] -- PROGRAM
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "kestavon_launch: %s failed (%lu)\n", what, GetLastError());
  std::exit(125);
}

// The instructions of the fault `kind` that fault at the start of a
// function: a write to address 0, a division by zero, a call of itself;
// empty for a kind that is none of these.
std::vector<unsigned char> FaultingCode(const std::wstring& kind) {
  if (kind == L"access") return {0x89, 0x04, 0x25, 0x00, 0x00, 0x00, 0x00};  // mov [0], eax
  if (kind == L"divide") return {0x31, 0xC9, 0xF7, 0xF1};         // xor ecx, ecx; div ecx
  if (kind == L"recurse") return {0xE8, 0xFB, 0xFF, 0xFF, 0xFF};  // call itself
  return {};
}

HANDLE Inheritable(HANDLE handle) {
  HANDLE copy = nullptr;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    Fail("DuplicateHandle");
  return copy;
}

// Puts `handle` in *slot, closing the copy that was there.
void Replace(HANDLE* slot, HANDLE handle) {
  if (*slot != nullptr) CloseHandle(*slot);
  *slot = handle;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return 126;
  const wchar_t* status_path = argv[1];
  HANDLE handles[3] = {Inheritable(GetStdHandle(STD_INPUT_HANDLE)),
                       Inheritable(GetStdHandle(STD_OUTPUT_HANDLE)),
                       Inheritable(GetStdHandle(STD_ERROR_HANDLE))};
  HANDLE lock = INVALID_HANDLE_VALUE;
  std::vector<unsigned char> fault;  // the code written over the function
  uintptr_t fault_at = 0;
  int at = 2;
  for (; at < argc && std::wcscmp(argv[at], L"--") != 0; ++at) {
    const std::wstring option = argv[at];
    if (option == L"--closed" && at + 1 < argc) {
      const long which = std::wcstol(argv[++at], nullptr, 10);
      if (which < 0 || which > 2) return 126;
      Replace(&handles[which], nullptr);
    } else if (option == L"--no-reader") {
      HANDLE reader, writer;
      if (!CreatePipe(&reader, &writer, nullptr, 0)) Fail("CreatePipe");
      CloseHandle(reader);
      Replace(&handles[1], Inheritable(writer));
      CloseHandle(writer);
    } else if (option == L"--lock" && at + 1 < argc) {
      lock = CreateFileW(argv[++at], GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (lock == INVALID_HANDLE_VALUE) Fail("CreateFile of the file to hold");
    } else if (option == L"--fault" && at + 2 < argc) {
      fault = FaultingCode(argv[++at]);
      if (fault.empty()) return 126;
      fault_at = static_cast<uintptr_t>(std::wcstoull(argv[++at], nullptr, 16));
    } else {
      return 126;
    }
  }
  if (at + 1 >= argc) return 126;
  std::wstring command = L"\"" + std::wstring(argv[at + 1]) + L"\"";

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = handles[0];
  startup.hStdOutput = handles[1];
  startup.hStdError = handles[2];
  PROCESS_INFORMATION process = {};
  // On a loaded machine wine now and then fails a start with
  // ERROR_INTERNAL_ERROR, its answer when the new process did not come up:
  // such a start is tried again, a few times.
  for (int tries = 1;; ++tries) {
    if (CreateProcessW(argv[at + 1], command.data(), nullptr, nullptr, TRUE,
                       fault.empty() ? 0 : CREATE_SUSPENDED, nullptr, nullptr, &startup, &process))
      break;
    if (GetLastError() != ERROR_INTERNAL_ERROR || tries == 5) Fail("CreateProcess");
    Sleep(200 * tries);
  }
  for (HANDLE handle : handles)
    if (handle != nullptr) CloseHandle(handle);
  if (!fault.empty()) {
    void* where = reinterpret_cast<void*>(fault_at);
    DWORD was = 0;
    SIZE_T written = 0;
    if (!VirtualProtectEx(process.hProcess, where, fault.size(), PAGE_EXECUTE_READWRITE, &was) ||
        !WriteProcessMemory(process.hProcess, where, fault.data(), fault.size(), &written) ||
        !VirtualProtectEx(process.hProcess, where, fault.size(), was, &was) ||
        !FlushInstructionCache(process.hProcess, where, fault.size())) {
      const DWORD error = GetLastError();
      TerminateProcess(process.hProcess, 125);  // it never ran
      SetLastError(error);
      Fail("writing the fault");
    }
    ResumeThread(process.hThread);
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = 0;
  GetExitCodeProcess(process.hProcess, &exit_code);
  if (lock != INVALID_HANDLE_VALUE) CloseHandle(lock);
  FILE* status = _wfopen(status_path, L"w");
  if (status == nullptr) Fail("writing the status");
  std::fprintf(status, "%lu\n", exit_code);
  std::fclose(status);
  return static_cast<int>(exit_code & 0xFF);
}
