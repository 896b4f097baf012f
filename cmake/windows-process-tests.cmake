# The process tests of kestavon.exe under wine, built for Linux beside the
# Linux ones: the same tests with Windows's codes (KESTAVON_UNDER_WINE), run
# through the cross build's launcher, and kestavon.exe made to fault.
include(${CMAKE_SOURCE_DIR}/cmake/wine.cmake)
get_filename_component(KESTAVON_WINDOWS_DIR ${KESTAVON_WINDOWS_PROGRAM} DIRECTORY)
find_program(KESTAVON_MINGW_NM x86_64-w64-mingw32-nm REQUIRED)
kestavon_process_tests(kestavon_windows_process_tests
  process/process_test.cpp process/windows_faults_test.cpp support/wine_child.cpp
  PROGRAM ${KESTAVON_WINDOWS_PROGRAM}
  DEFINITIONS
    KESTAVON_UNDER_WINE=1
    KESTAVON_WINDOWS_LAUNCH="${KESTAVON_WINDOWS_DIR}/kestavon_launch.exe"
    KESTAVON_WINE="$<$<BOOL:${KESTAVON_WINE}>:${KESTAVON_WINE}>"
    KESTAVON_WINE_STATE="${CMAKE_BINARY_DIR}/wine"
    KESTAVON_MINGW_NM="${KESTAVON_MINGW_NM}"
  TEST_PREFIX windows.
  PROPERTIES FIXTURES_REQUIRED wine LABELS windows)
