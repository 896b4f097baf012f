// Fuzz target: any bytes as pelko.cfg give the two values the reading rules
// give, whether the system hands the file over whole or in small pieces.
#include <string>

#include "app/configuration.h"
#include "system/fake/fake_system.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/program_run.h"

namespace {

// Room for the configuration file's path, as the page driver gives it.
PathName name_room;

const char kConfig[] = "/srv/www/cgi-bin/pelko.cfg";

std::string Text(const ShortString& s) {
  return std::string(s.text, s.length);
}

Configuration configuration;

void Check(const std::string& file, uint32_t read_limit) {
  const ReferenceConfiguration expected = ReadReferenceConfiguration(file);
  FakeSystem fake;
  fake.AddFile(kConfig, file);
  if (read_limit != 0) fake.LimitReads(kConfig, read_limit);
  configuration = {};
  const int32_t status = RunUntilEnd(fake, [] { ReadConfiguration(name_room, configuration); });
  FUZZ_EXPECT(status == -1, std::to_string(status) + " " + fake.standard_error);
  FUZZ_EXPECT(
      Text(configuration.lines_file_path) == expected.lines_path,
      Escaped(Text(configuration.lines_file_path)) + " for " + Escaped(expected.lines_path));
  FUZZ_EXPECT(Text(configuration.page_head) == expected.page_head,
              Escaped(Text(configuration.page_head)) + " for " + Escaped(expected.page_head));
  FUZZ_EXPECT(fake.OpenHandles() == 0, std::to_string(fake.OpenHandles()));
  FUZZ_EXPECT(fake.standard_output.empty() && fake.standard_error.empty(),
              Escaped(fake.standard_output + fake.standard_error));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  Check(file, 0);
  Check(file, 1 + static_cast<uint32_t>(size % 7));
  return 0;
}
