// The one-line report of a run-time error stop.
#pragma once

#include "runtime/short_string.h"

/// Leaves in `report` the line that reports the stop described by
/// `ExitStatus`, `ErrorLocation`, `ErrorExceptionCode` and the source
/// position of `ErrorLocation`, ended by ".", CR and LF; always within 255
/// characters.
void BuildRunErrorReport(ShortString& report);
