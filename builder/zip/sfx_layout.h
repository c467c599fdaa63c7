// What a self-extractor's layout allows, as both the builder and the
// inspector hold it: the order of the header texts, their UTF-8, and the
// largest file a run can read.
#ifndef QSFX_BUILDER_SFX_LAYOUT_H
#define QSFX_BUILDER_SFX_LAYOUT_H

#include <stddef.h>
#include <stdint.h>

#include <string>

// The header texts in the order they are stored.
enum HeaderTextIndex {
  kTextFolder = 0,
  kTextOwner,
  kTextPrompt,
  kTextCaption,
  kTextInfo,
  kTextCount
};

// The offset of the first byte of `text` that begins no valid UTF-8
// sequence (std::string::npos when it is all valid); HasNonAscii: any byte
// from 0x80 on.
size_t FirstInvalidUtf8(const std::string& text);
bool HasNonAscii(const std::string& text);

// The stub and the native platform seek with signed 32-bit offsets: a
// self-extractor (or a volume of a spanned set) must stay below 2 GiB.
static const uint64_t kMaxSelfExtractorSize = (1ull << 31) - 1;
// Empty when a file of `size` bytes can be read by a run, else why not
// (`what` names the file: "the self-extractor", "volume 2").
std::string SizeLimitProblem(uint64_t size, const std::string& what);

#endif
