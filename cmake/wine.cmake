# Windows programs under wine for the tests: KESTAVON_WINE_RUN runs one
# through tools/wine-run, and the tests that require the fixture `wine` share
# one wine prefix that the first of a run makes and the last removes.
set(KESTAVON_WINE_RUN ${CMAKE_SOURCE_DIR}/tools/wine-run ${CMAKE_BINARY_DIR}/wine)
find_program(KESTAVON_WINE NAMES wine64 wine)
if(KESTAVON_WINE)
  add_test(NAME wine_prefix_start COMMAND ${KESTAVON_WINE_RUN} start)
  add_test(NAME wine_prefix_stop COMMAND ${KESTAVON_WINE_RUN} stop)
  set_tests_properties(wine_prefix_start PROPERTIES FIXTURES_SETUP wine)
  set_tests_properties(wine_prefix_stop PROPERTIES FIXTURES_CLEANUP wine)
endif()
