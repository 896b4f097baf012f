// The responder over the platform's own layer: a listener of the test's
// own, the request's page in the same process, and what reaches the client.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "fastcgi/fastcgi_responder.h"
#include "runtime/standard_files.h"
#include "runtime/startup.h"
#include "system/system.h"
#include "tests/support/expected_output.h"
#include "tests/support/fastcgi_reference.h"

namespace {

int listening_socket = -1;

// A listening socket in a new folder of /tmp with `request` already waiting
// on it; the client's end stays open.
struct WaitingRequest {
  std::string folder;
  sockaddr_un address = {};
  int client = -1;

  explicit WaitingRequest(const std::string& request) {
    char name[] = "/tmp/kestavon-fault-XXXXXX";
    EXPECT_NE(mkdtemp(name), nullptr);
    folder = name;
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s/socket", name);
    listening_socket = socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_EQ(bind(listening_socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(listening_socket, 4), 0);
    client = socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(write(client, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  }
  // What the client received until the responder closed its end.
  std::string Answer() {
    close(listening_socket);
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = read(client, buffer, sizeof buffer)) > 0;)
      answer.append(buffer, static_cast<size_t>(n));
    return answer;
  }
  ~WaitingRequest() {
    close(client);
    unlink(address.sun_path);
    rmdir(folder.c_str());
  }
};

// An address no mapping holds; not null, which a sanitizer would catch
// before the processor does.
int* volatile unmapped = reinterpret_cast<int*>(uintptr_t{16});

void FaultingPage() {
  WriteLine("Content-type: text/html");
  WriteLine("");
  *unmapped = 1;
}

// The forbidden call a page makes, and a file it may create.
long forbidden_call = 0;
char created_path[128];

// Writes the head of a page, then makes the forbidden call; a page that
// gets past it ends the process with status 99.
void ForbiddenCallPage() {
  WriteLine("Content-type: text/html");
  WriteLine("");
  char* const no_arguments[] = {nullptr};
  if (forbidden_call == SYS_execve)
    syscall(SYS_execve, "/nonexistent/kestavon", no_arguments, no_arguments);
#if defined(SYS_socket)
  if (forbidden_call == SYS_socket) syscall(SYS_socket, AF_INET, SOCK_STREAM, 0);
#endif
  if (forbidden_call == SYS_openat)
    syscall(SYS_openat, AT_FDCWD, created_path, O_RDWR | O_CREAT | O_TRUNC, 0600);
  _exit(99);
}

}  // namespace

// The real system's confinement: a call outside what serving makes, in the
// middle of a request, ends the process with the report that names it and
// the request unanswered. Under qemu-user, which refuses a filter, the
// responder serves unconfined and says so.
TEST(FastCgiResponderDeathTest, AForbiddenCallInARequestEndsTheProcessWithItsReport) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' run time makes system calls of its own";
#endif
  std::vector<long> calls = {SYS_execve, SYS_openat};
#if defined(SYS_socket)
  calls.push_back(SYS_socket);
#endif
  for (const long call : calls) {
    WaitingRequest waiting(FcgiRequest(1));
    forbidden_call = call;
    snprintf(created_path, sizeof created_path, "%s/created", waiting.folder.c_str());
    GTEST_FLAG_SET(death_test_style, "fast");  // the child keeps the sockets
#if defined(KESTAVON_UNDER_EMULATOR)
    const int status = 99;
    const std::string report =
        "^kestavon: serving unconfined: the system refused the "
        "system-call filter \\([0-9]+\\)\\.\r\n$";
#else
    const int status = 217;
    const std::string report = "^Runtime error 217 at [0-9A-F]{8} \\(system call#" +
                               std::to_string(call) +
                               "\\) \\(Exception E0000001\\) TID=[0-9]+\\.\r\n$";
#endif
    EXPECT_EXIT(
        {
          static SystemLayer layer = kPlatformSystem;
          layer.ServiceListener = [] { return int32_t{listening_socket}; };
          System = &layer;
          StartProgram();
          ServeFastCgi(ForbiddenCallPage);
        },
        testing::ExitedWithCode(status), report)
        << call;
#if !defined(KESTAVON_UNDER_EMULATOR)
    EXPECT_EQ(waiting.Answer(), "") << call;
    EXPECT_NE(access(created_path, F_OK), 0) << call;
#endif
    unlink(created_path);
  }
}

TEST(FastCgiResponderDeathTest, AFaultAnswersItsRequestThenEndsTheProcessWithItsCode) {
  // The platform's own layer on a listener of the test's, with a request
  // already waiting on it.
  WaitingRequest waiting(FcgiRequest(1));
  GTEST_FLAG_SET(death_test_style, "fast");  // the child keeps the sockets
  EXPECT_EXIT(
      {
        static SystemLayer layer = kPlatformSystem;
        layer.ServiceListener = [] { return int32_t{listening_socket}; };
        System = &layer;
        StartProgram();
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizers' run time makes system calls of its own.
        setenv("KESTAVON_NO_SANDBOX", "1", 1);
#endif
        ServeFastCgi(FaultingPage);
      },
      testing::ExitedWithCode(216), "");
  const FcgiExchange e = DecodeAnswers(waiting.Answer());
  EXPECT_EQ(e.problem, "");
  ASSERT_EQ(e.answers.size(), 1u);
  EXPECT_EQ(e.answers[0].output, "Content-type: text/html\r\n\r\n");
  EXPECT_EQ(e.answers[0].app_status, 216u);
  ParsedReport report;
  ASSERT_TRUE(ParseReport(e.answers[0].error, &report)) << e.answers[0].error;
  EXPECT_EQ(report.code, 216);
  EXPECT_EQ(report.exception, "C0000005");
}
