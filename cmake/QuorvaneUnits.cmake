# Adds every subfolder of the current folder that has a CMakeLists.txt, in
# name order: one group of programs each.
macro(quorvane_add_subfolders)
  file(GLOB _quorvane_subdirs LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _quorvane_subdirs)
  foreach(_sub IN LISTS _quorvane_subdirs)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_sub}/CMakeLists.txt)
      add_subdirectory(${_sub})
    endif()
  endforeach()
endmacro()

# A unit made of several source files in one folder: one static library
# named quorvane_<unit> that links whichever platform and Part libraries
# already exist as targets.
function(quorvane_unit_library unit)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_library(quorvane_${unit} STATIC ${sources})
  foreach(lib quorvane_runtime quorvane_msgbox quorvane_keyboard quorvane_kernel quorvane_thread
              quorvane_messages quorvane_registry quorvane_classes quorvane_shell quorvane_forms
              quorvane_resources quorvane_keys quorvane_tray quorvane_serial)
    if(TARGET ${lib} AND NOT lib STREQUAL quorvane_${unit})
      target_link_libraries(quorvane_${unit} PUBLIC ${lib})
    endif()
  endforeach()
  target_link_libraries(quorvane_${unit} PUBLIC quorvane_types Threads::Threads ${CMAKE_DL_LIBS})
endfunction()
