// pelko.cfg of every kind of file a system may put at its name: a directory
// or a socket gives the error page, as a missing file does; a device and a
// FIFO are read as they are.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "tests/support/cgi_directory.h"
#include "tests/support/expected_output.h"

namespace {

class ConfigurationKinds : public CgiDirectory {
 protected:
  void SetUp() override { SetUpTree("kestavon-cfg-kinds", KESTAVON_PROGRAM); }
  std::string Config() const { return cgi_bin_ + "/pelko.cfg"; }
};

TEST_F(ConfigurationKinds, ADirectoryOrASocketGivesTheErrorPage) {
  ASSERT_EQ(mkdir(Config().c_str(), 0755), 0);
  ChildResult r = Run();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, ErrorPage());
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(rmdir(Config().c_str()), 0);

  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  ASSERT_LT(Config().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, Config().c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  r = Run();
  close(listener);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, ErrorPage());
  EXPECT_EQ(r.err, "");
}

TEST_F(ConfigurationKinds, ADeviceIsReadAsItIs) {
  // /dev/null holds two empty lines: standard input, here /dev/null too, is
  // the lines file, and it is empty.
  ASSERT_EQ(symlink("/dev/null", Config().c_str()), 0);
  const ChildResult r = Run();
  EXPECT_EQ(r.exit_code, 100);
  EXPECT_EQ(r.out, kHeader + "\r\n");
  EXPECT_EQ(ReportedCode(r.err), 100) << r.err;
}

TEST_F(ConfigurationKinds, AFifoIsReadAsItIs) {
  WriteFile(root_ + "/lines.txt", "the line\r\n");
  ASSERT_EQ(mkfifo(Config().c_str(), 0644), 0);
  const std::string text = root_ + "/lines.txt\r\nhead\r\n";
  // The writer waits for the program to open the FIFO for reading, for
  // 10 s at most.
  std::thread writer([&] {
    for (int i = 0; i < 1000; ++i) {
      const int fd = open(Config().c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the program never opened the FIFO";
  });
  const ChildResult r = Run();
  writer.join();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, Page("head", "the line"));
}

}  // namespace
