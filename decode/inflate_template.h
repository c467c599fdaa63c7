// The inflater's block decoders, written once for the width of the bit word
// that the fast decode loop refills from the input buffer: 64 bits in the
// native build, 32 bits in the stub (the tests run both natively). Included
// by inflate.cpp, which instantiates the one in force, and by the tests.
#ifndef QSFX_DECODE_INFLATE_TEMPLATE_H
#define QSFX_DECODE_INFLATE_TEMPLATE_H

#include <stdint.h>

#include "decode/decode_internal.h"
#include "decode/decoder.h"
#include "decode/huffman.h"

// Constant tables of deflate (read-only data).
extern const uint16_t LengthBase[31];  // symbols 257..287 (286, 287 invalid)
extern const uint16_t LengthExtra[31];
extern const uint16_t DistanceBase[30];
extern const uint16_t DistanceExtra[30];
extern const uint8_t CodeLengthOrder[19];
extern const uint16_t BitMask[17];        // entry n = 2^n - 1
extern const uint32_t LiteralLookupBits;  // dynamic blocks
extern const uint32_t DistanceLookupBits;

static const unsigned kFixedLiteralBits = 7;
static const unsigned kFixedDistanceBits = 5;
static const unsigned kCodeLengthBits = 7;
static const unsigned kMaxLiteralCodes = 286;
static const unsigned kMaxDistanceCodes = 30;
static const unsigned kMaxMatch = 258;
static const unsigned kMaxCodeBits = 15;        // longest code of either alphabet
static const unsigned kMaxLengthExtraBits = 5;  // extra bits of a length
static const unsigned kMaxDistanceExtraBits = 13;
// The fast loop runs while the window has room for what a round writes: up
// to two literals, then a longest match (or three literals).
static const unsigned kFastOutputRoom = kMaxMatch + 2;
static_assert(kWindowAllocation >= kWindowSize + 7, "slack for the words a match copy runs over");
static_assert(kWindowSize >= 2 * kMaxDistance,
              "the bytes ahead of the write position are out of reach");
// A distance table for blocks without distance codes: any length that the
// fast loop decodes then meets an invalid distance code.
extern const HuffmanEntry kNoDistanceCodes;

// The exact bit access of the block decoders: bytes are fetched one at a
// time and only when needed. After the entry's data ends, zero bytes stand
// in for the look-ahead of the last codes; consuming one of them means the
// stream needs input it does not have, and the caller returns 1.
struct BitReader {
  uint32_t Buffer;
  unsigned Count;
  unsigned PastEnd;

  void Load() {
    Buffer = g_Decoder.Bits.BitBuffer;
    Count = g_Decoder.Bits.BitCount;
    PastEnd = g_Decoder.Bits.PastEndBits;
  }
  void Store() const {
    g_Decoder.Bits.BitBuffer = Buffer;
    g_Decoder.Bits.BitCount = (uint16_t)Count;
    g_Decoder.Bits.PastEndBits = (uint16_t)PastEnd;
  }
  // Makes n (at most 16) bits available (out of line: it is called from
  // many places, none of them the fast loop).
  void Need(unsigned n);
  unsigned Peek(unsigned n) const { return Buffer & BitMask[n]; }
  // Consumes n available bits; false when that ate into the stand-ins.
  bool Drop(unsigned n) {
    Buffer >>= n;
    Count -= n;
    return Count >= PastEnd;
  }
  // Looks the next code up in `table` (root width `bits`), following links
  // into sub-levels, and consumes it. Null for an invalid code or one that
  // reaches past the end of the data.
  const HuffmanEntry* Decode(const HuffmanEntry* table, unsigned bits) {
    Need(bits);
    const HuffmanEntry* entry = table + Peek(bits);
    while (entry->Extra > kOpLiteral) {
      if (entry->Extra == kOpInvalid || !Drop(entry->Bits)) return nullptr;
      unsigned n = entry->Extra - kOpLinkBase;
      Need(n);
      entry = SubLevel(table, *entry) + Peek(n);
    }
    return Drop(entry->Bits) ? entry : nullptr;
  }
};

// Window wrap: hands the full window to the sink and starts over at 0;
// from now on every distance of this stream is in reach.
inline unsigned WrapWindow() {
  FlushWindow(kWindowSize);
  g_Decoder.Bits.StreamBytes = kWindowSize;
  return 0;
}

