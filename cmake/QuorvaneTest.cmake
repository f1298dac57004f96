# quorvane_test(NAME SOURCES... [LIBS libs...] LABELS labels... [THREADED_SUITES suites...]
#               [TIMEOUT s])
# Makes one test executable linked with GoogleTest and registers its cases
# with CTest. A test whose LIBS name a back end library (quorvane_headless,
# quorvane_desktop) gets the main that installs that back end's table
# before the cases run; the others get GoogleTest's own main.
#
# Every test carries a label: unit, integration, e2e, gui, soak, and
# threaded for the cases that run several threads (the ThreadSanitizer stage
# of scripts/test runs those). Give "threaded" in LABELS when every case of
# the executable is threaded, or name the threaded suites in THREADED_SUITES.
#
# Every executable with threaded cases is part of the target
# quorvane_threaded_tests, which the ThreadSanitizer stage of scripts/test
# and scripts/stress-threads build.
if(NOT TARGET quorvane_threaded_tests)
  add_custom_target(quorvane_threaded_tests)
endif()
function(quorvane_test name)
  cmake_parse_arguments(QT "" "TIMEOUT" "SOURCES;LIBS;LABELS;THREADED_SUITES" ${ARGN})
  if(NOT QT_LABELS)
    message(FATAL_ERROR "quorvane_test(${name}): give the test its LABELS")
  endif()
  add_executable(${name} ${QT_SOURCES} ${QT_UNPARSED_ARGUMENTS})
  if(quorvane_headless IN_LIST QT_LIBS OR quorvane_desktop IN_LIST QT_LIBS)
    set(test_main quorvane_test_main)
  else()
    set(test_main GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE ${test_main} ${QT_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT QT_TIMEOUT)
    set(QT_TIMEOUT 120)
  endif()
  # The discovery step cannot pass a list through, so several labels become
  # one ("e2e,gui"); ctest -L and -LE match it by each part, as a regex does.
  string(REPLACE ";" "," labels "${QT_LABELS}")
  if(QT_THREADED_SUITES OR "threaded" IN_LIST QT_LABELS)
    add_dependencies(quorvane_threaded_tests ${name})
  endif()
  if(QT_THREADED_SUITES)
    list(JOIN QT_THREADED_SUITES ".*:" threaded)
    gtest_discover_tests(${name} TEST_FILTER "${threaded}.*"
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${QT_TIMEOUT} LABELS "${labels},threaded"
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    gtest_discover_tests(${name} TEST_FILTER "-${threaded}.*"
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${QT_TIMEOUT} LABELS "${labels}"
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  else()
    gtest_discover_tests(${name}
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${QT_TIMEOUT} LABELS "${labels}"
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  endif()
endfunction()
