# The build's list of further switches (SWITCH_ADDRESSES), compiled into the
# program as one small table: ten thousand addresses cost one short compile,
# not a program each. Included from src/CMakeLists.txt.

# Writes the source of BuiltInSwitches() (fleet/switch_name.h) for the
# addresses `items` to `output`, touching it only when its text changes, so a
# configure that keeps the list rebuilds nothing.
function(vinv_write_built_in_switches output items)
  set(text "// Written by configure from SWITCH_ADDRESSES; do not edit.\n")
  string(APPEND text "#include \"fleet/switch_name.h\"\n\nnamespace vinv {\n")
  if(items)
    set(rows "${items}")
    list(TRANSFORM rows REPLACE "\\." ", ")
    list(JOIN rows "},\n    {" rows)
    string(APPEND text "namespace {\nconstexpr SwitchAddress kBuiltIn[] = {\n    {${rows}},\n};\n"
           "}  // namespace\n\n"
           "std::span<const SwitchAddress> BuiltInSwitches() { return kBuiltIn; }\n")
  else()
    string(APPEND text "std::span<const SwitchAddress> BuiltInSwitches() { return {}; }\n")
  endif()
  string(APPEND text "}  // namespace vinv\n")
  set(old "")
  if(EXISTS "${output}")
    file(READ "${output}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${output}" "${text}")
  endif()
endfunction()
