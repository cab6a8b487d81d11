# Read by cpack before each generator runs. A .deb without Depends installs
# anywhere and then fails to start, and CPack makes one without a word when
# dpkg-shlibdeps is missing (and fails naming neither package without file).
if(CPACK_GENERATOR STREQUAL "DEB")
  cmake_policy(PUSH)
  cmake_policy(SET CMP0109 NEW)  # a program must be executable to count
  set(_vinv_missing)
  find_program(_VINV_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT _VINV_DPKG_SHLIBDEPS)
    list(APPEND _vinv_missing "dpkg-shlibdeps (Debian package dpkg-dev)")
  endif()
  find_program(_VINV_FILE file)
  if(NOT _VINV_FILE)
    list(APPEND _vinv_missing "file (Debian package file)")
  endif()
  cmake_policy(POP)
  if(_vinv_missing)
    list(JOIN _vinv_missing ", " _vinv_missing)
    message(FATAL_ERROR
      "The package's Depends come from dpkg-shlibdeps, which needs dpkg-dev and file; "
      "missing: ${_vinv_missing}. Install them (apt-get install dpkg-dev file) and run cpack again.")
  endif()
  # CPack finds the programs to ask dpkg-shlibdeps about by running file on
  # every file of the package, one process each: minutes for a fleet's ten
  # thousand links and drop-ins. The package has two programs, and they are
  # known, so they are asked about here, as CPack would (an empty
  # debian/control in the working folder, -O), and CPack's search is off.
  set(_vinv_work "${CPACK_TOPLEVEL_DIRECTORY}/vinv-shlibdeps")
  file(REMOVE_RECURSE "${_vinv_work}")
  file(MAKE_DIRECTORY "${_vinv_work}/debian")
  file(WRITE "${_vinv_work}/debian/control" "")
  execute_process(COMMAND "${_VINV_DPKG_SHLIBDEPS}" -O ${CPACK_VINV_PROGRAMS}
                  WORKING_DIRECTORY "${_vinv_work}"
                  OUTPUT_VARIABLE _vinv_shlibs ERROR_VARIABLE _vinv_err RESULT_VARIABLE _vinv_rc
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REMOVE_RECURSE "${_vinv_work}")
  if(NOT _vinv_rc EQUAL 0 OR NOT _vinv_shlibs MATCHES "^shlibs:Depends=(.+)$")
    message(FATAL_ERROR "dpkg-shlibdeps -O ${CPACK_VINV_PROGRAMS} failed (${_vinv_rc}): "
                        "${_vinv_err}${_vinv_shlibs}")
  endif()
  # The libraries' packages first, then what the maintainer scripts need.
  if(CPACK_DEBIAN_PACKAGE_DEPENDS)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}, ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
endif()
