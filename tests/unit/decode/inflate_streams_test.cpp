// Inflate over hand-built streams: one table of block layouts and damaged
// headers with the result each must give (and the output where it decodes),
// every cut of a real stream, and a damaged stream that runs out of input.
#include <zlib.h>

#include <optional>

#include "tests/unit/decode/decode_support.h"

namespace {

// Appends a match to a reference output, byte by byte as deflate defines it.
void AppendMatch(Bytes* out, unsigned length, unsigned distance) {
  for (unsigned n = 0; n < length; n++) out->push_back((*out)[out->size() - distance]);
}

Bytes Pattern(size_t size, uint32_t seed) { return RandomData(size, seed); }

// Stored blocks holding `data` (not final).
void StoredBlocks(BitWriter& w, const Bytes& data) {
  for (size_t at = 0; at < data.size(); at += 65535) {
    size_t n = std::min<size_t>(65535, data.size() - at);
    w.Stored(false, Bytes(data.begin() + at, data.begin() + at + n));
  }
}

// A literal/length code with codes for 'A', end of block and length symbol
// 257, and a distance code of one code of length 1.
DynamicBlock SmallDynamic() {
  DynamicBlock b;
  b.Literal.assign(258, 0);
  b.Literal['A'] = 1;
  b.Literal[256] = 2;
  b.Literal[257] = 2;
  b.Distance = {1};
  return b;
}

struct StreamCase {
  const char* Name;
  std::function<Bytes()> Build;
  int Result;
  std::optional<Bytes> Output;
};

Bytes Text(const char* s) { return Bytes(s, s + strlen(s)); }

std::vector<StreamCase> StreamCases() {
  std::vector<StreamCase> cases;
  auto add = [&](const char* name, std::function<Bytes()> build, int result,
                 std::optional<Bytes> output = std::nullopt) {
    cases.push_back({name, build, result, output});
  };

  // Stored blocks.
  add(
      "stored LEN 0, then a fixed block",
      [] {
        BitWriter w;
        w.Stored(false, {});
        w.Header(true, 1).FixedLiteral('A').FixedEnd();
        return w.Finish();
      },
      0, Text("A"));
  add(
      "stored block with a bad complement",
      [] {
        BitWriter w;
        w.Header(true, 0).Align().Bits(5, 16).Bits(0x1234, 16).Raw(Text("hello"));
        return w.Finish();
      },
      1);
  add(
      "fixed block, then a stored block taking the bytes left in the bit buffer",
      [] {
        BitWriter w;
        w.Header(false, 1).FixedLiteral('x').FixedEnd();
        w.Stored(true, Text("stored bytes"));
        return w.Finish();
      },
      0, Text("xstored bytes"));
  add(
      "trailing bytes after the last block are ignored",
      [] {
        BitWriter w;
        w.Header(true, 1).FixedLiteral('z').FixedEnd().Align().Raw(Text("junk"));
        return w.Finish();
      },
      0, Text("z"));

  // Block type and dynamic header counts.
  add(
      "block type 3", [] { return BitWriter().Header(true, 3).Raw(Bytes(8, 0xFF)).Finish(); }, 2);
  for (unsigned hlit : {30u, 31u}) {
    add(
        hlit == 30 ? "dynamic header with 287 literal/length codes"
                   : "dynamic header with 288 literal/length codes",
        [hlit] {
          return BitWriter()
              .Header(true, 2)
              .Bits(hlit, 5)
              .Bits(0, 5)
              .Bits(0, 4)
              .Raw(Bytes(20, 0))
              .Finish();
        },
        1);
  }
  for (unsigned hdist : {30u, 31u}) {
    add(
        hdist == 30 ? "dynamic header with 31 distance codes"
                    : "dynamic header with 32 distance codes",
        [hdist] {
          return BitWriter()
              .Header(true, 2)
              .Bits(0, 5)
              .Bits(hdist, 5)
              .Bits(0, 4)
              .Raw(Bytes(20, 0))
              .Finish();
        },
        1);
  }

  // Code-length sequences.
  add(
      "a code-length repeat running past nl + nd",
      [] {
        DynamicBlock b = SmallDynamic();
        b.LengthSymbols = {{18, 127}, {18, 127}};  // 276 zeros for 259 lengths
        BitWriter w;
        b.WriteHeader(w, true);
        return w.Raw(Bytes(8, 0)).Finish();
      },
      1);
  add(
      "a first code-length symbol 16 repeats length 0",
      [] {
        DynamicBlock b = SmallDynamic();
        // 6 zeros by repeat-previous, 59 zeros, 'A', 190 zeros, 256, 257, distance.
        b.LengthSymbols = {{16, 3}, {18, 48}, {1, 0}, {18, 127}, {18, 41}, {2, 0}, {2, 0}, {1, 0}};
        BitWriter w;
        b.WriteHeader(w, true);
        b.Symbol(w, 'A');
        b.Match(w, 3, 1);
        b.Symbol(w, 256);
        return w.Finish();
      },
      0, Text("AAAA"));
  add(
      "an over-subscribed code-length code",
      [] {
        DynamicBlock b = SmallDynamic();
        b.CodeLengthLengths.assign(19, 1);
        BitWriter w;
        b.WriteHeader(w, true);
        return w.Raw(Bytes(8, 0)).Finish();
      },
      2);
  add(
      "an incomplete code-length code",
      [] {
        DynamicBlock b = SmallDynamic();
        b.CodeLengthLengths.assign(19, 0);
        b.CodeLengthLengths[0] = 2;
        b.CodeLengthLengths[1] = 2;
        b.CodeLengthLengths[18] = 2;
        BitWriter w;
        b.WriteHeader(w, true);
        return w.Raw(Bytes(8, 0)).Finish();
      },
      1);
  add(
      "a code-length code of one code, read through its invalid half",
      [] {
        // Only symbol 0 has a code ("0"); the bit 1 decodes nothing.
        BitWriter w;
        w.Header(true, 2).Bits(0, 5).Bits(0, 5).Bits(0, 4);
        for (unsigned j = 0; j < 4; j++) w.Bits(j == 3 ? 1 : 0, 3);  // order 16, 17, 18, 0
        w.Bits(0, 1).Bits(1, 1);
        return w.Raw(Bytes(8, 0)).Finish();
      },
      1);
  add(
      "a literal/length code without any codes",
      [] {
        DynamicBlock b;
        b.Literal.assign(257, 0);
        b.Distance = {1};
        b.LengthSymbols = {{18, 127}, {18, 108}, {1, 0}};
        BitWriter w;
        b.WriteHeader(w, true);
        return w.Raw(Bytes(8, 0)).Finish();
      },
      1);

  // Literal/length and distance codes.
  add(
      "an over-subscribed literal/length code",
      [] {
        DynamicBlock b = SmallDynamic();
        b.Literal['B'] = 1;  // three codes of length 1 among others
        BitWriter w;
        b.WriteHeader(w, true);
        return w.Raw(Bytes(8, 0)).Finish();
      },
      2);
  add(
      "an incomplete literal/length code",
      [] {
        DynamicBlock b = SmallDynamic();
        b.Literal[257] = 0;  // 1/2 + 1/4
        BitWriter w;
        b.WriteHeader(w, true);
        return w.Raw(Bytes(8, 0)).Finish();
      },
      1);
  add(
      "an incomplete distance code",
      [] {
        DynamicBlock b = SmallDynamic();
        b.Distance = {2, 2};
        BitWriter w;
        b.WriteHeader(w, true);
        return w.Raw(Bytes(8, 0)).Finish();
      },
      1);
  add(
      "a distance code of a single code of length 1",
      [] {
        DynamicBlock b = SmallDynamic();
        BitWriter w;
        b.WriteHeader(w, true);
        b.Symbol(w, 'A');
        b.Match(w, 3, 1);
        b.Symbol(w, 256);
        return w.Finish();
      },
      0, Text("AAAA"));
  add(
      "a length in a block without distance codes",
      [] {
        DynamicBlock b = SmallDynamic();
        b.Distance = {0};
        BitWriter w;
        b.WriteHeader(w, true);
        b.Symbol(w, 'A');
        b.Symbol(w, 257);
        return w.Raw(Bytes(8, 0)).Finish();
      },
      1);
  add(
      "a block without distance codes that uses none",
      [] {
        DynamicBlock b = SmallDynamic();
        b.Distance = {0};
        BitWriter w;
        b.WriteHeader(w, true);
        b.Symbol(w, 'A');
        b.Symbol(w, 'A');
        b.Symbol(w, 256);
        return w.Finish();
      },
      0, Text("AA"));
  for (unsigned symbol : {286u, 287u}) {
    add(
        symbol == 286 ? "fixed length symbol 286" : "fixed length symbol 287",
        [symbol] {
          BitWriter w;
          w.Header(true, 1).FixedLiteral('a').FixedSymbol(symbol).FixedDistanceCode(0);
          return w.Raw(Bytes(8, 0)).Finish();
        },
        1);
  }
  for (unsigned code : {30u, 31u}) {
    add(
        code == 30 ? "fixed distance code 30" : "fixed distance code 31",
        [code] {
          BitWriter w;
          w.Header(true, 1).FixedLiteral('a').FixedSymbol(257).FixedDistanceCode(code);
          return w.Raw(Bytes(8, 0)).Finish();
        },
        1);
  }

  // Matches and the window.
  add(
      "distance 1, length 258",
      [] {
        BitWriter w;
        w.Header(true, 1).FixedLiteral('q').FixedMatch(258, 1).FixedEnd();
        return w.Finish();
      },
      0, Bytes(259, 'q'));
  add(
      "a distance reaching exactly the first byte",
      [] {
        BitWriter w;
        w.Header(true, 1).FixedLiteral('a').FixedLiteral('b').FixedMatch(3, 2).FixedEnd();
        return w.Finish();
      },
      0, Text("ababa"));
  add(
      "a distance reaching before the first byte",
      [] {
        BitWriter w;
        w.Header(true, 1).FixedLiteral('a').FixedMatch(3, 2).FixedEnd();
        return w.Finish();
      },
      1);
  {
    Bytes data = Pattern(32768, 11);
    Bytes expected = data;
    AppendMatch(&expected, 3, 32768);
    AppendMatch(&expected, 258, 32768);
    add(
        "distance 32768",
        [data] {
          BitWriter w;
          StoredBlocks(w, data);
          w.Header(true, 1).FixedMatch(3, 32768).FixedMatch(258, 32768).FixedEnd();
          return w.Finish();
        },
        0, expected);
  }
  {
    Bytes data = Pattern(32768 - 100, 12);
    Bytes expected = data;
    AppendMatch(&expected, 258, 1000);
    AppendMatch(&expected, 258, 2);
    add(
        "a copy across the end of the window",
        [data] {
          BitWriter w;
          StoredBlocks(w, data);
          w.Header(true, 1).FixedMatch(258, 1000).FixedMatch(258, 2).FixedEnd();
          return w.Finish();
        },
        0, expected);
  }
  {
    Bytes data = Pattern(32768 + 50, 13);
    Bytes expected = data;
    AppendMatch(&expected, 258, 100);    // source runs from the window's end to its start
    AppendMatch(&expected, 258, 32768);  // source wholly behind, crossing the end
    AppendMatch(&expected, 100, 4);
    add(
        "a source that wraps from the window's end to its start",
        [data] {
          BitWriter w;
          StoredBlocks(w, data);
          w.Header(true, 1)
              .FixedMatch(258, 100)
              .FixedMatch(258, 32768)
              .FixedMatch(100, 4)
              .FixedEnd();
          return w.Finish();
        },
        0, expected);
  }
  for (unsigned lead = 0; lead <= 3; lead++) {
    // A match that fills the window to its very end, after 0 to 3 literals
    // (however the fast loop groups its codes, one of these ends a round
    // exactly there); what follows starts the window over, in the same
    // block or in the next one.
    Bytes data = Pattern(32768 - 258 - lead, 15);
    Bytes expected = data;
    for (unsigned n = 0; n < lead; n++) expected.push_back((uint8_t)('a' + n));
    AppendMatch(&expected, 258, 1);
    Bytes tail = Text("after the end of the window, enough literals to stay in the fast loop");
    expected.insert(expected.end(), tail.begin(), tail.end());
    for (bool nextBlock : {false, true}) {
      add(
          nextBlock ? "a block ending exactly at the end of the window"
                    : "a match ending exactly at the end of the window",
          [data, tail, lead, nextBlock] {
            BitWriter w;
            StoredBlocks(w, data);
            w.Header(!nextBlock, 1);
            for (unsigned n = 0; n < lead; n++) w.FixedLiteral((uint8_t)('a' + n));
            w.FixedMatch(258, 1);
            if (nextBlock) w.FixedEnd().Header(true, 1);
            for (uint8_t b : tail) w.FixedLiteral(b);
            w.FixedEnd().Raw(Bytes(32, 0));
            return w.Finish();
          },
          0, expected);
    }
  }
  {
    // Before the window first wraps, a distance as long as the window reaches
    // before the stream: the window still holds the previous entry's bytes.
    Bytes data = Pattern(1000, 14);
    add(
        "distance 32768 before the window wrapped",
        [data] {
          BitWriter w;
          StoredBlocks(w, data);
          w.Header(true, 1).FixedMatch(3, 32768).FixedEnd();
          return w.Finish();
        },
        1);
  }

  // Streams that end too soon.
  add(
      "no input at all", [] { return Bytes(); }, 1);
  add(
      "a fixed block without its end code",
      [] { return BitWriter().Header(true, 1).FixedLiteral('A').FixedLiteral('B').Finish(); }, 1);
  add(
      "a stored block cut short",
      [] {
        Bytes s = BitWriter().Stored(true, Text("0123456789")).Finish();
        s.resize(s.size() - 3);
        return s;
      },
      1);
  add(
      "a non-final block and nothing after it",
      [] { return BitWriter().Header(false, 1).FixedLiteral('A').FixedEnd().Finish(); }, 1);
  return cases;
}

class DecodeStreams : public DecodeTest {};

TEST_F(DecodeStreams, HandBuiltCases) {
  const int held = g_FaultRecord.Allocations - g_FaultRecord.Releases;  // the work buffers
  for (const StreamCase& c : StreamCases()) {
    Bytes stream = c.Build();
    for (BitWord word : {BitWord::Narrow, BitWord::Wide}) {
      // A window full of something else first: the previous entry's bytes.
      memset(g_Decoder.Sink.SlidingWindow, 0x77, kWindowSize);
      EntryRun run = InflateEntry(stream, word);
      EXPECT_EQ(run.StopCode, 0) << c.Name;
      EXPECT_EQ(run.Result, c.Result) << c.Name << ", " << BitWordName(word);
      if (c.Output && run.Result == 0) {
        EXPECT_TRUE(run.Output == *c.Output)
            << c.Name << ", " << BitWordName(word) << ": " << run.Output.size()
            << " bytes, expected " << c.Output->size();
      }
    }
    // Tables never outlive the stream, whatever its result.
    EXPECT_EQ(g_FaultRecord.Allocations - g_FaultRecord.Releases, held)
        << c.Name << ": leaked a table";
  }
}

// Every cut of a real stream that ends before its last code is damaged data,
// however the cut falls; only the whole stream decodes.
TEST_F(DecodeStreams, EveryCutOfAStreamIsDamaged) {
  Bytes data = TextData(3000, 21);
  Bytes more = RunData(3000, 22);
  data.insert(data.end(), more.begin(), more.end());
  for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
    Bytes full = ZlibDeflate(data, 6, strategy);
    // zlib itself must refuse each cut too, else the cut left a whole stream.
    for (size_t cut = 0; cut < full.size(); cut++) {
      Bytes stream(full.begin(), full.begin() + cut);
      bool zlibOk = false;
      ZlibInflate(stream, &zlibOk);
      if (zlibOk) continue;
      for (BitWord word : {BitWord::Narrow, BitWord::Wide}) {
        EntryRun run = InflateEntry(stream, word);
        ASSERT_EQ(run.Result, 1) << "cut at " << cut << " of " << full.size() << ", "
                                 << BitWordName(word);
      }
    }
    EXPECT_EQ(InflateEntry(full).Result, 0);
  }
}

// A stream whose final block never comes: a long run of non-final empty
// stored blocks in memory ends with result 1 once the block runs out.
TEST_F(DecodeStreams, EndlessBlocksEndWithTheInput) {
  BitWriter w;
  for (int n = 0; n < 1000; n++) w.Stored(false, {});
  Bytes block;
  EXPECT_EQ(InflateInMemory(w.Finish(), 0, &block), 1);
}

}  // namespace
