# quorvane_export_headers(TARGET [HEADERS headers...])
# Makes the headers of the calling folder (every *.h in it, or the HEADERS
# named) reachable by their paths from the source root, for TARGET and for
# whatever links it, and for no one else: each is linked into
# ${CMAKE_BINARY_DIR}/include/TARGET/<folder>/, which is TARGET's include
# folder (PUBLIC, or INTERFACE for a library of headers only, PRIVATE for a
# program). With no include folder common to all, a file compiles only when
# its target links the library of every header it includes. A library built
# from several folders (one per injector or tray kind) calls this in each.
function(quorvane_export_headers target)
  cmake_parse_arguments(QEH "" "" "HEADERS" ${ARGN})
  if(QEH_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quorvane_export_headers(${target}): unknown arguments ${QEH_UNPARSED_ARGUMENTS}")
  endif()
  if(QEH_HEADERS)
    set(headers ${QEH_HEADERS})
  else()
    file(GLOB headers LIST_DIRECTORIES false RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  endif()
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  # Made afresh once per configuration, so that a header moved elsewhere or
  # removed since the last one is no longer found here.
  get_property(done GLOBAL PROPERTY QUORVANE_HEADER_TARGETS)
  if(NOT target IN_LIST done)
    set_property(GLOBAL APPEND PROPERTY QUORVANE_HEADER_TARGETS ${target})
    file(REMOVE_RECURSE ${root})
    file(MAKE_DIRECTORY ${root})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      target_include_directories(${target} INTERFACE ${root})
    elseif(type STREQUAL "EXECUTABLE")
      target_include_directories(${target} PRIVATE ${root})
    else()
      target_include_directories(${target} PUBLIC ${root})
    endif()
  endif()
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(header IN LISTS headers)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${header})
      message(FATAL_ERROR "quorvane_export_headers(${target}): no ${folder}/${header}")
    endif()
    get_filename_component(sub ${root}/${folder}/${header} DIRECTORY)
    file(MAKE_DIRECTORY ${sub})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${root}/${folder}/${header} SYMBOLIC)
  endforeach()
endfunction()
