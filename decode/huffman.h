// Huffman lookup tables for the inflater: the table entry and the builder
// that turns code lengths into a root level with sub-levels for the longer
// codes, all of one table in one block.
#ifndef QSFX_DECODE_HUFFMAN_H
#define QSFX_DECODE_HUFFMAN_H

#include <stdint.h>

// What an entry means, by its Extra field.
enum HuffmanOp : uint8_t {
  kOpMaxExtraBits = 13,  // 0..13: length or distance base with this many extra bits
  kOpEndOfBlock = 15,
  kOpLiteral = 16,
  kOpLinkBase = 16,  // 16 + n (n >= 1): sub-level indexed by the next n bits
  kOpInvalid = 99,
};

// Four bytes in either build, so that a level is indexed with a scaled
// index and sub-levels are reached by their place in the table's block.
struct HuffmanEntry {
  uint8_t Extra;   // see HuffmanOp
  uint8_t Bits;    // input bits this entry consumes at its level
  uint16_t Value;  // symbol, literal, base length or base distance; for a
                   // link, the sub-level's first entry counted from the root
};

static const unsigned kMaxCodeLength = 16;
static const unsigned kMaxSymbols = 288;
static const unsigned kMaxTableLevels = 16;

// Build results.
enum HuffmanResult { kTableBuilt = 0, kTableIncomplete = 1, kTableOversubscribed = 2 };

// Builds the lookup table for `count` code lengths. Symbols below `simple`
// stand for themselves (below 256 literals, from 256 end of block); from
// `simple` on they take their value and extra-bit count from `base` and
// `extra`. *width is the wanted root width on entry and the one used on
// return (0 when every length is 0: no table, result 0). The root level and
// its sub-levels share one allocation, which *table points at. Result 1
// leaves a table that the caller must free; result 2 allocates nothing. A
// table that cannot be allocated calls the decoder's OutOfMemory hook, which
// does not return.
int BuildHuffmanTable(const uint16_t* lengths, unsigned count, unsigned simple,
                      const uint16_t* base, const uint16_t* extra, HuffmanEntry** table,
                      unsigned* width);
// Releases a table built above; null does nothing.
void FreeHuffmanTable(HuffmanEntry* table);
// The sub-level a link entry of `table` leads to.
inline const HuffmanEntry* SubLevel(const HuffmanEntry* table, const HuffmanEntry& link) {
  return table + link.Value;
}

#endif
