# The package's changelog (packaging/changelog, Debian format) is the one
# record of releases: its top entry must be the project's version, and its
# trailer names who made that release, the default package maintainer.
#
#   vinv_read_changelog(PATH PACKAGE VERSION OUT_MAINTAINER)
#     fails configuring unless the top entry of PATH is PACKAGE at VERSION
#     with a well-formed trailer; sets OUT_MAINTAINER to its "Name <address>".
#   vinv_check_maintainer(VALUE WHAT)
#     fails unless VALUE is one "Name <user@host.domain>".
#
# As a script, for the tests:
#   cmake -DCHANGELOG=PATH -DPACKAGE=NAME -DVERSION=V -P DebianChangelog.cmake
#   cmake -DCHECK_MAINTAINER=VALUE -P DebianChangelog.cmake

function(vinv_check_maintainer value what)
  # lintian takes a host without a dot (localhost, say) for a bogus one.
  if(NOT value MATCHES "^[^<>@\n]*[^<>@ \n] <[^<>@ \n]+@[^<>@ \n.]+(\\.[^<>@ \n.]+)+>$")
    message(FATAL_ERROR
      "${what} '${value}' is not one \"Name <user@host.domain>\" (the host needs a dot)")
  endif()
endfunction()

function(vinv_read_changelog path package version out_maintainer)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "no changelog at ${path}")
  endif()
  file(READ "${path}" text)
  set(header_re "^([a-z0-9][a-z0-9.+-]*) \\(([^() \n]+)\\) [^;\n]+; [^\n]*urgency=[a-z]+[^\n]*\n")
  if(NOT text MATCHES "${header_re}")
    message(FATAL_ERROR
      "${path}: the first line is not a Debian changelog entry header "
      "(\"${package} (VERSION) DISTRIBUTION; urgency=URGENCY\")")
  endif()
  set(top_package "${CMAKE_MATCH_1}")
  set(top_version "${CMAKE_MATCH_2}")
  string(LENGTH "${CMAKE_MATCH_0}" header_length)
  if(NOT top_package STREQUAL package)
    message(FATAL_ERROR "${path}: the top entry is for '${top_package}', not '${package}'")
  endif()
  if(NOT top_version STREQUAL version)
    message(FATAL_ERROR
      "${path}: the top entry is version ${top_version}, the project is ${version}; "
      "add an entry for ${version} on top (or fix project(VERSION))")
  endif()

  # The entry runs up to its trailer; a line starting in column 1 before
  # that would be the next entry's header.
  string(SUBSTRING "${text}" ${header_length} -1 body)
  if(NOT body MATCHES "\n -- ([^\n]+)  ([^\n]+)(\n|$)")
    message(FATAL_ERROR "${path}: the top entry has no \" -- Name <address>  Date\" trailer")
  endif()
  set(maintainer "${CMAKE_MATCH_1}")
  string(FIND "${body}" "${CMAKE_MATCH_0}" trailer_at)
  string(SUBSTRING "${body}" 0 ${trailer_at} entry)
  if(entry MATCHES "(^|\n)[^ \n]")
    message(FATAL_ERROR "${path}: the top entry has no trailer before the next entry starts")
  endif()
  vinv_check_maintainer("${maintainer}" "${path}: the top entry's trailer")
  set(${out_maintainer} "${maintainer}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE AND DEFINED CHECK_MAINTAINER)
  vinv_check_maintainer("${CHECK_MAINTAINER}" "maintainer")
  message("maintainer ok: ${CHECK_MAINTAINER}")
elseif(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  vinv_read_changelog("${CHANGELOG}" "${PACKAGE}" "${VERSION}" maintainer)
  message("${PACKAGE} ${VERSION}: ${maintainer}")
endif()
