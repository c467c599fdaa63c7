// Fuzz target, differential against zlib: the input is one byte that picks
// how the entry's reads are cut (so that the fast loop meets the end of an
// input piece at every possible place) and then a raw deflate stream. Ours,
// with both widths of the bit word, and zlib must agree on the class of the
// result (the stream ended / it is damaged or cut short) and, when it ended,
// on every byte.
#include <stddef.h>
#include <stdint.h>
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "decode/inflate_template.h"
#include "fuzz/memory_platform.h"

namespace {

void Fail() { __builtin_trap(); }
void VolumeEnded() {}  // a short read: the next "volume" goes on with the same stream

bool Setup() {
  InstallMemoryPlatform();
  InstallTrappingHooks(VolumeEnded);
  return true;
}

// Read caps, picked by the low bits of the control byte: whole pieces, and
// pieces that end a few bytes either side of the fast loop's input margin.
const uint8_t kPieces[8][4] = {{0, 0, 0, 0},        {1, 1, 1, 1},    {15, 16, 17, 18},
                               {255, 200, 33, 9},   {31, 1, 64, 2},  {16, 16, 16, 16},
                               {250, 251, 252, 17}, {3, 255, 5, 128}};

template <class Word>
int RunEntry(const uint8_t* data, size_t size, const uint8_t* pieces,
             std::vector<uint8_t>* output) {
  g_MemoryFiles.PieceLimits = pieces;
  g_MemoryFiles.PieceLimitCount = pieces[0] ? 4 : 0;
  StartMemoryEntry(data, (uint32_t)size);
  g_Decoder.Source.Spanned = pieces[0] != 0;  // short reads are volume ends, not failures
  int result = Inflater<Word>::Inflate();
  FinishMemoryEntry();
  if (~g_Decoder.Crc32Register !=
      (uint32_t)crc32(0, g_MemoryFiles.Written.data(), (uInt)g_MemoryFiles.Written.size()))
    Fail();
  output->swap(g_MemoryFiles.Written);
  return result;
}

enum ZlibClass { kZlibEnded, kZlibFailed, kZlibTooLong };

// zlib over the whole input: the stream ended, or it is damaged or needs
// more input than there is (or its output grows past what this target
// compares).
ZlibClass ZlibInflate(const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
  z_stream z = {};
  if (inflateInit2(&z, -15) != Z_OK) Fail();
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = (uInt)size;
  int status = Z_OK;
  while (status == Z_OK) {
    if (out->size() >= (16u << 20)) {
      inflateEnd(&z);
      return kZlibTooLong;
    }
    uint8_t chunk[32768];
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    status = inflate(&z, Z_NO_FLUSH);
    out->insert(out->end(), chunk, chunk + (sizeof chunk - z.avail_out));
  }
  inflateEnd(&z);
  return status == Z_STREAM_END ? kZlibEnded : kZlibFailed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Setup();
  (void)ready;
  if (size < 1) return 0;
  const uint8_t* pieces = kPieces[data[0] & 7];
  // The stream in a block of its own size, so any read past it is caught.
  std::vector<uint8_t> input(data + 1, data + size);

  std::vector<uint8_t> reference;
  ZlibClass expected = ZlibInflate(input.data(), input.size(), &reference);
  if (expected == kZlibTooLong) return 0;

  std::vector<uint8_t> wide, narrow;
  int wideResult = RunEntry<uint64_t>(input.data(), input.size(), pieces, &wide);
  int narrowResult = RunEntry<uint32_t>(input.data(), input.size(), pieces, &narrow);
  if (wideResult != narrowResult || wide != narrow) Fail();
  if (expected == kZlibEnded) {
    if (wideResult != kInflateOk || wide != reference) Fail();
  } else {
    if (wideResult != kInflateDamaged && wideResult != kInflateBadBlock) Fail();
    // What both made before the damage agrees (ours writes whole windows,
    // and finds a block without an end-of-block code damaged only when its
    // input runs out, so either may have made more).
    size_t common = wide.size() < reference.size() ? wide.size() : reference.size();
    if (!std::equal(wide.begin(), wide.begin() + (ptrdiff_t)common, reference.begin())) Fail();
  }
  return 0;
}
