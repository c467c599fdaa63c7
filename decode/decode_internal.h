// Pieces the decoding files share among themselves: the inlined fast path of
// NextByte, unaligned little-endian loads, a small forward copy and the fast
// loop's word-at-a-time match copies, the in-place decryption of a piece and
// the register of live Huffman tables.
#ifndef QSFX_DECODE_DECODE_INTERNAL_H
#define QSFX_DECODE_DECODE_INTERNAL_H

#include <stdint.h>

#include "decode/decoder.h"
#include "decode/huffman.h"

// NextByte with the common case inlined: a count test, a load and two
// increments; FillInput only when the piece is used up.
inline int NextByteInline(uint16_t* cell) {
  ByteSource& source = g_Decoder.Source;
  if (source.Available == 0 && FillInput() == 0) return 0;
  *cell = *source.ReadPos++;
  source.Available--;
  return 8;
}

// Unaligned little-endian loads (x86 in both builds; the compiler turns the
// fixed-size copies into plain moves).
inline uint32_t LoadLe32(const uint8_t* p) {
  uint32_t v;
  __builtin_memcpy(&v, p, 4);
  return v;
}
inline uint64_t LoadLe64(const uint8_t* p) {
  uint64_t v;
  __builtin_memcpy(&v, p, 8);
  return v;
}

// Forward copy of `count` bytes in 8-byte steps where `to` lies at least 8
// bytes after `from` or the ranges do not overlap; any later byte is read
// only after the earlier ones are written, which repeats the recent bytes of
// an overlapping copy as deflate requires. The 32-bit build moves them with
// the string instructions (4-byte steps, then the last bytes; shorter code,
// and as exact for such overlaps, each step reading after the one before).
inline void CopyForward(uint8_t* to, const uint8_t* from, uint32_t count) {
#if defined(__i386__)
  uint32_t words = count >> 2;
  count &= 3;
  __asm__ volatile("rep movsl\n\tmovl %4, %%ecx\n\trep movsb"
                   : "+D"(to), "+S"(from), "=c"(words)
                   : "2"(words), "r"(count)
                   : "memory");
#else
  while (count >= 8) {
    uint64_t chunk;
    __builtin_memcpy(&chunk, from, 8);
    __builtin_memcpy(to, &chunk, 8);
    to += 8;
    from += 8;
    count -= 8;
  }
  while (count--) *to++ = *from++;
#endif
}

// A copy between blocks that do not overlap: the C library's in the native
// build, the forward copy in the stub (which has none).
inline void CopyBlock(uint8_t* to, const uint8_t* from, uint32_t count) {
#if defined(__i386__)
  CopyForward(to, from, count);
#else
  __builtin_memcpy(to, from, count);
#endif
}

// One 8-byte step of the copies below. The match copies are always inlined:
// the stub's size-first build would otherwise call out for every step.
#define QSFX_ALWAYS_INLINE inline __attribute__((always_inline))
QSFX_ALWAYS_INLINE void CopyWord(uint8_t* to, const uint8_t* from) {
  uint64_t chunk;
  __builtin_memcpy(&chunk, from, 8);
  __builtin_memcpy(to, &chunk, 8);
}

// Match copies of the fast loop, where the window has room behind the match
// and the bytes there are not read again before they are rewritten: whole
// 8-byte steps, the last one running up to 7 bytes past the match's end.
// The source lies at least 8 bytes back, or anywhere ahead.
QSFX_ALWAYS_INLINE void CopyWords(uint8_t* to, const uint8_t* from, uint32_t count) {
  uint8_t* const end = to + count;
  do {
    CopyWord(to, from);
    to += 8;
    from += 8;
  } while (to < end);
}

// Distance 1 to 7, likewise: a run of the byte before in whole words, or the
// first bytes one at a time until a whole number of repeats of 8 bytes or
// more lies behind, then words from that far back, which repeat the pattern.
inline void CopyShortWords(uint8_t* to, unsigned distance, uint32_t count) {
  if (distance == 1) {
    uint64_t pattern = to[-1] * 0x0101010101010101ull;
    uint8_t* const end = to + count;
    do {
      __builtin_memcpy(to, &pattern, 8);
      to += 8;
    } while (to < end);
    return;
  }
  static const uint8_t kStride[8] = {0, 8, 8, 9, 8, 10, 12, 14};
  unsigned stride = kStride[distance];
  unsigned head = count < stride ? count : stride;
  const uint8_t* from = to - distance;
  for (unsigned k = 0; k < head; k++) to[k] = from[k];
  if (count > stride) CopyWords(to + stride, to, count - stride);
}

// Decrypts a piece in place with the key state (traditional ZIP encryption).
void DecryptBuffer(uint8_t* bytes, uint32_t count);

// Huffman tables of the block being decoded, kept so that a run that ends in
// the middle of a block (an abort from the write check) does not leak them:
// the next stream and ReleaseWorkBuffers free what is still registered.
enum LiveTableSlot { kLiveLiteral = 0, kLiveDistance = 1, kLiveCodeLength = 2, kLiveSlots = 3 };
void RegisterLiveTable(int slot, HuffmanEntry* table);
void FreeLiveTable(int slot);
void FreeAllLiveTables();

#endif
