// The braided CRC-32 update, written once for the word it loads: 64 bits in
// the native build, 32 bits in the stub (the tests run both natively). Five
// independent registers each fold in one word of every block of five words,
// so that their table lookups overlap instead of waiting on one another; the
// last block folds the registers back into one.
#ifndef QSFX_DECODE_CRC32_IMPL_H
#define QSFX_DECODE_CRC32_IMPL_H

#include <stdint.h>

#include "decode/decoder.h"

template <class Word>
struct Crc32Braid {
  static const uint32_t kWordBytes = sizeof(Word);
  static const uint32_t kBraids = 5;
  static const uint32_t kBlockBytes = kBraids * kWordBytes;
  // Braids[j][n]: the register change of byte n at position j of a word,
  // followed by the rest of its block (the other braids' words in between).
  typedef uint32_t Tables[sizeof(Word)][256];

  static uint32_t ByteStep(uint32_t crc, uint8_t byte) {
    return (crc >> 8) ^ Crc32Table[(crc ^ byte) & 0xFF];
  }

  static void Build(Tables braids) {
    for (uint32_t n = 0; n < 256; n++) {
      for (uint32_t j = 0; j < kWordBytes; j++) {
        uint32_t c = Crc32Table[n];
        for (uint32_t zeros = (kWordBytes - 1 - j) + (kBraids - 1) * kWordBytes; zeros; zeros--)
          c = ByteStep(c, 0);
        braids[j][n] = c;
      }
    }
  }

  static Word Load(const uint8_t* p) {
    Word v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
  }
  static uint32_t Lane(Word word, uint32_t byte) {
    return (uint32_t)(word >> (8 * (byte % kWordBytes))) & 0xFF;
  }

  static uint32_t Run(const Tables braids, uint32_t crc, const uint8_t* bytes, uint32_t length) {
    while (length && ((uintptr_t)bytes & (kWordBytes - 1))) {
      crc = ByteStep(crc, *bytes++);
      length--;
    }
    if (length >= 2 * kBlockBytes) {
      uint32_t blocks = length / kBlockBytes;
      length -= blocks * kBlockBytes;
      uint32_t c0 = crc, c1 = 0, c2 = 0, c3 = 0, c4 = 0;
      while (--blocks) {
        Word w0 = Load(bytes) ^ c0;
        Word w1 = Load(bytes + kWordBytes) ^ c1;
        Word w2 = Load(bytes + 2 * kWordBytes) ^ c2;
        Word w3 = Load(bytes + 3 * kWordBytes) ^ c3;
        Word w4 = Load(bytes + 4 * kWordBytes) ^ c4;
        c0 = braids[0][Lane(w0, 0)];
        c1 = braids[0][Lane(w1, 0)];
        c2 = braids[0][Lane(w2, 0)];
        c3 = braids[0][Lane(w3, 0)];
        c4 = braids[0][Lane(w4, 0)];
#define QSFX_BRAID_LANE(k)                     \
  c0 ^= braids[(k) % kWordBytes][Lane(w0, k)]; \
  c1 ^= braids[(k) % kWordBytes][Lane(w1, k)]; \
  c2 ^= braids[(k) % kWordBytes][Lane(w2, k)]; \
  c3 ^= braids[(k) % kWordBytes][Lane(w3, k)]; \
  c4 ^= braids[(k) % kWordBytes][Lane(w4, k)];
        QSFX_BRAID_LANE(1)
        QSFX_BRAID_LANE(2)
        QSFX_BRAID_LANE(3)
        if (kWordBytes == 8) {
          QSFX_BRAID_LANE(4)
          QSFX_BRAID_LANE(5)
          QSFX_BRAID_LANE(6)
          QSFX_BRAID_LANE(7)
        }
#undef QSFX_BRAID_LANE
        bytes += kBlockBytes;
      }
      const uint32_t carried[kBraids] = {c0, c1, c2, c3, c4};
      crc = 0;
      for (uint32_t k = 0; k < kBraids; k++) {
        crc ^= carried[k];
        for (uint32_t b = 0; b < kWordBytes; b++) crc = ByteStep(crc, *bytes++);
      }
    }
    while (length--) crc = ByteStep(crc, *bytes++);
    return crc;
  }
};

#endif
