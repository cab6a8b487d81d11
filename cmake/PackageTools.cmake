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
endif()
