# quorvane_require(PREFIX OPTION modules...)
# pkg_check_modules(PREFIX IMPORTED_TARGET modules...), and when a module is
# missing an error that names the option which leaves the feature out
# (OPTION empty: the feature cannot be left out).
function(quorvane_require prefix option)
  pkg_check_modules(${prefix} QUIET IMPORTED_TARGET ${ARGN})
  if(NOT ${prefix}_FOUND)
    set(missing)
    foreach(module IN LISTS ARGN)
      pkg_check_modules(quorvane_probe QUIET ${module})
      if(NOT quorvane_probe_FOUND)
        list(APPEND missing ${module})
      endif()
    endforeach()
    list(JOIN missing ", " missing)
    if(option)
      message(FATAL_ERROR "Missing pkg-config modules: ${missing}. Install their development packages, "
                          "or configure with -D${option}=OFF to build without them.")
    else()
      message(FATAL_ERROR "Missing pkg-config modules: ${missing}. Install their development packages.")
    endif()
  endif()
endfunction()
