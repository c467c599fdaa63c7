// Inflate: the constant tables of deflate, the decoder instantiated for the
// build's bit word, inflation of a block in memory, and the register of the
// lookup tables that the block in progress holds.
#include "decode/inflate_template.h"

#include "platform/text.h"

const uint16_t LengthBase[31] = {3,  4,   5,   6,   7,   8,   9,   10, 11, 13, 15,
                                 17, 19,  23,  27,  31,  35,  43,  51, 59, 67, 83,
                                 99, 115, 131, 163, 195, 227, 258, 0,  0};
const uint16_t LengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,  2, 2,
                                  3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
const uint16_t DistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                   33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                   1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint16_t DistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const uint8_t CodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                     11, 4,  12, 3, 13, 2, 14, 1, 15};
const uint16_t BitMask[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F,
                              0x003F, 0x007F, 0x00FF, 0x01FF, 0x03FF, 0x07FF,
                              0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};
const HuffmanEntry kNoDistanceCodes = {kOpInvalid, 0, 0};
const uint32_t LiteralLookupBits = 10;
const uint32_t DistanceLookupBits = 7;

// The fast loop's bit word: as wide as a register.
#if UINTPTR_MAX > 0xFFFFFFFFu
typedef uint64_t NativeBitWord;
#else
typedef uint32_t NativeBitWord;
#endif
template struct Inflater<NativeBitWord>;

InflateResult Inflate() { return Inflater<NativeBitWord>::Inflate(); }

// The bit buffer keeps what was fetched but not consumed: the last byte's
// spare bits, and whole bytes of look-ahead, above them the zero bits that
// stood in for data past the end.
bool StreamEndedAtDataEnd() {
  const ByteSource& source = g_Decoder.Source;
  const InflateState& bits = g_Decoder.Bits;
  return source.RemainingCompressed == 0 && source.Available == 0 &&
         bits.BitCount - bits.PastEndBits < 8;
}

void BitReader::Need(unsigned n) {
  while (Count < n) {
    uint16_t cell = 0;
    if (!NextByteInline(&cell)) {
      cell = 0;
      PastEnd += 8;
    }
    Buffer |= (uint32_t)cell << Count;
    Count += 8;
  }
}

InflateResult InflateFromMemory(const uint8_t* data, uint32_t length, uint8_t* out) {
  ByteSource& source = g_Decoder.Source;
  OutputSink& sink = g_Decoder.Sink;
  source.MemoryMode = true;
  source.ReadPos = data;
  source.Available = length;
  sink.Cursor = out;  // the count stays: it only decides where pieces split
  InflateResult result = Inflate();
  source.MemoryMode = false;
  source.ReadPos = nullptr;
  source.Available = 0;
  // Nothing may land in the caller's block once it is handed back.
  sink.Cursor = sink.OutputBuffer;
  sink.Count = 0;
  return result;
}

void RegisterLiveTable(int slot, HuffmanEntry* table) { g_Decoder.Bits.LiveTables[slot] = table; }

void FreeLiveTable(int slot) {
  FreeHuffmanTable(g_Decoder.Bits.LiveTables[slot]);
  g_Decoder.Bits.LiveTables[slot] = nullptr;
}

void FreeAllLiveTables() {
  for (int slot = 0; slot < kLiveSlots; slot++) FreeLiveTable(slot);
}