// Copies a match inside the window, in pieces that end where the source or
// the destination reaches the end of the window (which flushes it).
inline unsigned CopyMatch(unsigned pos, unsigned distance, unsigned length) {
  uint8_t* window = g_Decoder.Sink.SlidingWindow;
  unsigned from = (pos - distance) & (kWindowSize - 1);
  while (length) {
    unsigned piece = kWindowSize - (from > pos ? from : pos);
    if (piece > length) piece = length;
    if (from >= pos || pos - from >= 8) {
      CopyForward(window + pos, window + from, piece);
    } else {
      for (unsigned k = 0; k < piece; k++) window[pos + k] = window[from + k];
    }
    pos += piece;
    from = (from + piece) & (kWindowSize - 1);
    length -= piece;
    if (pos == kWindowSize) pos = WrapWindow();
  }
  return pos;
}

static_assert(kTableIncomplete == (int)kInflateDamaged &&
                  kTableOversubscribed == (int)kInflateBadBlock,
              "a table's failure is the stream's");

template <class Word>
struct Inflater {
  static const unsigned kWordBits = sizeof(Word) * 8;
  static const bool kNarrow = sizeof(Word) < 8;
  static const int kLeftFastLoop = -1;  // DecodeFast: else an InflateResult
  // A code that cannot be built: an incomplete one is damaged data, an
  // over-subscribed one a bad block.
  static InflateResult TableFailure(int result) { return (InflateResult)result; }
  // Bits a match may need after the refill in front of it: with 64 bits the
  // length code and extra bits and the distance code and extra bits; with
  // 32 bits the length code and extra bits (the distance gets refills of
  // its own).
  static const unsigned kMatchBitsPerRefill =
      kMaxCodeBits + kMaxLengthExtraBits + (kNarrow ? 0 : kMaxCodeBits + kMaxDistanceExtraBits);
  // Bits a round of the fast loop may consume before its last refill: two
  // literal codes (64 bits), or a literal and a length code with its extra
  // bits and a distance code (32 bits).
  static const unsigned kRoundBitsBeforeLastRefill =
      kNarrow ? 3 * kMaxCodeBits + kMaxLengthExtraBits : 2 * kMaxCodeBits;
  // The input a round may read from where it starts: a refill steps to the
  // first byte it did not take whole, at most (bits consumed so far +
  // kWordBits - 1) / 8 bytes on, and loads a word there. The fast loop runs
  // while this many bytes are left in the piece (19 with 64 bits, 14 with 32).
  static const unsigned kInputMargin =
      (kRoundBitsBeforeLastRefill + kWordBits - 1) / 8 + sizeof(Word);
  // Bits a round consumes at most: two literals and a match (64 bits), or a
  // literal and a match (32 bits). Each byte the reads step over is one whose
  // bits were consumed or that the word holds (7 at most), so after n rounds
  // the reads have stepped at most n * kRoundInputBytes + 8 bytes on.
  static const unsigned kRoundBits = (kNarrow ? 1 : 2) * kMaxCodeBits + kMaxCodeBits +
                                     kMaxLengthExtraBits + kMaxCodeBits + kMaxDistanceExtraBits;
  static const unsigned kRoundInputBytes = (kRoundBits + 7) / 8;
  static_assert(kWordBits - 8 >= kMatchBitsPerRefill, "a refill holds a match's bits");
  static_assert(kNarrow || kWordBits - 8 >= 3 * kMaxCodeBits, "a refill holds three literals");

  static InflateResult Inflate();
  static InflateResult InflateBlock(int* last);
  static InflateResult InflateStored();
  static InflateResult InflateFixed();
  static InflateResult InflateDynamic();
  static InflateResult InflateCodes(const HuffmanEntry* literals, const HuffmanEntry* distances,
                                    unsigned literalBits, unsigned distanceBits);
  static int DecodeFast(const HuffmanEntry* literals, const HuffmanEntry* distances,
                        unsigned literalBits, unsigned distanceBits, BitReader* reader,
                        unsigned* windowPos);

  static Word LoadWord(const uint8_t* p) {
    if (kNarrow) return (Word)LoadLe32(p);
    return (Word)LoadLe64(p);
  }
};

template <class Word>
InflateResult Inflater<Word>::Inflate() {
  FreeAllLiveTables();
  InflateState& state = g_Decoder.Bits;
  state.WindowPos = 0;
  state.BitCount = 0;
  state.BitBuffer = 0;
  state.StreamBytes = 0;
  state.PastEndBits = 0;
  int last = 0;
  do {
    InflateResult result = InflateBlock(&last);
    if (result != kInflateOk) return result;
  } while (!last);
  FlushWindow(state.WindowPos);
  return kInflateOk;
}

