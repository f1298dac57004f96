# quorvane_test(NAME SOURCES... [LIBS libs...] [LABELS labels...] [TIMEOUT s])
# Makes one test executable linked with GoogleTest and registers its cases
# with CTest. Tests link the headless back end unless LIBS names another.
function(quorvane_test name)
  cmake_parse_arguments(QT "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${QT_SOURCES} ${QT_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${QT_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT QT_TIMEOUT)
    set(QT_TIMEOUT 120)
  endif()
  # The discovery step cannot pass a list through, so several labels become
  # one ("e2e,gui"); ctest -L and -LE match it by each part, as a regex does.
  string(REPLACE ";" "," labels "${QT_LABELS}")
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${QT_TIMEOUT} LABELS "${labels}"
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()
