// Runs a program as a web server runs a CGI program, with each standard
// handle chosen by the test, and collects what it wrote and how it ended.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct ChildResult {
  int exit_code = -1;  ///< the exit status, or -1 when a signal ended it
  int signal = 0;      ///< the signal that ended it, or 0
  std::string out;     ///< standard output, when captured
  std::string err;     ///< standard error, when captured
};

/// What a standard handle of the child is.
struct Handle {
  enum Kind { kCapture, kNull, kClosed, kFile, kPipeWithoutReader, kPipeWithData } kind = kCapture;
  std::string path_or_data;  ///< the file for kFile, the bytes for kPipeWithData
};

struct ChildOptions {
  std::vector<std::string> argv;  ///< argv[0] is the program's path
  std::string cwd;                ///< empty: the test's own
  Handle in{Handle::kNull, ""};
  Handle out;
  Handle err;
  bool as_nobody = false;  ///< drop to the unprivileged user when root
  /// Runs in the child once its handles and user are set, just before the
  /// exec: it may change the child (a limit, a mount namespace), and may make
  /// the exec itself; it calls _exit rather than return on a failure.
  std::function<void()> before_exec;
};

/// The command that starts `program`: the program itself, or, in the tests
/// of a program for another processor, qemu-user (KESTAVON_EMULATOR)
/// running it, started by name so that no binfmt_misc is needed.
std::vector<std::string> ProgramCommand(const std::string& program);

/// Whether the program under test runs under an emulator.
bool UnderEmulator();

/// Runs the child to its end.
ChildResult RunChild(const ChildOptions& options);

/// Whether the tests run as root.
bool RunningAsRoot();
