// The random line picker: draws a byte position in the lines file and reads
// the line that holds it, touching only the bytes around that line. Only a
// CR LF pair ends a line of the lines file.
#pragma once

#include <stdint.h>

#include "runtime/byte_file.h"
#include "runtime/short_string.h"

/// Needs the random source seeded, and `file` and kByteBlockSize bytes at
/// `block` (best on one page) for room: the lines file and its buffer while
/// this runs, of no use after. Opens the lines file at `path`
/// (standard input when it is empty) and returns the text of the line holding a random byte of it,
/// without CR and LF bytes and cut to 255 characters, the file closed again. Every failure ends the
/// program with a run-time error stop.
ShortString PickRandomLine(const ShortString& path, ByteFile& file, char* block);
