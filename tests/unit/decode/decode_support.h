// Helpers of the decoding tests: the decoder set up on the fault platform
// with hooks that record and throw, a stream run as an archive entry through
// the byte source and output sink (or in memory), a bit writer for
// hand-built deflate streams, real encoders run at test time, test data and
// a small reader for the ZIP files the tools make.
#ifndef QSFX_TESTS_UNIT_DECODE_DECODE_SUPPORT_H
#define QSFX_TESTS_UNIT_DECODE_DECODE_SUPPORT_H

#include <gtest/gtest.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "decode/decoder.h"
#include "tests/support/fault_platform.h"

typedef std::vector<uint8_t> Bytes;

// Thrown by the test hooks that must not return (read failure, out of
// memory) and by the write check on a mismatch.
struct DecodeStop {
  int Code;
};

struct HookLog {
  std::vector<int> ReadFailures;  // codes given to ReadFailed
  int VolumeEnds = 0;
  std::vector<std::pair<int32_t, int32_t>> Writes;  // (written, expected) seen by CheckWrite
  int OutOfMemory = 0;
  std::function<void()> OnVolumeEnded;  // the test's volume switch
};
extern HookLog g_HookLog;

// The bit word of the inflater's fast loop.
enum class BitWord { Native, Narrow, Wide };
int InflateWith(BitWord word);
const char* BitWordName(BitWord word);

struct EntryRun {
  int Result = -1;   // the decoder's result; -1 when a hook stopped it
  int StopCode = 0;  // DecodeStop code when stopped
  Bytes Output;      // the output file's contents
  uint32_t Crc = 0;  // checksum of what was written (complemented register)
};

struct EntryOptions {
  BitWord Word = BitWord::Native;
  bool Encrypted = false;  // keys must be set up already (or by Before)
  bool Spanned = false;
  uint32_t Offset = 0;           // where the entry's data begins in the file
  int64_t CompressedSize = -1;   // default: the file's size from Offset
  std::function<void()> Before;  // runs with the archive open, before decoding
};

class DecodeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A file in this test's temporary folder.
  std::string TempPath(const std::string& name);
  std::string WriteTemp(const std::string& name, const Bytes& bytes);

  // Runs `decode` as ExtractEntry runs an entry: the byte source over the
  // file from Offset, a fresh output file, the CRC preset, and afterwards
  // the last partial buffer written and checked.
  EntryRun RunEntry(const Bytes& file, const std::function<int()>& decode,
                    const EntryOptions& options = EntryOptions());
  EntryRun InflateEntry(const Bytes& compressed, BitWord word = BitWord::Native);
  // InflateFromMemory into a block of `room` bytes (plus a guarded tail);
  // the output is the block up to the first untouched guard byte position.
  int InflateInMemory(const Bytes& compressed, uint32_t room, Bytes* output);

  std::string dir_;
};

// Deflate bits, least significant first, as the format packs them.
class BitWriter {
 public:
  BitWriter& Bits(uint32_t value, unsigned count);
  // A Huffman code given most significant bit first.
  BitWriter& Code(uint32_t code, unsigned length);
  BitWriter& Align();
  BitWriter& Byte(uint8_t value);
  BitWriter& Raw(const Bytes& bytes);
  // Block header.
  BitWriter& Header(bool last, unsigned type) { return Bits(last, 1).Bits(type, 2); }
  // A stored block with its length fields (complement as given).
  BitWriter& Stored(bool last, const Bytes& data);
  // Fixed-code symbols.
  BitWriter& FixedSymbol(unsigned symbol);
  BitWriter& FixedDistanceCode(unsigned code);
  BitWriter& FixedLiteral(uint8_t byte) { return FixedSymbol(byte); }
  BitWriter& FixedEnd() { return FixedSymbol(256); }
  BitWriter& FixedMatch(unsigned length, unsigned distance);
  Bytes Finish();

 private:
  Bytes out_;
  uint32_t buffer_ = 0;
  unsigned count_ = 0;
};

// Canonical codes (most significant bit first) for code lengths.
std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lengths);
// Length and distance symbols with their extra bits.
void LengthSymbol(unsigned length, unsigned* symbol, unsigned* extraBits, unsigned* extraValue);
void DistanceSymbol(unsigned distance, unsigned* symbol, unsigned* extraBits, unsigned* extraValue);

// A dynamic block written from its code lengths: header counts as given,
// all 19 code-length code lengths sent (13 of length 4, 6 of length 5), and
// the literal/length and distance lengths sent one symbol each unless
// `lengthSymbols` gives the code-length symbols (with their repeat values).
struct DynamicBlock {
  std::vector<uint8_t> Literal;            // nl lengths
  std::vector<uint8_t> Distance;           // nd lengths
  unsigned Hlit = 0, Hdist = 0;            // written as is when non-zero, else nl-257, nd-1
  std::vector<uint8_t> CodeLengthLengths;  // default: the complete 19
  std::vector<std::pair<unsigned, unsigned>> LengthSymbols;  // default: plain lengths
  void WriteHeader(BitWriter& w, bool last) const;
  void Symbol(BitWriter& w, unsigned symbol) const;  // a literal/length symbol
  void Match(BitWriter& w, unsigned length, unsigned distance) const;
};

// Real encoders.
Bytes ZlibDeflate(const Bytes& data, int level, int strategy);  // raw deflate
Bytes LibdeflateDeflate(const Bytes& data, int level);
Bytes ZopfliDeflate(const std::string& dir, const Bytes& data);
Bytes ZlibInflate(const Bytes& compressed, bool* ok);

// Runs a shell command; true when it exited with 0.
bool RunCommand(const std::string& command);
Bytes ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const Bytes& bytes);

// The first entry of a ZIP file, with its sizes from the central directory.
struct FirstZipEntry {
  uint16_t Flags = 0, Method = 0, DosTime = 0, DosDate = 0;
  uint32_t Crc = 0, CompressedSize = 0, UncompressedSize = 0;
  uint32_t DataOffset = 0;
};
bool ReadFirstZipEntry(const Bytes& zip, FirstZipEntry* info);

// Deterministic test data.
Bytes TextData(size_t size, uint32_t seed);
Bytes BinaryData(size_t size, uint32_t seed);
Bytes RandomData(size_t size, uint32_t seed);
Bytes RunData(size_t size, uint32_t seed);
Bytes FarMatchData(size_t size, uint32_t seed);  // repeats 32768 bytes back, with edits
struct NamedData {
  std::string Name;
  Bytes Data;
};
const std::vector<NamedData>& TestCorpus();

#endif
