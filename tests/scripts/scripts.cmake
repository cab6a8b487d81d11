# The README's scripts as a newcomer meets them. Included from
# tests/CMakeLists.txt.

# The README's package lists are those of scripts/packages.sh.
add_test(NAME scripts.readme-packages
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/scripts/readme_packages.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(scripts.readme-packages PROPERTIES TIMEOUT 30 LABELS scripts)

# scripts/demo.sh whole, its build in a tree of the suite's (kept between
# runs, so a second run only checks it is current).
add_test(NAME scripts.demo
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/scripts/demo.sh ${PROJECT_SOURCE_DIR}
                 ${CMAKE_CURRENT_BINARY_DIR}/demo-build)
set_tests_properties(scripts.demo PROPERTIES TIMEOUT 600 LABELS scripts SKIP_RETURN_CODE 77)
