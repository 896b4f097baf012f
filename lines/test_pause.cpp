/*
 * Holds the one definition of the hook, null at start, so that PauseForTest does nothing.
 */
#include "lines/test_pause.h"

void (*g_pause_for_test)(const char* point) = nullptr;
