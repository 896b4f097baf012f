// The command line of a process that serves FastCGI by itself: where it
// listens and how its socket is made.
#pragma once

#include <stdint.h>

/// What the command line asks for; all unset for a CGI run and for a
/// process started with no arguments.
struct ServiceOptions {
  const char* listen = nullptr;        ///< --listen's address, or null
  int32_t socket_mode = -1;            ///< --socket-mode's permission bits, or -1
  const char* socket_owner = nullptr;  ///< --socket-owner's USER[:GROUP], or null
  uint32_t workers = 0;                ///< --workers' count, kEveryProcessor, or 0 for none
};

/// The most workers --workers starts.
constexpr uint32_t kMostWorkers = 256;
/// --workers auto: one for each processor the process may run on.
constexpr uint32_t kEveryProcessor = UINT32_MAX;

/// The exit status of a command line that cannot be taken.
constexpr int32_t kUsageStatus = 64;

/// Needs the program started, and `count` arguments from the system, the
/// program's name first. Reads them only when the process is no CGI run
/// (GATEWAY_INTERFACE unset), since a CGI server may make them of a
/// visitor's query string; returns what they ask for. An unknown or
/// malformed argument, or one this platform cannot serve, ends the program
/// through `UsageStop` before anything else is done.
ServiceOptions ReadCommandLine(int count, char** arguments);

/// Writes `problem`, `argument` (its control bytes escaped) and the usage
/// to standard error and ends the program with kUsageStatus, standard
/// output untouched.
[[noreturn]] void UsageStop(const char* problem, const char* argument);
