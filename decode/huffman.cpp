// BuildHuffmanTable and FreeHuffmanTable: canonical Huffman codes turned into
// multi-level lookup tables, the root level and its sub-levels laid out one
// after another in one zero-filled allocation.
#include "decode/huffman.h"

#include "decode/decoder.h"

namespace {

// What the layout of the levels needs to know of the code.
struct CodeSet {
  const unsigned* perLength;  // codes per length, dummies of an incomplete set included
  const uint16_t* symbols;    // symbols in canonical order
  unsigned present;           // real codes (the rest are dummies)
  unsigned shortest, longest, rootBits;
  unsigned simple;
  const uint16_t* base;
  const uint16_t* extra;
};

// Walks the codes in canonical order, opening a level wherever a code is
// longer than the levels above it cover. With `table` null it only counts
// the entries the levels take; otherwise it fills them (the same walk puts
// every level at the place the count gave it).
uint32_t LayOutLevels(const CodeSet& set, HuffmanEntry* table) {
  const unsigned rootBits = set.rootBits;
  // `code` walks the codes in bit-reversed form so that it indexes a level
  // directly with the low input bits.
  uint32_t levelStart[kMaxTableLevels];
  unsigned levelPrefix[kMaxTableLevels];
  uint32_t used = 0;  // entries taken so far
  int level = -1;
  int covered = -(int)rootBits;  // bits decoded by the levels above the current one
  unsigned levelSize = 0;
  unsigned code = 0;
  unsigned next = 0;  // next symbol in canonical order
  unsigned k = set.shortest;
  if (!table && set.longest > rootBits) {
    // Counting only: the codes the root level holds open nothing but the
    // root, which is rootBits wide; the walk starts at the first longer code,
    // the canonical code after all those up to rootBits long (a code of
    // length n + 1 follows the last of length n, one more and shifted left),
    // kept bit-reversed like every code of the walk.
    unsigned canonical = 0;
    for (unsigned n = 1; n <= rootBits; n++) canonical = (canonical + set.perLength[n]) << 1;
    for (unsigned n = 0; n <= rootBits; n++) code |= ((canonical >> n) & 1u) << (rootBits - n);
    level = 0;
    covered = 0;
    levelStart[0] = 0;
    levelPrefix[0] = 0;
    levelSize = 1u << rootBits;
    used = levelSize;
    k = rootBits + 1;
  }
  for (; k <= set.longest; k++) {
    unsigned left = set.perLength[k];
    while (left--) {
      // Open levels until this code ends inside the current one.
      while ((int)k > covered + (int)rootBits) {
        level++;
        covered += (int)rootBits;
        unsigned limit = set.longest - (unsigned)covered;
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
            if (slots <= set.perLength[++length]) break;
            slots -= set.perLength[length];
          }
        }
        levelSize = 1u << bits;
        levelStart[level] = used;
        used += levelSize;
        if (level == 0) {
          levelPrefix[0] = 0;
        } else {
          levelPrefix[level] = code;
          if (table) {
            HuffmanEntry& link =
                table[levelStart[level - 1] + (code >> ((unsigned)covered - rootBits))];
            link.Extra = (uint8_t)(kOpLinkBase + bits);
            link.Bits = (uint8_t)rootBits;
            link.Value = (uint16_t)levelStart[level];
          }
        }
      }
      // Every code is at least one bit long, so its level is open by now.
      if (level < 0) return 0;

      if (table) {
        // The entry for this code.
        HuffmanEntry entry;
        entry.Bits = (uint8_t)(k - (unsigned)covered);
        if (next >= set.present) {
          entry.Extra = kOpInvalid;  // a dummy code of an incomplete set
          entry.Value = 0;
        } else {
          unsigned symbol = set.symbols[next++];
          if (symbol < set.simple) {
            entry.Extra = symbol < 256 ? kOpLiteral : kOpEndOfBlock;
            entry.Value = (uint16_t)symbol;
          } else {
            entry.Extra = (uint8_t)set.extra[symbol - set.simple];
            entry.Value = set.base[symbol - set.simple];
          }
        }
        // Every index of the level that ends in this code's bits.
        unsigned step = 1u << (k - (unsigned)covered);
        HuffmanEntry* current = table + levelStart[level];
        for (unsigned index = code >> covered; index < levelSize; index += step)
          current[index] = entry;
      }

      // Next code in bit-reversed order.
      unsigned bit = 1u << (k - 1);
      while (code & bit) {
        code ^= bit;
        bit >>= 1;
      }
      code ^= bit;

      // Back up to the level this code's prefix belongs to (the root level,
      // covering no bits, holds every prefix).
      while (level > 0 && (code & ((1u << covered) - 1)) != levelPrefix[level]) {
        level--;
        covered -= (int)rootBits;
      }
    }
  }
  return used;
}

}  // namespace

void FreeHuffmanTable(HuffmanEntry* table) {
  if (table) g_Platform.Release(table);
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

  // Symbols in canonical order (by length, then by symbol).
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

  // The levels: counted, allocated in one block, filled. A link reaches
  // entries up to 65535; only lengths of 16 under a very narrow root could
  // ask for more, and such a code counts as over-subscribed.
  CodeSet set = {perLength, symbols, present, shortest, longest, rootBits, simple, base, extra};
  uint32_t total = LayOutLevels(set, nullptr);
  if (total > 0x10000) return kTableOversubscribed;
  HuffmanEntry* first =
      static_cast<HuffmanEntry*>(g_Platform.Allocate(total * (uint32_t)sizeof(HuffmanEntry)));
  if (!first) {
    if (g_Decoder.Hooks.OutOfMemory) g_Decoder.Hooks.OutOfMemory();
    return kTableOversubscribed;  // only when the hook returned after all
  }
  LayOutLevels(set, first);

  *table = first;
  // Incomplete, except for a code that is a single code of length 1.
  return (free != 0 && longest != 1) ? kTableIncomplete : kTableBuilt;
}
