// The page driver: one request's response, from the seeding of the random
// source to the end of the program.
#pragma once

#include <stdint.h>

#include "runtime/short_string.h"
#include "runtime/standard_files.h"

/// Line 1 of the page and of the error page; a blank line follows it.
constexpr char kContentTypeLine[] = "Content-type: text/html";

/// Line 4 of the page.
constexpr char kVersionBanner[] = "<Font Color=\"grey\">Kestavon v0.1</FONT>";

/// The last line of the page, which closes the FONT element that a page
/// head opens.
constexpr char kPageEnd[] = "</FONT>";

/// What stands before the chosen line on line 5 of the page.
constexpr char kShownLinePrefix[] = " ...";

/// The most bytes of a chosen line that line 5 shows.
constexpr uint32_t kShownTextCapacity = kShortStringCapacity - (sizeof kShownLinePrefix - 1);

/// The most bytes a page writes to standard output: its lines, the page
/// head and the shown line at their longest. The error page writes fewer.
constexpr uint32_t kMostPageBytes = LineWriteBytes(kContentTypeLine) + LineWriteBytes("") +
                                    LineWriteBytes(kShortStringCapacity) +
                                    LineWriteBytes(kVersionBanner) +
                                    LineWriteBytes(kShortStringCapacity) + LineWriteBytes(kPageEnd);

/// Returns line 5 of the page: kShownLinePrefix and `chosen`, cut to 255
/// characters.
ShortString ShownLine(const ShortString& chosen);

/// Needs the program started. Writes the page, a line write at a time, and
/// ends the program with status 0; or ends it earlier, as the configuration
/// file and the lines file decide. Does not return.
[[noreturn]] void RunPage();
