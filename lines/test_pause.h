// The points where the tests' own build of the tool can stop a fix, so that
// a test can change the file or its directory under it. The shipped tool
// never stops: only the tests' main sets the hook.
#pragma once

/// Set by the tests' build of the tool before it runs, null elsewhere; a
/// global, as the hook belongs to the whole run and no caller should carry it.
extern void (*g_pause_for_test)(const char* point);

/// Calls the tests' hook with `point` ("read": the file is open and mapped,
/// not yet read; "replace": the repaired file is written, not yet checked
/// nor renamed; "names": the file is found unwritten, its names and status
/// not yet checked; "rename": the file is checked, not yet renamed).
inline void PauseForTest(const char* point) {
  if (g_pause_for_test != nullptr) g_pause_for_test(point);
}
