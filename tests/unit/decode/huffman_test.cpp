// The Huffman table builder: results, invalid slots, sub-level links, every
// code of random complete and incomplete sets found with its symbol and
// length, and the allocations (one block a table; build and free leave none;
// a failed allocation leaves none either).
#include "decode/huffman.h"

#include "decode/inflate_template.h"
#include "tests/unit/decode/decode_support.h"

namespace {

class DecodeHuffman : public DecodeTest {
 protected:
  void SetUp() override {
    DecodeTest::SetUp();
    baseAllocations_ = g_FaultRecord.Allocations;
    baseReleases_ = g_FaultRecord.Releases;
  }
  int Allocations() const { return g_FaultRecord.Allocations - baseAllocations_; }
  int Releases() const { return g_FaultRecord.Releases - baseReleases_; }
  int baseAllocations_ = 0, baseReleases_ = 0;
};

uint32_t Reverse(uint32_t code, unsigned length) {
  uint32_t r = 0;
  for (unsigned n = 0; n < length; n++) r |= ((code >> n) & 1u) << (length - 1 - n);
  return r;
}

// Follows the input bits (first bit lowest) through the levels as the
// decoder does; `used` receives the bits consumed.
const HuffmanEntry* Lookup(const HuffmanEntry* root, unsigned width, uint32_t bits,
                           unsigned* used) {
  const HuffmanEntry* e = root + (bits & BitMask[width]);
  *used = 0;
  while (e->Extra > kOpLiteral && e->Extra != kOpInvalid) {
    *used += e->Bits;
    bits >>= e->Bits;
    e = SubLevel(root, *e) + (bits & BitMask[e->Extra - kOpLinkBase]);
  }
  *used += e->Bits;
  return e;
}

// Every entry of every level has been given a meaning (no zero-filled slot
// is left to decode as "length 0, no bits").
bool EveryLevelFilled(const HuffmanEntry* root, const HuffmanEntry* level, unsigned bits,
                      int depth = 0) {
  if (depth > (int)kMaxTableLevels) return false;
  for (uint32_t n = 0; n < (1u << bits); n++) {
    const HuffmanEntry& e = level[n];
    if (e.Bits == 0) return false;
    if (e.Extra > kOpLiteral && e.Extra != kOpInvalid &&
        !EveryLevelFilled(root, SubLevel(root, e), e.Extra - kOpLinkBase, depth + 1))
      return false;
  }
  return true;
}

TEST_F(DecodeHuffman, AllLengthsZeroGiveNoTable) {
  std::vector<uint16_t> lengths(30, 0);
  HuffmanEntry* table = reinterpret_cast<HuffmanEntry*>(1);
  unsigned width = 6;
  EXPECT_EQ(BuildHuffmanTable(lengths.data(), 30, 0, DistanceBase, DistanceExtra, &table, &width),
            0);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(width, 0u);
  FreeHuffmanTable(nullptr);
  EXPECT_EQ(Releases(), Allocations());  // nothing held for a table that is not there
}

TEST_F(DecodeHuffman, SingleCodeOfLengthOneIsComplete) {
  std::vector<uint16_t> lengths(19, 0);
  lengths[7] = 1;
  HuffmanEntry* table;
  unsigned width = 7;
  EXPECT_EQ(BuildHuffmanTable(lengths.data(), 19, 19, nullptr, nullptr, &table, &width), 0);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(width, 1u);
  EXPECT_EQ(table[0].Extra, kOpLiteral);
  EXPECT_EQ(table[0].Value, 7);
  EXPECT_EQ(table[1].Extra, kOpInvalid);
  FreeHuffmanTable(table);
  EXPECT_EQ(Releases(), Allocations());
}

TEST_F(DecodeHuffman, FixedDistanceCodeIsIncompleteWithTwoInvalidSlots) {
  std::vector<uint16_t> lengths(30, 5);
  HuffmanEntry* table;
  unsigned width = 5;
  EXPECT_EQ(BuildHuffmanTable(lengths.data(), 30, 0, DistanceBase, DistanceExtra, &table, &width),
            1);
  ASSERT_NE(table, nullptr);
  for (uint32_t code = 0; code < 32; code++) {
    const HuffmanEntry& e = table[Reverse(code, 5)];
    EXPECT_EQ(e.Bits, 5);
    if (code >= 30) {
      EXPECT_EQ(e.Extra, kOpInvalid) << "code " << code;
    } else {
      EXPECT_EQ(e.Value, DistanceBase[code]) << "code " << code;
      EXPECT_EQ(e.Extra, DistanceExtra[code]) << "code " << code;
    }
  }
  FreeHuffmanTable(table);
  EXPECT_EQ(Releases(), Allocations());
}

TEST_F(DecodeHuffman, OversubscribedCodeAllocatesNothing) {
  const uint16_t lengths[] = {1, 1, 1, 0, 2};
  HuffmanEntry* table;
  unsigned width = 7;
  EXPECT_EQ(BuildHuffmanTable(lengths, 5, 5, nullptr, nullptr, &table, &width), 2);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(Allocations(), 0);
}

TEST_F(DecodeHuffman, LongCodesGoThroughALinkedSubLevel) {
  // Lengths 1, 2, ..., 15, 15: a complete code as deep as deflate allows.
  std::vector<uint16_t> lengths;
  for (uint16_t l = 1; l <= 15; l++) lengths.push_back(l);
  lengths.push_back(15);
  HuffmanEntry* table;
  unsigned width = 9;
  ASSERT_EQ(BuildHuffmanTable(lengths.data(), 16, 16, nullptr, nullptr, &table, &width), 0);
  EXPECT_EQ(width, 9u);
  // All codes longer than 9 bits share the prefix of nine ones, whose
  // entry links to a level of 2^6 entries under it.
  const HuffmanEntry& link = table[0x1FF];
  EXPECT_EQ(link.Extra, kOpLinkBase + 6);
  EXPECT_EQ(link.Bits, 9);
  FreeHuffmanTable(table);
  EXPECT_EQ(Releases(), Allocations());  // the sub-level is given back with the root
}

// Random codes: complete ones (from random splits of the code tree) must
// decode every symbol's canonical code to that symbol, fill every slot and
// return 0; with one code removed they return 1 and decode the gap as
// invalid. The root widths are those the inflater uses.
TEST_F(DecodeHuffman, RandomCodesDecodeEveryCode) {
  uint32_t state = 12345;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  for (int round = 0; round < 300; round++) {
    unsigned symbols = 2 + next() % 287;
    std::vector<unsigned> leaves = {0};  // depths
    while (leaves.size() < symbols) {
      size_t pick = next() % leaves.size();
      if (leaves[pick] >= 15) continue;
      leaves[pick]++;
      leaves.push_back(leaves[pick]);
    }
    std::vector<uint8_t> lengths8(symbols, 0);
    std::vector<unsigned> order(symbols);
    for (unsigned n = 0; n < symbols; n++) order[n] = n;
    for (unsigned n = symbols; n > 1; n--) std::swap(order[n - 1], order[next() % n]);
    for (unsigned n = 0; n < symbols; n++) lengths8[order[n]] = (uint8_t)leaves[n];
    bool incomplete = false;
    if (round % 3 == 2) {
      // Drop a code deeper than 1 (a lone code of length 1 counts as complete).
      for (unsigned n = 0; n < symbols && !incomplete; n++)
        if (lengths8[n] > 1) {
          lengths8[n] = 0;
          incomplete = true;
        }
    }
    std::vector<uint16_t> lengths(lengths8.begin(), lengths8.end());
    unsigned widths[] = {9, 7, 6, 5};
    unsigned width = widths[round % 4];
    HuffmanEntry* table;
    int result =
        BuildHuffmanTable(lengths.data(), symbols, symbols, nullptr, nullptr, &table, &width);
    ASSERT_EQ(result, incomplete ? 1 : 0) << "round " << round;
    ASSERT_TRUE(EveryLevelFilled(table, table, width)) << "round " << round;
    std::vector<uint32_t> codes = CanonicalCodes(lengths8);
    for (unsigned s = 0; s < symbols; s++) {
      if (!lengths8[s]) continue;
      unsigned used;
      const HuffmanEntry* e = Lookup(table, width, Reverse(codes[s], lengths8[s]), &used);
      ASSERT_NE(e->Extra, kOpInvalid) << "round " << round << " symbol " << s;
      ASSERT_EQ(e->Value, s) << "round " << round;
      ASSERT_EQ(e->Extra, s < 256 ? kOpLiteral : kOpEndOfBlock);
      ASSERT_EQ(used, lengths8[s]) << "round " << round << " symbol " << s;
    }
    if (incomplete) {
      // Some input must lead to the invalid marker.
      bool sawInvalid = false;
      for (uint32_t bits = 0; bits < (1u << 15) && !sawInvalid; bits++) {
        unsigned used;
        sawInvalid = Lookup(table, width, bits, &used)->Extra == kOpInvalid;
      }
      EXPECT_TRUE(sawInvalid) << "round " << round;
    }
    FreeHuffmanTable(table);
    ASSERT_EQ(Releases(), Allocations()) << "round " << round;
  }
}

TEST_F(DecodeHuffman, FailedAllocationCallsTheHookAndHoldsNothing) {
  // A code deep enough for a sub-level: its levels come in one block, and
  // when that block cannot be had the hook is called and nothing is held.
  std::vector<uint16_t> lengths;
  for (uint16_t l = 1; l <= 15; l++) lengths.push_back(l);
  lengths.push_back(15);
  g_FaultPlan.FailAllocationAt = g_FaultRecord.Allocations + 1;
  HuffmanEntry* table = nullptr;
  unsigned width = 9;
  bool stopped = false;
  try {
    BuildHuffmanTable(lengths.data(), 16, 16, nullptr, nullptr, &table, &width);
  } catch (const DecodeStop&) {
    stopped = true;
  }
  g_FaultPlan.FailAllocationAt = 0;
  EXPECT_TRUE(stopped);
  EXPECT_EQ(g_HookLog.OutOfMemory, 1);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(Allocations(), 1);
  EXPECT_EQ(Releases(), 0);

  ASSERT_EQ(BuildHuffmanTable(lengths.data(), 16, 16, nullptr, nullptr, &table, &width), 0);
  EXPECT_EQ(Allocations(), 2);  // the whole table, sub-level included
  FreeHuffmanTable(table);
  EXPECT_EQ(Releases(), 1);
}

}  // namespace
