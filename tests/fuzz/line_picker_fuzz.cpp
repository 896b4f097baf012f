// Fuzz target: any bytes as the lines file and any draw give the line that
// the byte-at-a-time scan gives, from a named file or from standard input.
// Input: a byte whose bit 0 chooses standard input, four bytes of the draw
// (little-endian, taken modulo the size), then the lines file.
#include <string>

#include "app/line_picker.h"
#include "app/random_source.h"
#include "system/fake/fake_system.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/line_oracle.h"
#include "tests/support/program_run.h"

namespace {

// Room for the lines file and its block, as the page driver gives it.
ByteFile file_room;
alignas(kByteBlockSize) char block_room[kByteBlockSize];

const char kLines[] = "/data/lines.txt";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputBytes input(data, size);
  const bool from_standard_input = (input.Byte() & 1) != 0;
  const uint32_t draw = input.Word32();
  const std::string file = input.Take(input.Left());

  FakeSystem fake;
  if (from_standard_input)
    fake.SetStandardInput(file);
  else
    fake.AddFile(kLines, file);
  const uint32_t n = static_cast<uint32_t>(file.size());
  const uint32_t d = n == 0 ? 0 : draw % n;
  const uint32_t seed = n == 0 ? draw : SeedForDraw(d, n);
  std::string picked;
  const int32_t status = RunUntilEnd(fake, [&] {
    ShortString path;
    Assign(path, from_standard_input ? "" : kLines);
    RandomSeed = seed;
    const ShortString line = PickRandomLine(path, file_room, block_room);
    picked.assign(line.text, line.length);
  });

  if (n == 0) {  // nothing to draw from: a read past the end
    FUZZ_EXPECT(status == 100, std::to_string(status));
    FUZZ_EXPECT(fake.standard_error.find("Runtime error 100 at ") == 0, fake.standard_error);
    return 0;
  }
  const std::string expected = ScanOracle(file, d);
  FUZZ_EXPECT(expected == LineHoldingByte(file, d), Escaped(LineHoldingByte(file, d)));
  FUZZ_EXPECT(status == -1, std::to_string(status) + " " + fake.standard_error);
  FUZZ_EXPECT(picked == expected, Escaped(picked) + " for " + Escaped(expected) + " at draw " +
                                      std::to_string(d) + " of " + std::to_string(n));
  FUZZ_EXPECT(fake.OpenHandles() == 0, std::to_string(fake.OpenHandles()));
  FUZZ_EXPECT(fake.standard_output.empty() && fake.standard_error.empty(),
              Escaped(fake.standard_output + fake.standard_error));
  return 0;
}
