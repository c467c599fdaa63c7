// CRC-32 of ZIP (reflected polynomial 0xEDB88320): the standard byte table,
// the braid tables derived from it for the build's word, and the update of
// the shared register.
#include "decode/crc32_impl.h"

uint32_t Crc32Table[256];

namespace {

#if UINTPTR_MAX > 0xFFFFFFFFu
typedef Crc32Braid<uint64_t> NativeCrc32;
#else
typedef Crc32Braid<uint32_t> NativeCrc32;
#endif

// Built with the table, never stored in the program's data.
NativeCrc32::Tables Crc32Braids;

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
  NativeCrc32::Build(Crc32Braids);
}

void UpdateCrc32(const uint8_t* bytes, uint32_t length) {
  g_Decoder.Crc32Register = NativeCrc32::Run(Crc32Braids, g_Decoder.Crc32Register, bytes, length);
}

uint32_t Crc32Of(uint32_t crc, const void* bytes, uint32_t length) {
  if (Crc32Table[128] == 0) BuildCrc32Table();
  return ~NativeCrc32::Run(Crc32Braids, ~crc, static_cast<const uint8_t*>(bytes), length);
}
