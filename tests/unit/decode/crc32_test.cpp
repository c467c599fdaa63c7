// CRC-32: the standard table, the published check value, and updates split
// at any points (aligned or not) giving the register one update gives.
#include <zlib.h>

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

TEST_F(DecodeCrc32, SplitUpdatesEqualOneUpdate) {
  Bytes data = RandomData(70000, 9);
  const uint32_t expected = (uint32_t)crc32(0, data.data(), (uInt)data.size());
  g_Decoder.Crc32Register = 0xFFFFFFFFu;
  UpdateCrc32(data.data(), (uint32_t)data.size());
  ASSERT_EQ(~g_Decoder.Crc32Register, expected);
  // Pieces of every size from 1 to 40 bytes, starting at every alignment.
  for (uint32_t piece = 1; piece <= 40; piece++) {
    g_Decoder.Crc32Register = 0xFFFFFFFFu;
    for (uint32_t at = 0; at < data.size(); at += piece) {
      uint32_t n = std::min<uint32_t>(piece, (uint32_t)data.size() - at);
      UpdateCrc32(data.data() + at, n);
    }
    ASSERT_EQ(~g_Decoder.Crc32Register, expected) << "pieces of " << piece;
  }
  EXPECT_EQ(Crc32Of(Crc32Of(0, data.data(), 12345), data.data() + 12345,
                    (uint32_t)data.size() - 12345),
            expected);
}

}  // namespace