template <class Word>
InflateResult Inflater<Word>::InflateBlock(int* last) {
  BitReader in;
  in.Load();
  in.Need(1);
  *last = (int)in.Peek(1);
  if (!in.Drop(1)) return kInflateDamaged;
  in.Need(2);
  unsigned type = in.Peek(2);
  if (!in.Drop(2)) return kInflateDamaged;
  in.Store();
  if (type == 2) return InflateDynamic();
  if (type == 0) return InflateStored();
  if (type == 1) return InflateFixed();
  return kInflateBadBlock;
}

template <class Word>
InflateResult Inflater<Word>::InflateStored() {
  BitReader in;
  in.Load();
  if (!in.Drop(in.Count & 7)) return kInflateDamaged;
  in.Need(16);
  unsigned length = in.Peek(16);
  if (!in.Drop(16)) return kInflateDamaged;
  in.Need(16);
  if (in.Peek(16) != (~length & 0xFFFFu)) return kInflateDamaged;
  if (!in.Drop(16)) return kInflateDamaged;

  uint8_t* window = g_Decoder.Sink.SlidingWindow;
  unsigned pos = g_Decoder.Bits.WindowPos;
  ByteSource& source = g_Decoder.Source;
  while (length) {
    if (in.Count >= 8) {
      // Whole bytes still in the bit buffer come first.
      window[pos++] = (uint8_t)in.Peek(8);
      if (!in.Drop(8)) return kInflateDamaged;
      length--;
    } else {
      // Then straight from the input, a piece at a time.
      if (source.Available == 0 && FillInput() == 0) return kInflateDamaged;
      unsigned piece = length;
      if (piece > source.Available) piece = source.Available;
      if (piece > kWindowSize - pos) piece = kWindowSize - pos;
      CopyBlock(window + pos, source.ReadPos, piece);
      source.ReadPos += piece;
      source.Available -= piece;
      pos += piece;
      length -= piece;
    }
    if (pos == kWindowSize) pos = WrapWindow();
  }
  in.Store();
  g_Decoder.Bits.WindowPos = (uint16_t)pos;
  return kInflateOk;
}

template <class Word>
InflateResult Inflater<Word>::InflateFixed() {
  uint16_t lengths[288];
  unsigned n = 0;
  for (; n < 144; n++) lengths[n] = 8;
  for (; n < 256; n++) lengths[n] = 9;
  for (; n < 280; n++) lengths[n] = 7;
  for (; n < 288; n++) lengths[n] = 8;
  HuffmanEntry* literals;
  unsigned literalBits = kFixedLiteralBits;
  int result =
      BuildHuffmanTable(lengths, 288, 257, LengthBase, LengthExtra, &literals, &literalBits);
  if (result != 0) {
    if (result == kTableIncomplete) FreeHuffmanTable(literals);
    return TableFailure(result);
  }
  RegisterLiveTable(kLiveLiteral, literals);

  for (n = 0; n < 30; n++) lengths[n] = 5;
  HuffmanEntry* distances;
  unsigned distanceBits = kFixedDistanceBits;
  result =
      BuildHuffmanTable(lengths, 30, 0, DistanceBase, DistanceExtra, &distances, &distanceBits);
  if (result == kTableOversubscribed) {
    FreeLiveTable(kLiveLiteral);
    return TableFailure(result);
  }
  RegisterLiveTable(kLiveDistance, distances);  // incomplete (30 of 32), accepted

  InflateResult decoded = InflateCodes(literals, distances, literalBits, distanceBits);
  FreeLiveTable(kLiveLiteral);
  FreeLiveTable(kLiveDistance);
  return decoded;
}

