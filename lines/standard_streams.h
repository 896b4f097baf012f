// Standard input, output and error of kestavon-lines: held from the start,
// so that no file the tool opens takes their numbers, and closed at the end,
// so that a write that failed changes the exit status.
#pragma once

/// Needs to run before anything is opened. Gives each of handles 0, 1 and
/// 2 that is closed /dev/null opened the other way (standard input for
/// writing, output and error for reading), so that using it fails with
/// EBADF as on a closed handle, and no file the tool opens takes its
/// number. False when that cannot be done.
bool HoldStandardStreams();

/// Needs the run's own status, once, at its end. Closes standard output
/// and flushes standard error. Returns `status`, or kStatusFailed when a
/// write to either failed, after saying on standard error, while it still
/// can, which one failed and why ("standard output: No space left on
/// device").
int CloseStandardStreams(int status);
