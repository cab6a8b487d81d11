# Run by cpack after it made the package (CPACK_POST_BUILD_SCRIPTS): the
# Installed-Size of a fleet's package, whose links CPack counts as programs,
# is set to what its files take (DebInstalledSize.sh).
if(CPACK_GENERATOR STREQUAL "DEB")
  foreach(_vinv_deb IN LISTS CPACK_PACKAGE_FILES)
    execute_process(COMMAND "${CMAKE_CURRENT_LIST_DIR}/DebInstalledSize.sh" "${_vinv_deb}"
                    RESULT_VARIABLE _vinv_rc)
    if(NOT _vinv_rc EQUAL 0)
      message(FATAL_ERROR "could not set the Installed-Size of ${_vinv_deb}")
    endif()
  endforeach()
endif()
