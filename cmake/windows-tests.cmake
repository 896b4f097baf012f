# The tests of a cross build for Windows (GoogleTest built for the target by
# tests/CMakeLists.txt): each test executable run under wine through
# tools/wine-run; and the launcher through which the process tests run
# kestavon.exe.

include(${CMAKE_SOURCE_DIR}/cmake/wine.cmake)

# The process tests' launcher, which a build for Linux runs under wine
# (tests/support/windows_launch.cpp).
add_executable(kestavon_launch ${CMAKE_SOURCE_DIR}/tests/support/windows_launch.cpp)
target_compile_options(kestavon_launch PRIVATE ${KESTAVON_WARNINGS} -municode)
target_link_options(kestavon_launch PRIVATE -municode)
set_target_properties(kestavon_launch PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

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
