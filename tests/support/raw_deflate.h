// Raw deflate streams (no zlib or gzip wrapper) made with zlib, for tests
// that need real compressed data.
#ifndef QSFX_TESTS_SUPPORT_RAW_DEFLATE_H
#define QSFX_TESTS_SUPPORT_RAW_DEFLATE_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

// Empty when zlib refuses the level or strategy.
std::vector<uint8_t> ZlibRawDeflate(const uint8_t* data, size_t size, int level, int strategy = 0);

#endif