template <class Word>
InflateResult Inflater<Word>::InflateDynamic() {
  BitReader in;
  in.Load();
  in.Need(5);
  unsigned literalCount = 257 + in.Peek(5);
  if (!in.Drop(5)) return kInflateDamaged;
  in.Need(5);
  unsigned distanceCount = 1 + in.Peek(5);
  if (!in.Drop(5)) return kInflateDamaged;
  in.Need(4);
  unsigned lengthCodeCount = 4 + in.Peek(4);
  if (!in.Drop(4)) return kInflateDamaged;
  if (literalCount > kMaxLiteralCodes || distanceCount > kMaxDistanceCodes) return kInflateDamaged;

  uint16_t lengths[kMaxLiteralCodes + kMaxDistanceCodes];
  for (unsigned j = 0; j < 19; j++) lengths[j] = 0;
  for (unsigned j = 0; j < lengthCodeCount; j++) {
    in.Need(3);
    lengths[CodeLengthOrder[j]] = (uint16_t)in.Peek(3);
    if (!in.Drop(3)) return kInflateDamaged;
  }
  HuffmanEntry* codeLengths;
  unsigned codeLengthBits = kCodeLengthBits;
  int result = BuildHuffmanTable(lengths, 19, 19, nullptr, nullptr, &codeLengths, &codeLengthBits);
  if (result != 0) {
    if (result == kTableIncomplete) FreeHuffmanTable(codeLengths);
    return TableFailure(result);
  }
  if (!codeLengths) return kInflateDamaged;  // a code-length code without codes decodes nothing
  RegisterLiveTable(kLiveCodeLength, codeLengths);

  // The literal/length and distance code lengths, run-length coded.
  unsigned total = literalCount + distanceCount;
  unsigned index = 0;
  unsigned previous = 0;
  while (index < total) {
    in.Need(codeLengthBits);
    const HuffmanEntry* entry = codeLengths + in.Peek(codeLengthBits);
    if (entry->Extra != kOpLiteral || !in.Drop(entry->Bits)) {
      FreeLiveTable(kLiveCodeLength);
      return kInflateDamaged;
    }
    unsigned symbol = entry->Value;
    if (symbol < 16) {
      lengths[index++] = (uint16_t)symbol;
      previous = symbol;
      continue;
    }
    unsigned repeat, value;
    bool ok;
    if (symbol == 16) {
      in.Need(2);
      repeat = 3 + in.Peek(2);
      ok = in.Drop(2);
      value = previous;
    } else if (symbol == 17) {
      in.Need(3);
      repeat = 3 + in.Peek(3);
      ok = in.Drop(3);
      value = previous = 0;
    } else {
      in.Need(7);
      repeat = 11 + in.Peek(7);
      ok = in.Drop(7);
      value = previous = 0;
    }
    if (!ok || index + repeat > total) {
      FreeLiveTable(kLiveCodeLength);
      return kInflateDamaged;
    }
    while (repeat--) lengths[index++] = (uint16_t)value;
  }
  FreeLiveTable(kLiveCodeLength);
  in.Store();

  HuffmanEntry* literals;
  unsigned literalBits = LiteralLookupBits;
  result = BuildHuffmanTable(lengths, literalCount, 257, LengthBase, LengthExtra, &literals,
                             &literalBits);
  if (result != 0) {
    if (result == kTableIncomplete) FreeHuffmanTable(literals);
    return TableFailure(result);
  }
  RegisterLiveTable(kLiveLiteral, literals);
  HuffmanEntry* distances;
  unsigned distanceBits = DistanceLookupBits;
  result = BuildHuffmanTable(lengths + literalCount, distanceCount, 0, DistanceBase, DistanceExtra,
                             &distances, &distanceBits);
  if (result != 0) {
    if (result == kTableIncomplete) FreeHuffmanTable(distances);
    FreeLiveTable(kLiveLiteral);
    return TableFailure(result);
  }
  RegisterLiveTable(kLiveDistance, distances);

  InflateResult decoded = InflateCodes(literals, distances, literalBits, distanceBits);
  FreeLiveTable(kLiveLiteral);
  FreeLiveTable(kLiveDistance);
  return decoded;
}

