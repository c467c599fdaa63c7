// The header texts' UTF-8 and the size limit of a self-extractor.
#include "builder/zip/sfx_layout.h"

#include "platform/text_convert.h"

size_t FirstInvalidUtf8(const std::string& text) {
  // The stub's own reader, so that the builder and start-up agree.
  uint32_t length = (uint32_t)text.size();
  for (uint32_t at = 0; at < length;) {
    uint32_t start = at;
    if (NextCodePoint(text.data(), length, &at) == kBadCodePoint) return start;
  }
  return std::string::npos;
}

bool HasNonAscii(const std::string& text) {
  for (char c : text)
    if ((uint8_t)c >= 0x80) return true;
  return false;
}

std::string SizeLimitProblem(uint64_t size, const std::string& what) {
  if (size <= kMaxSelfExtractorSize) return "";
  return what + " " + std::to_string(size) +
         " bytes; a self-extractor must stay below 2 GiB (at most " +
         std::to_string(kMaxSelfExtractorSize) +
         " bytes): the stub seeks with signed 32-bit offsets";
}
