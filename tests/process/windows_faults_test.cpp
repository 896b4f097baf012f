// kestavon.exe under wine, made to fault: the launcher writes a faulting
// instruction over the start of the page driver before the program runs,
// so the fault strikes once start-up has registered the handler, at an
// address the executable's symbol table names.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/cgi_directory.h"
#include "tests/support/expected_output.h"
#include "tests/support/required.h"
#include "tests/support/wine_child.h"

namespace {

// The address of the function `symbol` in `program`, from its symbol
// table; 0 when it is not there.
unsigned long long SymbolAddress(const std::string& program, const std::string& symbol) {
  const std::string command = std::string(KESTAVON_MINGW_NM) + " '" + program + "'";
  FILE* nm = popen(command.c_str(), "r");
  if (nm == nullptr) return 0;
  unsigned long long address = 0, found = 0;
  char kind, name[512];
  while (std::fscanf(nm, "%llx %c %511s", &address, &kind, name) == 3)
    if (symbol == name) found = address;
  pclose(nm);
  return found;
}

class WindowsFaults : public CgiDirectory {
 protected:
  void SetUp() override {
    REQUIRE_INSTALLED(WineInstalled(), "wine is not installed (apt-get install wine64)");
    SetUpTree("kestavon-windows-faults", KESTAVON_PROGRAM);
    WriteFile(root_ + "/lines.txt", "line\r\n");
    WriteFile(cgi_bin_ + "/pelko.cfg", WindowsPath(root_ + "/lines.txt") + "\r\nhead\r\n");
  }
};

}  // namespace

TEST_F(WindowsFaults, EndWithTheFaultsRunTimeErrorAndTheSameCodeAsOnLinux) {
  const unsigned long long run_page = SymbolAddress(program_, "_Z7RunPagev");
  ASSERT_NE(run_page, 0u);
  ASSERT_LT(run_page, 0x100000000ull);  // the fixed image base lies below 4 GiB
  const struct {
    const char* fault;
    int code;
    const char* exception;
    unsigned offset;  // of the faulting instruction in what the launcher wrote
  } cases[] = {
      {"access", 216, "C0000005", 0},
      {"divide", 200, "C000009B", 2},  // Windows numbers it C0000094
      {"recurse", 202, "80010001", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    WineExtras extras;
    extras.fault = c.fault;
    extras.fault_address = run_page;
    const ChildResult r = RunUnderWine(Options(), extras);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.out, "");  // nothing was written before the page driver
    ParsedReport report;
    ASSERT_TRUE(ParseReport(r.err, &report)) << r.err;
    EXPECT_EQ(report.code, c.code);
    EXPECT_EQ(report.exception, c.exception);
    EXPECT_EQ(report.location, run_page + c.offset);
    EXPECT_EQ(report.check_file, "");
  }
}
