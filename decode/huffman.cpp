// BuildHuffmanTable and FreeHuffmanTable: canonical Huffman codes turned into
// multi-level lookup tables, one zero-filled allocation per level, the levels
// of one code chained through a header entry in front of each.
#include "decode/huffman.h"

#include "decode/decoder.h"

namespace {

// Allocates one level of 2^bits entries behind its chain header and hooks it
// to the end of the chain. Null when the allocation failed.
HuffmanEntry* AllocateLevel(unsigned bits, HuffmanEntry*** chainEnd) {
  uint32_t entries = (1u << bits) + 1;
  HuffmanEntry* block =
      static_cast<HuffmanEntry*>(g_Platform.Allocate(entries * (uint32_t)sizeof(HuffmanEntry)));
  if (!block) return nullptr;
  HuffmanEntry* level = block + 1;
  block->Link = nullptr;
  **chainEnd = level;
  *chainEnd = &block->Link;
  return level;
}

}  // namespace

void FreeHuffmanTable(HuffmanEntry* table) {
  while (table) {
    HuffmanEntry* header = table - 1;
    table = header->Link;
    g_Platform.Release(header);
  }
}

int BuildHuffmanTable(const uint16_t* lengths, unsigned count, unsigned simple,
                      const uint16_t* base, const uint16_t* extra, HuffmanEntry** table,
                      unsigned* width) {
  *table = nullptr;
  if (count > kMaxSymbols) return kTableOversubscribed;

  // Codes per length.
  unsigned perLength[kMaxCodeLength + 1];
  for (unsigned k = 0; k <= kMaxCodeLength; k++) perLength[k] = 0;
  for (unsigned n = 0; n < count; n++) {
    if (lengths[n] > kMaxCodeLength) return kTableOversubscribed;
    perLength[lengths[n]]++;
  }
  // No codes at all: no table.
  if (perLength[0] == count) {
    *width = 0;
    return kTableBuilt;
  }
  // Shortest and longest length; the root width lies between them.
  unsigned shortest = 1;
  while (perLength[shortest] == 0) shortest++;
  unsigned longest = kMaxCodeLength;
  while (perLength[longest] == 0) longest--;
  unsigned rootBits = *width;
  if (rootBits < shortest) rootBits = shortest;
  if (rootBits > longest) rootBits = longest;
  *width = rootBits;

  // Over-subscription; the free space of an incomplete code is filled
  // with dummy codes of the longest length, which decode as invalid.
  int32_t free = 1 << shortest;
  for (unsigned k = shortest; k < longest; k++) {
    free -= (int32_t)perLength[k];
    if (free < 0) return kTableOversubscribed;
    free <<= 1;
  }
  free -= (int32_t)perLength[longest];
  if (free < 0) return kTableOversubscribed;
  perLength[longest] += (unsigned)free;

  // 5, 6. Symbols in canonical order (by length, then by symbol).
  unsigned offset[kMaxCodeLength + 2];
  offset[1] = 0;
  for (unsigned k = 1; k <= kMaxCodeLength; k++) offset[k + 1] = offset[k] + perLength[k];
  uint16_t symbols[kMaxSymbols];
  unsigned present = 0;
  for (unsigned n = 0; n < count; n++) {
    if (lengths[n]) {
      symbols[offset[lengths[n]]++] = (uint16_t)n;
      present++;
    }
  }

  // The levels. `code` walks the codes in bit-reversed form so that it
  // indexes a level directly with the low input bits.
  HuffmanEntry* levels[kMaxTableLevels];
  unsigned levelPrefix[kMaxTableLevels];
  HuffmanEntry* first = nullptr;
  HuffmanEntry** chainEnd = &first;
  int level = -1;
  int covered = -(int)rootBits;  // bits decoded by the levels above the current one
  unsigned levelSize = 0;
  unsigned code = 0;
  unsigned next = 0;  // next symbol in canonical order
  for (unsigned k = shortest; k <= longest; k++) {
    unsigned left = perLength[k];
    while (left--) {
      // Open levels until this code ends inside the current one.
      while ((int)k > covered + (int)rootBits) {
        level++;
        covered += (int)rootBits;
        unsigned limit = longest - (unsigned)covered;
        if (limit > rootBits) limit = rootBits;
        unsigned bits = k - (unsigned)covered;
        unsigned slots = 1u << bits;
        if (bits >= limit) {
          // This code ends below this level: the level holds only links, and
          // a link consumes the full width, so the level has it too.
          bits = limit;
        } else if (slots > left + 1) {
          // Too few codes of this length to fill a level that narrow: widen
          // it while the longer codes do not fill it either.
          slots -= left + 1;
          unsigned length = k;
          while (++bits < limit) {
            slots <<= 1;
            if (slots <= perLength[++length]) break;
            slots -= perLength[length];
          }
        }
        levelSize = 1u << bits;
        HuffmanEntry* entries = AllocateLevel(bits, &chainEnd);
        if (!entries) {
          FreeHuffmanTable(first);
          if (g_Decoder.Hooks.OutOfMemory) g_Decoder.Hooks.OutOfMemory();
          return kTableOversubscribed;  // only when the hook returned after all
        }
        levels[level] = entries;
        if (level == 0) {
          levelPrefix[0] = 0;
        } else {
          levelPrefix[level] = code;
          HuffmanEntry link;
          link.Extra = (uint8_t)(kOpLinkBase + bits);
          link.Bits = (uint8_t)rootBits;
          link.Link = entries;
          levels[level - 1][code >> ((unsigned)covered - rootBits)] = link;
        }
      }

      // The entry for this code.
      HuffmanEntry entry;
      entry.Bits = (uint8_t)(k - (unsigned)covered);
      if (next >= present) {
        entry.Extra = kOpInvalid;  // a dummy code of an incomplete set
        entry.Value = 0;
      } else {
        unsigned symbol = symbols[next++];
        if (symbol < simple) {
          entry.Extra = symbol < 256 ? kOpLiteral : kOpEndOfBlock;
          entry.Value = (uint16_t)symbol;
        } else {
          entry.Extra = (uint8_t)extra[symbol - simple];
          entry.Value = base[symbol - simple];
        }
      }
      // Every index of the level that ends in this code's bits.
      unsigned step = 1u << (k - (unsigned)covered);
      HuffmanEntry* current = levels[level];
      for (unsigned index = code >> covered; index < levelSize; index += step)
        current[index] = entry;

      // Next code in bit-reversed order.
      unsigned bit = 1u << (k - 1);
      while (code & bit) {
        code ^= bit;
        bit >>= 1;
      }
      code ^= bit;

      // Back up to the level this code's prefix belongs to.
      while ((code & ((1u << covered) - 1)) != levelPrefix[level]) {
        level--;
        covered -= (int)rootBits;
      }
    }
  }

  *table = first;
  // Incomplete, except for a code that is a single code of length 1.
  return (free != 0 && longest != 1) ? kTableIncomplete : kTableBuilt;
}
