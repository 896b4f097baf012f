# The tests of a cross build for Windows: GoogleTest built from Debian's
# sources for the target, and each test executable run under wine through
# tools/wine-run, in one wine prefix that the first test of a run makes and
# the last removes.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# Its own build names the targets GTest::gtest, GTest::gmock and so on.
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

set(KESTAVON_WINE_RUN ${CMAKE_SOURCE_DIR}/tools/wine-run ${CMAKE_BINARY_DIR}/wine)
find_program(KESTAVON_WINE NAMES wine64 wine)
if(KESTAVON_WINE)
  add_test(NAME wine_prefix_start COMMAND ${KESTAVON_WINE_RUN} start)
  add_test(NAME wine_prefix_stop COMMAND ${KESTAVON_WINE_RUN} stop)
  set_tests_properties(wine_prefix_start PROPERTIES FIXTURES_SETUP wine)
  set_tests_properties(wine_prefix_stop PROPERTIES FIXTURES_CLEANUP wine)
endif()

# kestavon_wine_tests(TARGET): the GoogleTest executable TARGET's tests,
# each a test of its own, run under wine; without wine one test that is
# skipped, or fails under CI=true.
function(kestavon_wine_tests target)
  set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${KESTAVON_WINE_RUN})
  if(KESTAVON_WINE)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
      PROPERTIES FIXTURES_REQUIRED wine)
  else()
    add_test(NAME ${target}_under_wine COMMAND ${KESTAVON_WINE_RUN} $<TARGET_FILE:${target}>)
    set_tests_properties(${target}_under_wine PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endfunction()