template <class Word>
InflateResult Inflater<Word>::InflateCodes(const HuffmanEntry* literals,
                                           const HuffmanEntry* distances, unsigned literalBits,
                                           unsigned distanceBits) {
  if (!literals) return kInflateDamaged;  // a literal/length code without codes
  BitReader in;
  in.Load();
  unsigned pos = g_Decoder.Bits.WindowPos;
  uint8_t* window = g_Decoder.Sink.SlidingWindow;
  for (;;) {
    if (in.PastEnd == 0 && pos <= kWindowSize - kFastOutputRoom &&
        g_Decoder.Source.Available >= kInputMargin) {
      int result = DecodeFast(literals, distances, literalBits, distanceBits, &in, &pos);
      // A last match may have filled the window to its end: it wraps now,
      // as it would have at the byte that reached the end.
      if (pos == kWindowSize) pos = WrapWindow();
      if (result != kLeftFastLoop) {
        in.Store();
        g_Decoder.Bits.WindowPos = (uint16_t)pos;
        return (InflateResult)result;
      }
    }

    // One code at a time, fetching exactly the bytes it needs.
    const HuffmanEntry* entry = in.Decode(literals, literalBits);
    if (!entry) return kInflateDamaged;
    if (entry->Extra == kOpLiteral) {
      window[pos++] = (uint8_t)entry->Value;
      if (pos == kWindowSize) pos = WrapWindow();
      continue;
    }
    if (entry->Extra == kOpEndOfBlock) {
      in.Store();
      g_Decoder.Bits.WindowPos = (uint16_t)pos;
      return kInflateOk;
    }
    unsigned extra = entry->Extra;
    in.Need(extra);
    unsigned length = entry->Value + in.Peek(extra);
    if (!in.Drop(extra)) return kInflateDamaged;

    if (!distances) return kInflateDamaged;  // a length in a block without distance codes
    entry = in.Decode(distances, distanceBits);
    if (!entry) return kInflateDamaged;
    extra = entry->Extra;
    in.Need(extra);
    unsigned distance = entry->Value + in.Peek(extra);
    if (!in.Drop(extra)) return kInflateDamaged;
    // A distance may not reach before the first byte this stream wrote.
    if (distance > pos && g_Decoder.Bits.StreamBytes < kWindowSize) return kInflateDamaged;
    pos = CopyMatch(pos, distance, length);
  }
}

