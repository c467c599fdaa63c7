// CRC-32 of ZIP (reflected polynomial 0xEDB88320): the standard byte table,
// the braid tables derived from it for the build's word, folding with
// carry-less multiplication where the processor and the system allow it, and
// the update of the shared register.
#include "decode/crc32_impl.h"
#include "platform/platform.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <emmintrin.h>
#include <wmmintrin.h>
#define QSFX_CRC32_FOLDING 1
#endif

uint32_t Crc32Table[256];
bool g_Crc32Folding;

#ifdef QSFX_CRC32_FOLDING
// The folding multipliers (below), kept in writable data, where the stub has
// room; its read-only data has none left for an aligned 16-byte constant.
extern uint32_t g_Crc32FoldMultipliers[4];
uint32_t g_Crc32FoldMultipliers[4] = {0x751997D0u, 1, 0xCCAA009Eu, 0};
#endif

namespace {

#if UINTPTR_MAX > 0xFFFFFFFFu
typedef Crc32Braid<uint64_t> NativeCrc32;
#else
typedef Crc32Braid<uint32_t> NativeCrc32;
#endif

// Built with the table, never stored in the program's data.
NativeCrc32::Tables Crc32Braids;

#ifdef QSFX_CRC32_FOLDING

// Folding pays from a few blocks on; shorter runs go through the braids.
const uint32_t kFoldMinimum = 64;

// Runs `crc` over the 16-byte blocks of `bytes` (`length` a multiple of 16,
// at least 16). The register is added into the first block; then each block
// folds into the next: its low and high halves, multiplied without carries
// by x^160 and x^96 modulo the polynomial (bit-reflected, shifted left by
// one as the reflected product needs), land on the next block's 128 bits.
// The last block left is congruent to the whole run, so its CRC from a
// zero register is the result.
__attribute__((target("sse2,pclmul"))) uint32_t FoldCrc32(uint32_t crc, const uint8_t* bytes,
                                                          uint32_t length) {
  const __m128i multipliers = _mm_loadu_si128((const __m128i*)g_Crc32FoldMultipliers);
  __m128i folded = _mm_xor_si128(_mm_loadu_si128((const __m128i*)bytes),
                                 _mm_cvtsi32_si128((int)crc));
  for (uint32_t at = 16; at < length; at += 16) {
    __m128i low = _mm_clmulepi64_si128(folded, multipliers, 0x00);
    __m128i high = _mm_clmulepi64_si128(folded, multipliers, 0x11);
    folded = _mm_xor_si128(_mm_xor_si128(low, high),
                           _mm_loadu_si128((const __m128i*)(bytes + at)));
  }
  uint8_t last[16];
  _mm_storeu_si128((__m128i*)last, folded);
  return NativeCrc32::Run(Crc32Braids, 0, last, sizeof last);
}

// A system that saves the SSE registers, and PCLMULQDQ on the processor. A
// system that saves them runs on a processor with SSE2, which has CPUID and
// its leaf 1.
bool CanFold() {
  if (!g_Platform.VectorRegistersSaved || !g_Platform.VectorRegistersSaved()) return false;
  unsigned eax, ebx, ecx, edx;
  __cpuid(1, eax, ebx, ecx, edx);
  return (ecx & bit_PCLMUL) && (edx & bit_SSE2);
}

#endif

uint32_t RunCrc32(uint32_t crc, const uint8_t* bytes, uint32_t length) {
#ifdef QSFX_CRC32_FOLDING
  if (g_Crc32Folding && length >= kFoldMinimum) {
    uint32_t blocks = length & ~15u;
    crc = FoldCrc32(crc, bytes, blocks);
    bytes += blocks;
    length -= blocks;
  }
#endif
  return NativeCrc32::Run(Crc32Braids, crc, bytes, length);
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
  NativeCrc32::Build(Crc32Braids);
#ifdef QSFX_CRC32_FOLDING
  g_Crc32Folding = CanFold();
#endif
}

void UpdateCrc32(const uint8_t* bytes, uint32_t length) {
  g_Decoder.Crc32Register = RunCrc32(g_Decoder.Crc32Register, bytes, length);
}

uint32_t Crc32Of(uint32_t crc, const void* bytes, uint32_t length) {
  if (Crc32Table[128] == 0) BuildCrc32Table();
  return ~RunCrc32(~crc, static_cast<const uint8_t*>(bytes), length);
}
