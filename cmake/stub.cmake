# Stub build (MinGW-w64 i686): the freestanding self-extractor stub and the
# UI-automation helper used by the Wine tests.
# (The stub target is defined below by the stub's build rules.)
include(${CMAKE_SOURCE_DIR}/tests/uia/uia.cmake OPTIONAL)
