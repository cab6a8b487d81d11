# Instrumented builds, each in a build directory of its own:
#   VLAN_INVENTORY_SANITIZE  ASan and UBSan on everything (gcc or clang), for
#                            running the unit and end-to-end suites (.ci/sanitize.sh)
#   VLAN_INVENTORY_FUZZ      the libFuzzer targets in fuzz/ (clang only), with the
#                            library under coverage, ASan and UBSan (.ci/fuzz.sh)
# Any sanitizer finding ends the process, so a test or a fuzz run fails on it.
option(VLAN_INVENTORY_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(VLAN_INVENTORY_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

set(_vinv_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

if(VLAN_INVENTORY_SANITIZE)
  add_compile_options(${_vinv_sanitizers})
  add_link_options(${_vinv_sanitizers})
endif()

if(VLAN_INVENTORY_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VLAN_INVENTORY_FUZZ needs clang for libFuzzer: configure with CXX=clang++")
  endif()
  # Coverage for the fuzzer in every object; the fuzzer's own main is linked
  # into the fuzz targets only (fuzz/CMakeLists.txt).
  add_compile_options(-fsanitize=fuzzer-no-link ${_vinv_sanitizers})
  add_link_options(${_vinv_sanitizers})
endif()
