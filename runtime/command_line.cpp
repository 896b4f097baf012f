#include "runtime/command_line.h"

#include <stdlib.h>
#include <string.h>

#include "runtime/number_text.h"
#include "runtime/program_end.h"
#include "runtime/terminal_controls.h"
#include "system/system.h"

namespace {

constexpr char kUsage[] =
    "usage: kestavon [--listen ADDRESS [--socket-mode MODE] [--socket-owner USER[:GROUP]]\n"
    "                [--workers N|auto]]\n"
    "  ADDRESS is HOST:PORT or [IPv6]:PORT with numeric addresses, or the path of a\n"
    "  Unix socket, which holds a '/'; MODE is octal, at most 777; N at most 256.\n";

void WriteError(const char* text, uint32_t count) {
  System->Write(kStdError, text, count);  // a failure leaves nothing more to do
}

void WriteError(const char* text) {
  WriteError(text, static_cast<uint32_t>(strlen(text)));
}

// Writes `text` with each byte the terminal rule keeps from a terminal as
// \xHH, so that a terminal shows what was given rather than acting on it.
void WriteEscaped(const char* text) {
  static const char kDigits[] = "0123456789ABCDEF";
  const size_t length = strlen(text);
  const bool utf8 = CountsAsUtf8(text, length);
  char buffer[128];
  uint32_t n = 0;
  for (size_t at = 0; at < length;) {
    const TextPiece piece = PieceAt(text, length, at, utf8);
    for (const size_t end = at + piece.length; at < end; ++at) {
      const unsigned char byte = static_cast<unsigned char>(text[at]);
      if (n + 4 > sizeof buffer) {
        WriteError(buffer, n);
        n = 0;
      }
      if (piece.control) {
        buffer[n++] = '\\';
        buffer[n++] = 'x';
        buffer[n++] = kDigits[byte >> 4];
        buffer[n++] = kDigits[byte & 0xF];
      } else {
        buffer[n++] = static_cast<char>(byte);
      }
    }
  }
  WriteError(buffer, n);
}

// The permission bits an octal MODE gives, or -1 when it gives none.
int32_t ModeOf(const char* text) {
  uint64_t mode = 0;
  if (!NumberOf(text, strlen(text), 8, 0777, LeadingZeros::kAllowed, &mode)) return -1;
  return static_cast<int32_t>(mode);
}

// The count N|auto gives, or 0 when it gives none.
uint32_t WorkersOf(const char* text) {
  if (strcmp(text, "auto") == 0) return kEveryProcessor;
  uint64_t count = 0;
  if (!NumberOf(text, strlen(text), 10, kMostWorkers, LeadingZeros::kRefused, &count)) return 0;
  return static_cast<uint32_t>(count);
}

// Whether an address names a Unix socket's path rather than a host's port.
bool IsPath(const char* address) {
  return strchr(address, '/') != nullptr;
}

}  // namespace

void UsageStop(const char* problem, const char* argument) {
  WriteError("kestavon: ");
  WriteError(problem);
  WriteError(": ");
  WriteEscaped(argument);
  WriteError("\n");
  WriteError(kUsage);
  EndProgram(kUsageStatus);
}

ServiceOptions ReadCommandLine(int count, char** arguments) {
  ServiceOptions options;
  // A CGI run may be handed a visitor's words as arguments: it reads none.
  if (count <= 1 || System->EnvironmentValue("GATEWAY_INTERFACE") != nullptr) return options;
  for (int i = 1; i < count; ++i) {
    const char* name = arguments[i];
    const bool listen = strcmp(name, "--listen") == 0;
    const bool mode = strcmp(name, "--socket-mode") == 0;
    const bool owner = strcmp(name, "--socket-owner") == 0;
    const bool workers = strcmp(name, "--workers") == 0;
    if (!listen && !mode && !owner && !workers) UsageStop("unknown argument", name);
    if (i + 1 == count) UsageStop("a value is missing after", name);
    const char* value = arguments[++i];
    if ((listen && options.listen != nullptr) || (mode && options.socket_mode >= 0) ||
        (owner && options.socket_owner != nullptr) || (workers && options.workers != 0))
      UsageStop("given twice", name);
    if (listen) {
      if (*value == '\0') UsageStop("bad address", value);
      options.listen = value;
    } else if (mode) {
      options.socket_mode = ModeOf(value);
      if (options.socket_mode < 0) UsageStop("bad mode", value);
    } else if (owner) {
      if (*value == '\0') UsageStop("bad owner", value);
      options.socket_owner = value;
    } else {
      options.workers = WorkersOf(value);
      if (options.workers == 0) UsageStop("bad count of workers", value);
    }
  }
  const bool socket_options = options.socket_mode >= 0 || options.socket_owner != nullptr;
  if (options.listen == nullptr) {
    if (socket_options) UsageStop("--socket-mode and --socket-owner need", "--listen");
    // Started on a socket it is handed, the server's own count of
    // processes is the way to run several.
    if (options.workers != 0) UsageStop("--workers needs", "--listen");
    return options;
  }
  if (socket_options && !IsPath(options.listen))
    UsageStop("--socket-mode and --socket-owner are for a Unix socket, not", options.listen);
  if (System->Listen == nullptr)
    UsageStop("this build serves CGI alone; it cannot take", "--listen");
  if (options.workers != 0 && System->StartWorker == nullptr)
    UsageStop("this build cannot start workers", "--workers");
  return options;
}
