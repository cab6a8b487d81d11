# Install layout and the Debian package. Included last from the top-level
# CMakeLists.txt, so the targets vlan-inventory and switch-sim exist here.
include(GNUInstallDirs)

set(VLAN_INVENTORY_DOC_DIR "${CMAKE_INSTALL_DATADIR}/doc/vlan-inventory")
set(VLAN_INVENTORY_UNIT_DIR "lib/systemd/system")

install(TARGETS vlan-inventory RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# The simulator is shipped for trying the tool out; its build name is too
# generic for /usr/bin.
install(PROGRAMS "$<TARGET_FILE:switch-sim>"
        DESTINATION "${CMAKE_INSTALL_BINDIR}"
        RENAME vlan-inventory-switch-sim)
# install(PROGRAMS) is never stripped, unlike install(TARGETS); do what the
# latter does under cmake --install --strip and CPACK_STRIP_FILES.
if(CMAKE_STRIP)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\"
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vlan-inventory-switch-sim\")
    endif()
  ")
endif()

# Debian wants man pages gzip'd with -n (no name or time stamp) so the package
# builds the same twice; man reads either form, so the .gz is installed always.
set(VLAN_INVENTORY_MAN_SOURCE "${PROJECT_SOURCE_DIR}/man/vlan-inventory.1")
find_program(GZIP_PROGRAM gzip)
if(GZIP_PROGRAM)
  set(VLAN_INVENTORY_MAN_GZ "${CMAKE_CURRENT_BINARY_DIR}/man/vlan-inventory.1.gz")
  add_custom_command(
    OUTPUT "${VLAN_INVENTORY_MAN_GZ}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/man"
    COMMAND "${GZIP_PROGRAM}" -9n -c "${VLAN_INVENTORY_MAN_SOURCE}" > "${VLAN_INVENTORY_MAN_GZ}"
    DEPENDS "${VLAN_INVENTORY_MAN_SOURCE}"
    COMMENT "Compressing the man page"
    VERBATIM)
  add_custom_target(vlan-inventory-man ALL DEPENDS "${VLAN_INVENTORY_MAN_GZ}")
  install(FILES "${VLAN_INVENTORY_MAN_GZ}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
else()
  install(FILES "${VLAN_INVENTORY_MAN_SOURCE}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endif()

if(NOT EXISTS "${PROJECT_SOURCE_DIR}/README.md")
  message(WARNING "README.md is missing; the package will have no documentation besides the man page")
endif()
install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION "${VLAN_INVENTORY_DOC_DIR}" OPTIONAL)

# The units name /usr/bin/vlan-inventory so that systemd-analyze can check
# them as they stand in the tree; at install time the path follows the prefix
# (cmake --install's /usr/local, the package's /usr).
install(CODE "
  set(_vinv_unit_sources
      \"${PROJECT_SOURCE_DIR}/systemd/vlan-inventory.service\"
      \"${PROJECT_SOURCE_DIR}/systemd/vlan-inventory.timer\")
  set(_vinv_unit_stage \"${CMAKE_CURRENT_BINARY_DIR}/systemd-staged\")
  file(MAKE_DIRECTORY \"\${_vinv_unit_stage}\")
  set(_vinv_staged)
  foreach(_vinv_src IN LISTS _vinv_unit_sources)
    file(READ \"\${_vinv_src}\" _vinv_text)
    string(REPLACE \"=/usr/bin/\" \"=\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\" _vinv_text \"\${_vinv_text}\")
    get_filename_component(_vinv_name \"\${_vinv_src}\" NAME)
    file(WRITE \"\${_vinv_unit_stage}/\${_vinv_name}\" \"\${_vinv_text}\")
    list(APPEND _vinv_staged \"\${_vinv_unit_stage}/\${_vinv_name}\")
  endforeach()
  file(INSTALL \${_vinv_staged}
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${VLAN_INVENTORY_UNIT_DIR}\"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
")

# --- Debian package (cpack -G DEB in the build folder) ---
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "vlan-inventory")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "vlan-inventory developers")
set(CPACK_PACKAGE_CONTACT "vlan-inventory developers <vlan-inventory@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "VLAN inventory of one managed switch over its command line")
# CPack indents the lines and turns the empty ones into the " ." of the
# control file.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"vlan-inventory checks that the switch answers one ICMP echo request,
connects to its command line on TCP port 23, pages through the VLAN
listing, queries each listed VLAN and writes a line-by-line report to
standard output. It takes no arguments, reads no input and stores nothing.

This package is built for the switch at ${SWITCH_ADDRESS}; the address is
fixed at build time (CMake variable SWITCH_ADDRESS).

The package also ships vlan-inventory-switch-sim, a simulated switch for
trying the tool out, and a systemd service and daily timer (not enabled).")

find_program(DPKG_PROGRAM dpkg)
if(DPKG_PROGRAM)
  execute_process(COMMAND "${DPKG_PROGRAM}" --print-architecture
                  OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# setcap in postinst gives the echo probe its rights; without it only root
# (or a wide ping_group_range) can run the tool.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libcap2-bin")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/packaging/postinst"
    "${PROJECT_SOURCE_DIR}/packaging/prerm"
    "${PROJECT_SOURCE_DIR}/packaging/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_STRIP_FILES TRUE)

include(CPack)
