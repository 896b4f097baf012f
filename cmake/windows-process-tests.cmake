# The process tests of kestavon.exe under wine, built for Linux beside the
# Linux ones: the same tests with Windows's codes (KESTAVON_UNDER_WINE), run
# through the cross build's launcher, and kestavon.exe made to fault.
include(${CMAKE_SOURCE_DIR}/cmake/wine.cmake)
get_filename_component(KESTAVON_WINDOWS_DIR ${KESTAVON_WINDOWS_PROGRAM} DIRECTORY)
find_program(KESTAVON_MINGW_NM x86_64-w64-mingw32-nm REQUIRED)
set(tests ${CMAKE_SOURCE_DIR}/tests)
add_executable(kestavon_windows_process_tests
  ${tests}/process/process_test.cpp ${tests}/process/windows_faults_test.cpp
  ${tests}/support/cgi_directory.cpp ${tests}/support/child_process.cpp
  ${tests}/support/expected_output.cpp ${tests}/support/wine_child.cpp)
target_compile_options(kestavon_windows_process_tests PRIVATE ${KESTAVON_TEST_FLAGS})
target_link_options(kestavon_windows_process_tests PRIVATE ${KESTAVON_TEST_LINK_FLAGS})
target_compile_definitions(kestavon_windows_process_tests PRIVATE
  KESTAVON_UNDER_WINE=1
  KESTAVON_PROGRAM="${KESTAVON_WINDOWS_PROGRAM}"
  KESTAVON_WINDOWS_LAUNCH="${KESTAVON_WINDOWS_DIR}/kestavon_launch.exe"
  KESTAVON_WINE="$<$<BOOL:${KESTAVON_WINE}>:${KESTAVON_WINE}>"
  KESTAVON_WINE_STATE="${CMAKE_BINARY_DIR}/wine"
  KESTAVON_MINGW_NM="${KESTAVON_MINGW_NM}"
  KESTAVON_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  KESTAVON_EXAMPLES="${CMAKE_SOURCE_DIR}/examples")
target_include_directories(kestavon_windows_process_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(kestavon_windows_process_tests PRIVATE GTest::gmock GTest::gtest GTest::gtest_main)
gtest_discover_tests(kestavon_windows_process_tests DISCOVERY_TIMEOUT 60 TEST_PREFIX windows.
  PROPERTIES FIXTURES_REQUIRED wine LABELS windows)
