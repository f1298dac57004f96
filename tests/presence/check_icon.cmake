# Regenerates the icon into WORK_DIR and compares it with the committed files.
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(
  COMMAND ${PYTHON} ${SOURCE_DIR}/tools/icon/make_icon.py --ico ${WORK_DIR}/mainicon.ico --cpp ${WORK_DIR}/mainicon_data.cpp
  WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "make_icon.py failed: ${rc}")
endif()
foreach(pair "mainicon.ico;tools/icon/mainicon.ico" "mainicon_data.cpp;platform/resources/mainicon_data.cpp")
  list(GET pair 0 made)
  list(GET pair 1 committed)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/${made} ${SOURCE_DIR}/${committed} RESULT_VARIABLE diff)
  if(NOT diff EQUAL 0)
    message(FATAL_ERROR "${committed} differs from what tools/icon/make_icon.py makes; rerun the script")
  endif()
endforeach()
