# Regenerates the icon into WORK_DIR and compares it with the committed files.
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(
  COMMAND ${PYTHON} ${SOURCE_DIR}/tools/icon/make_icon.py --ico ${WORK_DIR}/mainicon.ico --cpp ${WORK_DIR}/mainicon_data.cpp
          --hicolor ${WORK_DIR}/hicolor
  WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "make_icon.py failed: ${rc}")
endif()
# MADE=COMMITTED pairs.
set(pairs "mainicon.ico=tools/icon/mainicon.ico" "mainicon_data.cpp=platform/resources/mainicon_data.cpp")
foreach(size 16 32 48 64 128 256)
  list(APPEND pairs "hicolor/${size}x${size}/apps/quorvane.png=data/icons/hicolor/${size}x${size}/apps/quorvane.png")
endforeach()
foreach(pair IN LISTS pairs)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 made)
  list(GET pair 1 committed)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/${made} ${SOURCE_DIR}/${committed} RESULT_VARIABLE diff)
  if(NOT diff EQUAL 0)
    message(FATAL_ERROR "${committed} differs from what tools/icon/make_icon.py makes; rerun the script")
  endif()
endforeach()
