# Stub build (MinGW-w64 i686): the freestanding self-extractor stub and the
# UI-automation helper used by the Wine tests.
#
# The stub: a GUI PE32 for i386 without any C or C++ runtime. Our own entry
# routine (StubEntry) calls WinMain; memcpy and friends come from
# stub/crt_win32.cpp, 64-bit division and the stack probe from libgcc.
# Marked NX-compatible (its data are never executed); fixed base, no
# relocations.
enable_language(RC)

file(GLOB QSFX_STUB_WIN32_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/platform/*_win32.cpp ${CMAKE_SOURCE_DIR}/stub/*_win32.cpp
  ${CMAKE_SOURCE_DIR}/ui/*.cpp ${CMAKE_SOURCE_DIR}/launch/*.cpp)

# Our icon, drawn at build time.
set(QSFX_ICON ${CMAKE_BINARY_DIR}/generated/quillo.ico)
add_custom_command(
  OUTPUT ${QSFX_ICON}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_icon.py ${QSFX_ICON}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen_icon.py
  COMMENT "Drawing the stub's icon")
set(QSFX_STUB_RC ${CMAKE_SOURCE_DIR}/stub/res/stub.rc)
set_source_files_properties(${QSFX_STUB_RC} PROPERTIES
  OBJECT_DEPENDS "${QSFX_ICON};${CMAKE_SOURCE_DIR}/stub/res/stub.manifest;${CMAKE_BINARY_DIR}/generated/qsfx_version.h")

add_executable(qsfx-stub WIN32
  ${QSFX_ENGINE_SOURCES} ${QSFX_STUB_WIN32_SOURCES} ${QSFX_GENERATED} ${QSFX_STUB_RC})
target_include_directories(qsfx-stub PRIVATE
  ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated ${CMAKE_SOURCE_DIR}/stub/res)
target_compile_definitions(qsfx-stub PRIVATE $<$<COMPILE_LANGUAGE:CXX>:QSFX_STUB_BUILD>)
# No frame pointer and 4-byte stack alignment (what Windows gives a 32-bit
# thread; an i386 build uses no SSE): about 1 KiB less code.
target_compile_options(qsfx-stub PRIVATE $<$<COMPILE_LANGUAGE:CXX>:
  -Os -march=i386 -ffreestanding -fno-exceptions -fno-rtti
  -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-threadsafe-statics
  -fno-stack-protector -ffunction-sections -fno-ident -mpreferred-stack-boundary=2 -fomit-frame-pointer
  -Wall -Wextra -Wno-missing-field-initializers -Werror>)
target_link_options(qsfx-stub PRIVATE
  -nostdlib -mwindows -s
  -Wl,-e,_StubEntry -Wl,--fatal-warnings
  -Wl,--gc-sections
  -Wl,--subsystem,windows:4.0
  -Wl,--major-subsystem-version,4 -Wl,--minor-subsystem-version,0
  -Wl,--major-os-version,4 -Wl,--minor-os-version,0
  -Wl,--file-alignment,0x200 -Wl,--section-alignment,0x1000
  -Wl,--no-insert-timestamp
  -Wl,--disable-dynamicbase -Wl,--disable-reloc-section
  -Wl,--nxcompat)
# Only the five system libraries (and libgcc for its helpers).
set_target_properties(qsfx-stub PROPERTIES
  OUTPUT_NAME qsfx-stub
  RUNTIME_OUTPUT_DIRECTORY ${QSFX_BIN_DIR}
  LINK_LIBRARIES "")
target_link_libraries(qsfx-stub PRIVATE kernel32 user32 gdi32 advapi32 shell32 gcc)
# The unpatched stub's EntryPointCheck: its own entry point, so that a stub
# that has not been through the builder reports itself as incomplete.
add_custom_command(TARGET qsfx-stub POST_BUILD
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/stub_entry_check.py $<TARGET_FILE:qsfx-stub>
  COMMENT "Recording the stub's entry point in its StubConfig")

include(${CMAKE_SOURCE_DIR}/tests/uia/uia.cmake)
