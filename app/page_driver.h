// The page driver: one request's response, from the seeding of the random
// source to the end of the program.
#pragma once

#include "runtime/short_string.h"

/// Needs the program started. Writes the page, a line write at a time, and
/// ends the program with status 0; or ends it earlier, as the configuration
/// file and the lines file decide. Does not return.
[[noreturn]] void RunPage();
