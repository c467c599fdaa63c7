# Native build: the engine as a library, the qsfx builder, unit tests
# (GoogleTest through CTest), the integration and Wine tests (labels
# "integration", "wine"), the sanitizer, fuzz and shellcheck checks
# (cmake/checks.cmake) and benchmarks. QSFX_SANITIZE=ON makes the same build
# under the sanitizers (build/asan, without those checks).
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()
option(QSFX_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(QSFX_SANITIZE)
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g")
else()
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g")
endif()
add_compile_options(-Wall -Wextra -Wno-missing-field-initializers -Werror)

# Under the sanitizers any finding ends the program.
if(QSFX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# The stub build's programs, linked into this configuration's bin folder:
# qsfx takes the stub beside itself, the tests take everything from one folder.
set(QSFX_STUB_BIN_DIR ${CMAKE_SOURCE_DIR}/build/win32/bin CACHE PATH
    "bin folder of the stub build (qsfx-stub.exe, uia.exe, uia_msgbox.exe)")
file(MAKE_DIRECTORY ${QSFX_BIN_DIR})
foreach(exe qsfx-stub.exe uia.exe uia_msgbox.exe)
  file(CREATE_LINK ${QSFX_STUB_BIN_DIR}/${exe} ${QSFX_BIN_DIR}/${exe} SYMBOLIC)
endforeach()
# The compilation database that clang-tidy reads (tests/integration/test_static_checks.py).
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

file(GLOB QSFX_POSIX_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/*_posix.cpp)
add_library(qengine STATIC ${QSFX_ENGINE_SOURCES} ${QSFX_POSIX_SOURCES} ${QSFX_GENERATED})
target_include_directories(qengine PUBLIC ${CMAKE_SOURCE_DIR})

# The builder, one folder per job: cli/ (the qsfx commands), make/ (making
# self-extractors), inspect/ (info and verify), zip/ (reading and walking ZIP
# input, PE images and the seal), native/ (the platform overlays for native
# runs of the engine), each including only its own and lower folders.
file(GLOB_RECURSE QSFX_BUILDER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/builder/*.cpp)
list(FILTER QSFX_BUILDER_SOURCES EXCLUDE REGEX "/cli/main\\.cpp$")
add_library(qbuilder STATIC ${QSFX_BUILDER_SOURCES})
# The builder compresses folders with libdeflate (zlib for big files' pieces)
# on several threads; the decoder's tests and the benchmark use it too.
find_library(DEFLATE_LIB deflate)
find_path(DEFLATE_INCLUDE_DIR libdeflate.h)
if(NOT DEFLATE_LIB OR NOT DEFLATE_INCLUDE_DIR)
  message(FATAL_ERROR "libdeflate (libdeflate.h and the library) not found: install "
                      "libdeflate-dev (scripts/install-deps.sh installs it)")
endif()
find_package(Threads REQUIRED)
target_link_libraries(qbuilder PUBLIC qengine z ${DEFLATE_LIB} Threads::Threads)
target_include_directories(qbuilder PRIVATE ${CMAKE_BINARY_DIR}/generated)
add_executable(qsfx ${CMAKE_SOURCE_DIR}/builder/cli/main.cpp)
target_link_libraries(qsfx PRIVATE qbuilder)
target_include_directories(qsfx PRIVATE ${CMAKE_BINARY_DIR}/generated)
set_target_properties(qsfx PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QSFX_BIN_DIR})
# The manual page, written from qsfx's own help texts (make install installs it).
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/qsfx.1
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_manpage.py $<TARGET_FILE:qsfx>
          ${CMAKE_BINARY_DIR}/qsfx.1
  DEPENDS qsfx ${CMAKE_SOURCE_DIR}/tools/gen_manpage.py
  COMMENT "Writing the qsfx manual page")
add_custom_target(qsfx_manpage ALL DEPENDS ${CMAKE_BINARY_DIR}/qsfx.1)

enable_testing()
find_package(GTest REQUIRED)
file(GLOB_RECURSE QSFX_TEST_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/tests/unit/*.cpp ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
add_executable(qsfx_tests ${QSFX_TEST_SOURCES})
target_link_libraries(qsfx_tests PRIVATE qbuilder GTest::gtest GTest::gtest_main z ${DEFLATE_LIB})
set_target_properties(qsfx_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QSFX_BIN_DIR})
target_compile_definitions(qsfx_tests PRIVATE
  QSFX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QSFX_BIN_DIR="${QSFX_BIN_DIR}")
# The unit tests make their scratch folders under a TMPDIR of their own,
# emptied before them; unit_tmpdir_left_empty fails when any is left behind.
# It sits under /tmp with a name taken from this build folder, so that the
# paths the engine makes stay the same length wherever the checkout lives
# (the engine refuses paths over 259 characters, and some cases sit near it).
string(MD5 QSFX_BUILD_HASH "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${QSFX_BUILD_HASH}" 0 8 QSFX_BUILD_HASH)
set(QSFX_UNIT_TMPDIR /tmp/qsfx-unit-${QSFX_BUILD_HASH})
add_test(NAME unit_tmpdir_prepare COMMAND ${CMAKE_COMMAND}
  -DDIR=${QSFX_UNIT_TMPDIR} -DMODE=prepare -P ${CMAKE_SOURCE_DIR}/cmake/tmpdir_check.cmake)
add_test(NAME unit_tmpdir_left_empty COMMAND ${CMAKE_COMMAND}
  -DDIR=${QSFX_UNIT_TMPDIR} -DMODE=check -P ${CMAKE_SOURCE_DIR}/cmake/tmpdir_check.cmake)
set_tests_properties(unit_tmpdir_prepare PROPERTIES LABELS unit FIXTURES_SETUP unit_tmpdir)
set_tests_properties(unit_tmpdir_left_empty PROPERTIES LABELS unit FIXTURES_CLEANUP unit_tmpdir)
include(GoogleTest)
gtest_discover_tests(qsfx_tests WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  PROPERTIES LABELS unit FIXTURES_REQUIRED unit_tmpdir
             ENVIRONMENT TMPDIR=${QSFX_UNIT_TMPDIR}
             ENVIRONMENT_MODIFICATION QSFX_BIN_DIR=set:${QSFX_BIN_DIR}
  DISCOVERY_TIMEOUT 60)

# Tests written in Python (real tools, the built stub under Wine).
file(GLOB QSFX_PY_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/integration/test_*.py)
foreach(t ${QSFX_PY_TESTS})
  get_filename_component(name ${t} NAME_WE)
  add_test(NAME py_${name}
    COMMAND ${Python3_EXECUTABLE} -m pytest -q -x ${t}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(py_${name} PROPERTIES LABELS integration TIMEOUT 900
    ENVIRONMENT QSFX_BIN_DIR=${QSFX_BIN_DIR})
endforeach()
# clang-format and clang-tidy read the sources, not this configuration's
# programs: they carry the lint label too, which the sanitizer run leaves out.
# Long enough to be started early, beside the Wine tests.
set_property(TEST py_test_static_checks APPEND PROPERTY LABELS lint)
set_property(TEST py_test_static_checks PROPERTY COST 700)
file(GLOB QSFX_WINE_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/wine/test_*.py)
foreach(t ${QSFX_WINE_TESTS})
  get_filename_component(name ${t} NAME_WE)
  add_test(NAME wine_${name}
    COMMAND ${CMAKE_SOURCE_DIR}/tests/wine/run_under_wine.sh ${Python3_EXECUTABLE} -m pytest -q ${t}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(wine_${name} PROPERTIES LABELS wine TIMEOUT 1500 RESOURCE_LOCK wine COST 950
    ENVIRONMENT QSFX_BIN_DIR=${QSFX_BIN_DIR})
endforeach()

if(NOT QSFX_SANITIZE)
  include(${CMAKE_SOURCE_DIR}/cmake/checks.cmake)
endif()

# Benchmarks (built, not run by the tests).
file(GLOB QSFX_BENCH_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cpp)
foreach(src ${QSFX_BENCH_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE qengine z ${DEFLATE_LIB})
  # Its i386 build under the stub's flags (bench/inflate_stub_build.sh) has none.
  target_compile_definitions(${name} PRIVATE QSFX_HAVE_LIBDEFLATE=1)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QSFX_BIN_DIR})
endforeach()
