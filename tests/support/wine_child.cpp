/*
 * Turns a child's options into a launcher command under wine, runs it through RunChild and takes
 * the exit code from a file the launcher writes. The launcher reads its own options up to "--" and
 * the program's path after it, so the path is appended last. Paths meant for Windows code go
 * through drive Z: first.
 */
#include "tests/support/wine_child.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

std::string WindowsPath(const std::string& path) {
  std::string windows = "Z:" + path;
  for (char& c : windows)
    if (c == '/') c = '\\';
  return windows;
}

bool WineInstalled() {
  return KESTAVON_WINE[0] != '\0';
}

ChildResult RunUnderWine(const ChildOptions& options, const WineExtras& extras) {
  // What the launcher cannot hand on: arguments, another user, code run in
  // the child before the program starts.
  if (options.argv.size() != 1 || options.as_nobody || options.before_exec) {
    ADD_FAILURE() << "a run under wine takes the program alone, without arguments, as_nobody "
                     "or before_exec";
    return {};
  }
  char status_path[] = "/tmp/kestavon-status-XXXXXX";
  const int fd = mkstemp(status_path);
  // Only the name is needed; the file stays empty until the launcher writes to it.
  if (fd >= 0) close(fd);
  ChildOptions wine = options;
  wine.argv = {KESTAVON_SOURCE_DIR "/tools/wine-run", KESTAVON_WINE_STATE, KESTAVON_WINDOWS_LAUNCH,
               WindowsPath(status_path)};
  // Wine itself starts with every handle; the launcher takes the program's
  // away or puts a Windows pipe in its place.
  Handle* handles[3] = {&wine.in, &wine.out, &wine.err};
  for (int i = 0; i < 3; ++i) {
    if (handles[i]->kind == Handle::kClosed) {
      // The index follows the launcher's numbering: 0 input, 1 output, 2 error.
      wine.argv.insert(wine.argv.end(), {"--closed", std::to_string(i)});
      *handles[i] = {Handle::kNull, ""};
    } else if (handles[i]->kind == Handle::kPipeWithoutReader) {
      wine.argv.push_back("--no-reader");
      *handles[i] = {Handle::kNull, ""};
    }
  }
  if (!extras.hold.empty()) wine.argv.insert(wine.argv.end(), {"--lock", WindowsPath(extras.hold)});
  if (!extras.fault.empty()) {
    char address[32];
    // The launcher parses this in base 16, so 4096 goes as 1000.
    std::snprintf(address, sizeof address, "%llx", extras.fault_address);
    wine.argv.insert(wine.argv.end(), {"--fault", extras.fault, address});
  }
  wine.argv.insert(wine.argv.end(), {"--", WindowsPath(options.argv.at(0))});
  ChildResult result = RunChild(wine);
  std::ifstream status(status_path);
  long long code = 0;
  // An empty file fails the read and keeps RunChild's code. Large codes wrap into int: 3221225477
  // becomes -1073741819.
  if (status >> code) result.exit_code = static_cast<int>(static_cast<unsigned>(code));
  std::remove(status_path);
  return result;
}
