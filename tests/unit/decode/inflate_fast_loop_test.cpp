// The fast inflate loop at its edges, with both widths of the bit word:
// overlapping copies of distance 1 to 8 and longer ones, far matches from
// the ring's previous round, and block ends, laid so that across the leads
// their codes fall on every byte around the end of an input piece (where the
// fast loop hands over to the exact path and takes over again) and their
// output on every byte around the end of the window ring. Each stream is
// held byte for byte against a reference made one byte at a time.
#include "decode/inflate_template.h"
#include "tests/unit/decode/decode_support.h"

namespace {

void AppendMatch(Bytes* out, unsigned length, unsigned distance) {
  for (unsigned n = 0; n < length; n++) out->push_back((*out)[out->size() - distance]);
}

struct EdgeStream {
  Bytes Stream;
  Bytes Expected;
};

// `prefix` in stored blocks, then fixed blocks: `lead` literals, and rounds
// of matches of each distance and length with a literal after each, a block
// end after every 37 matches.
EdgeStream MakeEdgeStream(const Bytes& prefix, unsigned lead) {
  EdgeStream s;
  BitWriter w;
  for (size_t at = 0; at < prefix.size(); at += 65535) {
    size_t n = std::min<size_t>(65535, prefix.size() - at);
    w.Stored(false, Bytes(prefix.begin() + at, prefix.begin() + at + n));
  }
  s.Expected = prefix;
  w.Header(false, 1);
  for (unsigned n = 0; n < lead; n++) {
    w.FixedLiteral((uint8_t)('a' + n % 26));
    s.Expected.push_back((uint8_t)('a' + n % 26));
  }
  // Distances 9 to 15 copy words that overlap the ones just written; the
  // lengths fall either side of the two words every short match gets.
  const unsigned kDistances[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 15, 16, 300, 32768};
  const unsigned kLengths[] = {3, 7, 8, 9, 15, 16, 17, 24, 258};
  unsigned matches = 0;
  for (unsigned round = 0; round < 24; round++) {
    for (unsigned distance : kDistances) {
      for (unsigned length : kLengths) {
        if (distance > s.Expected.size()) continue;
        w.FixedMatch(length, distance);
        AppendMatch(&s.Expected, length, distance);
        uint8_t literal = (uint8_t)('A' + (round + length) % 26);
        w.FixedLiteral(literal);
        s.Expected.push_back(literal);
        if (++matches % 37 == 0) w.FixedEnd().Header(false, 1);
      }
    }
  }
  w.FixedEnd().Header(true, 1).FixedLiteral('!').FixedEnd();
  s.Expected.push_back('!');
  s.Stream = w.Finish();
  return s;
}

class DecodeFastLoop : public DecodeTest {};

TEST_F(DecodeFastLoop, EdgesOfInputPiecesAndOfTheWindow) {
  struct Case {
    const char* Name;
    size_t PrefixSize;  // stored bytes before the fixed blocks
  };
  const Case kCases[] = {
      {"from the first byte", 0},
      {"from just before the end of the window", kWindowSize - 150},
      {"after a full window (far matches from the previous round)", kWindowSize + 1000},
  };
  for (const Case& c : kCases) {
    Bytes prefix = TextData(c.PrefixSize, 31);
    // Each literal of lead moves every later code by 8 bits and its output
    // by one byte.
    for (unsigned lead = 1; lead <= 40; lead++) {
      EdgeStream s = MakeEdgeStream(prefix, lead);
      ASSERT_GT(s.Stream.size(), 2 * kInputBufferSize) << "the stream crosses input pieces";
      for (BitWord word : {BitWord::Narrow, BitWord::Wide}) {
        memset(g_Decoder.Sink.SlidingWindow, 0x77, kWindowSize);
        EntryRun run = InflateEntry(s.Stream, word);
        ASSERT_EQ(run.Result, 0) << c.Name << ", lead " << lead << ", " << BitWordName(word);
        ASSERT_TRUE(run.Output == s.Expected)
            << c.Name << ", lead " << lead << ", " << BitWordName(word) << ": " << run.Output.size()
            << " bytes, expected " << s.Expected.size();
      }
    }
  }
}

// The same streams cut short anywhere in their last 120 bytes, where
// the fast loop runs out of input margin: always damaged, never a read past
// the data (the byte source would report it) or a different result per width.
TEST_F(DecodeFastLoop, StreamsCutNearTheirEndAreDamaged) {
  EdgeStream s = MakeEdgeStream(Bytes(), 5);
  for (size_t cut = s.Stream.size() - 120; cut < s.Stream.size() - 1; cut++) {
    Bytes stream(s.Stream.begin(), s.Stream.begin() + cut);
    for (BitWord word : {BitWord::Narrow, BitWord::Wide}) {
      EntryRun run = InflateEntry(stream, word);
      ASSERT_EQ(run.StopCode, 0) << "cut at " << cut << ", " << BitWordName(word);
      ASSERT_EQ(run.Result, 1) << "cut at " << cut << ", " << BitWordName(word);
    }
  }
}

}  // namespace
