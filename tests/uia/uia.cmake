# The Wine tests' helpers, built with the stub's MinGW toolchain but as
# ordinary console programs with the normal MinGW runtime (linked
# statically, so the Wine prefix needs no MinGW DLLs). Only target-specific
# settings here: the stub's freestanding flags must not reach these.
foreach(tool uia uia_msgbox)
  if(tool STREQUAL "uia")
    add_executable(${tool} ${CMAKE_SOURCE_DIR}/tests/uia/uia.cpp)
    target_compile_options(${tool} PRIVATE -municode)
    target_link_options(${tool} PRIVATE -municode)
  else()
    add_executable(${tool} ${CMAKE_SOURCE_DIR}/tests/uia/msgbox.cpp)
  endif()
  target_compile_options(${tool} PRIVATE -O2 -Wall -Wextra -Werror)
  target_link_options(${tool} PRIVATE -static -static-libgcc -static-libstdc++)
  target_link_libraries(${tool} PRIVATE user32 gdi32)
  set_target_properties(${tool} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${QSFX_BIN_DIR}
    WIN32_EXECUTABLE FALSE)
endforeach()
