// CRC-32: the standard table, the published check value, updates split at
// any points (aligned or not) giving the register one update gives, and
// carry-less folding giving zlib's value wherever it starts and ends.
#include <zlib.h>

#include "decode/crc32_impl.h"
#include "tests/unit/decode/decode_support.h"

namespace {

class DecodeCrc32 : public DecodeTest {};

TEST_F(DecodeCrc32, TableIsTheStandardOne) {
  EXPECT_EQ(Crc32Table[0], 0x00000000u);
  EXPECT_EQ(Crc32Table[1], 0x77073096u);
  EXPECT_EQ(Crc32Table[128], 0xEDB88320u);
  EXPECT_EQ(Crc32Table[255], 0x2D02EF8Du);
}

TEST_F(DecodeCrc32, CheckValueAndEmptyInput) {
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  g_Decoder.Crc32Register = 0xFFFFFFFFu;
  UpdateCrc32(digits, 9);
  EXPECT_EQ(~g_Decoder.Crc32Register, 0xCBF43926u);
  EXPECT_EQ(Crc32Of(0, digits, 9), 0xCBF43926u);

  g_Decoder.Crc32Register = 0xFFFFFFFFu;
  UpdateCrc32(digits, 0);
  EXPECT_EQ(g_Decoder.Crc32Register, 0xFFFFFFFFu);
  EXPECT_EQ(~g_Decoder.Crc32Register, 0u);  // no bytes: checksum 0
}

// The word-wise update, for the stub's 32-bit word and the native 64-bit
// one: pieces of every size from 1 to 40 bytes (so every alignment), and
// sizes around the ones where it goes word-wise, give one update's value.
template <class Word>
void ExpectSplitsAgree(const Bytes& data, uint32_t expected) {
  static typename Crc32Braid<Word>::Tables braids;
  Crc32Braid<Word>::Build(braids);
  auto run = [&](uint32_t crc, const uint8_t* p, uint32_t n) {
    return Crc32Braid<Word>::Run(braids, crc, p, n);
  };
  ASSERT_EQ(~run(0xFFFFFFFFu, data.data(), (uint32_t)data.size()), expected) << sizeof(Word);
  std::vector<uint32_t> pieces;
  for (uint32_t piece = 1; piece <= 40; piece++) pieces.push_back(piece);
  for (uint32_t piece : {39u, 40u, 41u, 79u, 80u, 81u, 119u, 121u, 2048u, 4099u})
    pieces.push_back(piece);
  for (uint32_t piece : pieces) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t at = 0; at < data.size(); at += piece)
      crc = run(crc, data.data() + at, std::min<uint32_t>(piece, (uint32_t)data.size() - at));
    ASSERT_EQ(~crc, expected) << "pieces of " << piece << ", " << sizeof(Word) << "-byte words";
  }
}

TEST_F(DecodeCrc32, SplitUpdatesEqualOneUpdate) {
  Bytes data = RandomData(70000, 9);
  const uint32_t expected = (uint32_t)crc32(0, data.data(), (uInt)data.size());
  ExpectSplitsAgree<uint32_t>(data, expected);
  ExpectSplitsAgree<uint64_t>(data, expected);
  g_Decoder.Crc32Register = 0xFFFFFFFFu;
  UpdateCrc32(data.data(), 1000);
  UpdateCrc32(data.data() + 1000, (uint32_t)data.size() - 1000);
  EXPECT_EQ(~g_Decoder.Crc32Register, expected);
  EXPECT_EQ(
      Crc32Of(Crc32Of(0, data.data(), 12345), data.data() + 12345, (uint32_t)data.size() - 12345),
      expected);
}

// Folding is chosen exactly when the processor has carry-less multiply (the
// POSIX table says the system saves the registers), and every length around
// its thresholds, from every alignment, starting from any register, gives
// zlib's value, with folding and with the braids alone.
TEST_F(DecodeCrc32, FoldingAgreesWithTheBraids) {
#if defined(__x86_64__) || defined(__i386__)
  EXPECT_EQ(g_Crc32Folding, (bool)__builtin_cpu_supports("pclmul"));
#endif
  if (!g_Crc32Folding) GTEST_SKIP() << "no carry-less multiply on this processor";
  Bytes data = RandomData(4200, 17);
  for (bool folding : {true, false}) {
    g_Crc32Folding = folding;
    for (uint32_t start = 0; start < 16; start++) {
      for (uint32_t length = 0; length <= 300 && start + length <= data.size(); length++) {
        uint32_t prior = (uint32_t)crc32(0, data.data() + 4000, start + 1);
        uint32_t expected = (uint32_t)crc32(prior, data.data() + start, length);
        ASSERT_EQ(Crc32Of(prior, data.data() + start, length), expected)
            << "folding " << folding << ", start " << start << ", length " << length;
      }
    }
    ASSERT_EQ(Crc32Of(0, data.data(), (uint32_t)data.size()),
              (uint32_t)crc32(0, data.data(), (uInt)data.size()));
  }
  g_Crc32Folding = true;
}

}  // namespace
