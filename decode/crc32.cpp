// CRC-32 of ZIP (reflected polynomial 0xEDB88320): the standard byte table,
// seven more tables derived from it so that the update takes eight bytes per
// step, and the update of the shared register.
#include "decode/decode_internal.h"

uint32_t Crc32Table[256];

namespace {

// Crc32Slices[k][n]: the register change of byte n followed by k + 1 zero
// bytes. Built with the table, never stored in the program's data.
uint32_t Crc32Slices[7][256];

uint32_t RunCrc32(uint32_t crc, const uint8_t* bytes, uint32_t length) {
  while (length && ((uintptr_t)bytes & 3)) {
    crc = (crc >> 8) ^ Crc32Table[(crc ^ *bytes++) & 0xFF];
    length--;
  }
  const uint32_t* const t0 = Crc32Table;
  const uint32_t(*const t)[256] = Crc32Slices;
  while (length >= 8) {
    uint32_t a = LoadLe32(bytes) ^ crc;
    uint32_t b = LoadLe32(bytes + 4);
    crc = t[6][a & 0xFF] ^ t[5][(a >> 8) & 0xFF] ^ t[4][(a >> 16) & 0xFF] ^ t[3][a >> 24] ^
          t[2][b & 0xFF] ^ t[1][(b >> 8) & 0xFF] ^ t[0][(b >> 16) & 0xFF] ^ t0[b >> 24];
    bytes += 8;
    length -= 8;
  }
  while (length--) crc = (crc >> 8) ^ Crc32Table[(crc ^ *bytes++) & 0xFF];
  return crc;
}

}  // namespace

void BuildCrc32Table() {
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t c = 0;
    uint32_t byte = n;
    for (int bit = 0; bit < 8; bit++) {
      c = ((c ^ byte) & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      byte >>= 1;
    }
    Crc32Table[n] = c;
  }
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t c = Crc32Table[n];
    for (int k = 0; k < 7; k++) {
      c = (c >> 8) ^ Crc32Table[c & 0xFF];
      Crc32Slices[k][n] = c;
    }
  }
}

void UpdateCrc32(const uint8_t* bytes, uint32_t length) {
  g_Decoder.Crc32Register = RunCrc32(g_Decoder.Crc32Register, bytes, length);
}

uint32_t Crc32Of(uint32_t crc, const void* bytes, uint32_t length) {
  if (Crc32Table[128] == 0) BuildCrc32Table();
  return ~RunCrc32(~crc, static_cast<const uint8_t*>(bytes), length);
}
