# The hardening Debian's dpkg-buildflags gives (hardening=+all), on every
# target by default: the installed tool holds cap_net_raw and parses bytes
# from the network. Included after cmake/Sanitizers.cmake, whose options it
# reads.
option(VLAN_INVENTORY_HARDENING "Build with Debian's hardening flags" ON)
if(NOT VLAN_INVENTORY_HARDENING)
  return()
endif()

include(CheckCXXCompilerFlag)
include(CheckPIESupported)

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
check_pie_supported(OUTPUT_VARIABLE _vinv_pie_output LANGUAGES CXX)
if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
  message(FATAL_ERROR "the linker cannot make position-independent executables:\n${_vinv_pie_output}"
                      "Configure with -DVLAN_INVENTORY_HARDENING=OFF to build without hardening.")
endif()

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
# Control-flow protection is per architecture, as dpkg-buildflags has it;
# each flag is taken where the compiler has it. (Clang accepts an arm64 flag
# on x86 with only a warning when linking, so the choice goes by processor.)
set(_vinv_flags -fstack-clash-protection)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86)$")
  list(APPEND _vinv_flags -fcf-protection)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  list(APPEND _vinv_flags -mbranch-protection=standard)
endif()
foreach(_vinv_flag IN LISTS _vinv_flags)
  string(MAKE_C_IDENTIFIER "VINV_HAS${_vinv_flag}" _vinv_var)
  check_cxx_compiler_flag("${_vinv_flag}" ${_vinv_var})
  if(${_vinv_var})
    add_compile_options("${_vinv_flag}")
  endif()
endforeach()
add_link_options(-Wl,-z,relro -Wl,-z,now)

# Debian builds at -O2; CMake's Release default is -O3. The later -O wins.
add_compile_options($<$<CONFIG:Release>:-O2>)

# Fortified libc calls need an optimized build (glibc warns otherwise, an
# error under -Werror), and ASan's interceptors stand in for the same calls,
# so the instrumented builds go without.
if(NOT VLAN_INVENTORY_SANITIZE AND NOT VLAN_INVENTORY_FUZZ)
  add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()