// The fast loop: runs while the piece holds kInputMargin more bytes and the
// window has kFastOutputRoom, so that it needs neither refill checks nor
// window wraps. A round refills the bit word at its start and decodes up to
// three literals (one or two with a 32-bit word), or literals and then a
// match, refilling on the way only where the word may run short. On the way
// out the whole bytes the word holds beyond the exact state are given back
// to the input, so the exact path carries on as if it had decoded everything.
template <class Word>
int Inflater<Word>::DecodeFast(const HuffmanEntry* literals, const HuffmanEntry* distances,
                               unsigned literalBits, unsigned distanceBits, BitReader* reader,
                               unsigned* windowPos) {
  ByteSource& source = g_Decoder.Source;
  const uint8_t* in = source.ReadPos;
  const uint8_t* const inStart = in;
  const uint8_t* const inEnd = in + source.Available;
  const uint8_t* const inLimit = inEnd - kInputMargin;
  uint8_t* const window = g_Decoder.Sink.SlidingWindow;
  uint8_t* out = window + *windowPos;
  uint8_t* const outLimit = window + (kWindowSize - kFastOutputRoom);
  const bool windowFull = g_Decoder.Bits.StreamBytes >= kWindowSize;
  const unsigned literalMask = BitMask[literalBits];
  const unsigned distanceMask = BitMask[distanceBits];
  // A block without distance codes: every length decodes to an invalid one.
  if (!distances) distances = &kNoDistanceCodes;
  Word bits = reader->Buffer;
  unsigned count = reader->Count;
  int result = kLeftFastLoop;
  const HuffmanEntry* entry;
  unsigned op;

  // Fills the word to kWordBits - 8 bits or more, reading a whole word at
  // `in` and stepping over the whole bytes it took.
#define QSFX_REFILL()                   \
  do {                                  \
    bits |= LoadWord(in) << count;      \
    in += (kWordBits - 1 - count) >> 3; \
    count |= kWordBits - 8;             \
  } while (0)
#define QSFX_CONSUME(n) \
  do {                  \
    unsigned taken = n; \
    bits >>= taken;     \
    count -= taken;     \
  } while (0)
  // Follows an entry's links into sub-levels, consuming the bits of each.
#define QSFX_FOLLOW_LINKS(table)                                                      \
  do {                                                                                \
    while (op > kOpLiteral) {                                                         \
      if (op == kOpInvalid) {                                                         \
        result = kInflateDamaged;                                                     \
        goto leave;                                                                   \
      }                                                                               \
      QSFX_CONSUME(entry->Bits);                                                      \
      entry = SubLevel(table, *entry) + ((unsigned)bits & BitMask[op - kOpLinkBase]); \
      op = entry->Extra;                                                              \
    }                                                                                 \
  } while (0)

  // With 32 bits the rounds run in batches that the bounds allow, worked
  // out from the worst case of a round, so that a round checks only its
  // count (fewer values to keep at hand); with 64 bits each round checks
  // both bounds, which compiles to less.
  for (;;) {
    unsigned rounds = 0;
    if (kNarrow) {
      if (out > outLimit || in > inLimit || inLimit - in < 8) break;
      rounds = (unsigned)(outLimit - out) / kFastOutputRoom + 1;
      unsigned inputRounds = (unsigned)(inLimit - in - 8) / kRoundInputBytes + 1;
      if (rounds > inputRounds) rounds = inputRounds;
    }
    for (; kNarrow ? rounds != 0 : in <= inLimit && out <= outLimit; rounds--) {
      QSFX_REFILL();
      entry = literals + ((unsigned)bits & literalMask);
      op = entry->Extra;
      if (op == kOpLiteral) {
        QSFX_CONSUME(entry->Bits);
        *out++ = (uint8_t)entry->Value;
        entry = literals + ((unsigned)bits & literalMask);
        op = entry->Extra;
        // A 32-bit word may hold too few bits for a second code.
        if (kNarrow && count < kMaxCodeBits) continue;
        if (op == kOpLiteral) {
          QSFX_CONSUME(entry->Bits);
          *out++ = (uint8_t)entry->Value;
          if (kNarrow) continue;
          entry = literals + ((unsigned)bits & literalMask);
          op = entry->Extra;
          if (op == kOpLiteral) {
            QSFX_CONSUME(entry->Bits);
            *out++ = (uint8_t)entry->Value;
            continue;
          }
        }
      }
      // Here the word holds a whole code or more.
      if (op > kOpLiteral) {
        QSFX_FOLLOW_LINKS(literals);
        if (op == kOpLiteral) {
          QSFX_CONSUME(entry->Bits);
          *out++ = (uint8_t)entry->Value;
          continue;
        }
      }
      if (op == kOpEndOfBlock) {
        QSFX_CONSUME(entry->Bits);
        result = kInflateOk;
        goto leave;
      }

      // A match: the length's extra bits, then the distance code and its extra
      // bits (all of them in one word of 64 bits; a 32-bit word is refilled
      // for each part that may not fit). A code and its extra bits are taken
      // off the word together.
      if (count < kMatchBitsPerRefill) QSFX_REFILL();
      {
        unsigned codeBits = entry->Bits;
        unsigned length = entry->Value + ((unsigned)(bits >> codeBits) & BitMask[op]);
        QSFX_CONSUME(codeBits + op);
        if (kNarrow && count < kMaxCodeBits) QSFX_REFILL();
        entry = distances + ((unsigned)bits & distanceMask);
        op = entry->Extra;
        QSFX_FOLLOW_LINKS(distances);
        codeBits = entry->Bits;
        if (kNarrow) {
          // A 32-bit word takes the code first and may need a refill for
          // the extra bits.
          QSFX_CONSUME(codeBits);
          codeBits = 0;
          if (count < op) QSFX_REFILL();
        }
        unsigned distance = entry->Value + ((unsigned)(bits >> codeBits) & BitMask[op]);
        QSFX_CONSUME(codeBits + op);

        // The window has room for the words a copy runs past the match's end
        // (kFastOutputRoom, and slack after the ring), and what they overwrite
        // lies more than kMaxDistance back.
        unsigned pos = (unsigned)(out - window);
        unsigned from = pos - distance;
        if (distance > pos) {
          if (!windowFull) {
            result = kInflateDamaged;  // reaches before the first byte of the stream
            goto leave;
          }
          // From the ring's previous round, far ahead of `out`.
          from += kWindowSize;
          if (from + length > kWindowSize) {
            for (unsigned k = 0; k < length; k++) out[k] = window[(from + k) & (kWindowSize - 1)];
          } else {
            CopyWords(out, window + from, length);
          }
        } else if (distance < 8) {
          CopyShortWords(out, distance, length);
        } else {
          // Behind `out`: two words whatever the length (most matches are
          // that short), more only for a longer one.
          const uint8_t* match = window + from;
          CopyWord(out, match);
          CopyWord(out + 8, match + 8);
          if (length > 16) CopyWords(out + 16, match + 16, length - 16);
        }
        out += length;
      }
    }
    if (!kNarrow) break;
  }
#undef QSFX_FOLLOW_LINKS
#undef QSFX_CONSUME
#undef QSFX_REFILL

leave : {
  unsigned loaded = (unsigned)(in - inStart);
  unsigned back = count >> 3;
  if (back > loaded) back = loaded;
  in -= back;
  count -= back * 8;
  bits &= ((Word)1 << count) - 1;
  source.ReadPos = in;
  source.Available = (uint32_t)(inEnd - in);
  reader->Buffer = (uint32_t)bits;
  reader->Count = count;
  *windowPos = (unsigned)(out - window);
  return result;
}
}

#endif
