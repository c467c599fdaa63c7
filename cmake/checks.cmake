# The checks that run beside the tests proper in the primary native
# configuration: the unit and integration tests again under the sanitizers
# (label sanitize, in build/asan), a short run of every fuzz target from its
# seeds (label fuzz), shellcheck over our shell scripts and the one-definition
# check (label lint).
# COST starts the long ones first, so that they overlap the Wine tests.

add_test(NAME sanitize COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/sanitize.sh
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(sanitize PROPERTIES LABELS sanitize TIMEOUT 2400 COST 1000)

set(QSFX_FUZZ_SECONDS 30 CACHE STRING "length of each fuzz target's run in make test")
add_test(NAME fuzz_build COMMAND sh ${CMAKE_SOURCE_DIR}/fuzz/build.sh
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(fuzz_build PROPERTIES LABELS fuzz TIMEOUT 1200 COST 900
  FIXTURES_SETUP fuzz_targets)
file(GLOB QSFX_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/fuzz_*.cpp)
foreach(src ${QSFX_FUZZ_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_test(NAME ${name}
    COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/fuzz-run.sh ${name} ${QSFX_FUZZ_SECONDS}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600 COST 800
    FIXTURES_REQUIRED fuzz_targets)
endforeach()

# No two definitions of a same-named type reach one program (cmake/odr_check.cmake).
add_test(NAME odr COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR}
  -DPYTHON=${Python3_EXECUTABLE} -P ${CMAKE_SOURCE_DIR}/cmake/odr_check.cmake)
set_tests_properties(odr PROPERTIES LABELS lint TIMEOUT 1200 COST 700)

file(GLOB QSFX_SHELL_SCRIPTS CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/scripts/*.sh ${CMAKE_SOURCE_DIR}/bench/*.sh)
find_program(SHELLCHECK shellcheck REQUIRED)
add_test(NAME shellcheck
  COMMAND ${SHELLCHECK} ${QSFX_SHELL_SCRIPTS} ${CMAKE_SOURCE_DIR}/.ci/run
          ${CMAKE_SOURCE_DIR}/fuzz/build.sh ${CMAKE_SOURCE_DIR}/tests/wine/run_under_wine.sh
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(shellcheck PROPERTIES LABELS lint)
