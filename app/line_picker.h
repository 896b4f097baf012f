// The random line picker: draws a byte position in the lines file and reads
// the line that holds it, touching only the bytes around that line. Only a
// CR LF pair ends a line of the lines file.
#pragma once

#include <stdint.h>

#include "runtime/byte_file.h"
#include "runtime/short_string.h"

/// The lines file; open only while `PickRandomLine` runs.
extern ByteFile LinesFile;
/// The draw; then the position the backward scan read last; after the scan,
/// the CR of the pair that ends the line before the chosen one, or 0.
extern int64_t ScanPos;
/// The byte at `ScanPos`, as the scan read it.
extern uint8_t CurrentChar;
/// The byte the scan read one step earlier; 0 at the first step.
extern uint8_t PreviousChar;

/// Needs the random source seeded and `LinesFilePath` set. Returns the text
/// of the line holding a random byte of the lines file, without CR and LF
/// bytes and cut to 255 characters, the file closed again. Every failure
/// ends the program with a run-time error stop.
ShortString PickRandomLine();

/// Needs `file` open just behind the byte at `ScanPos`, the scan finished.
/// Leaves in `line` the text from there to the end of the chosen line.
void ReadLineForward(ByteFile& file, ShortString& line);
