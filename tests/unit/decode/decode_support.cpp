// Helpers of the decoding tests (see decode_support.h).
#include "tests/support/raw_deflate.h"
#include "tests/unit/decode/decode_support.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "decode/inflate_template.h"
#include "platform/text.h"

// Records what the decoder passed to the hooks installed in SetUp. SetUp resets it before each
// test, and the hooks below only append to it or count.
HookLog g_HookLog;

namespace {

// Logs the code and throws, so the decoder unwinds straight to RunEntry's catch, which stores the
// code as StopCode. For example, a missing encryption header arrives here as 14.
void HookReadFailed(int code) {
  g_HookLog.ReadFailures.push_back(code);
  throw DecodeStop{code};
}

// Counts the volume end and runs the test's callback if it set one. It returns normally, so
// decoding carries on after it.
void HookVolumeEnded() {
  g_HookLog.VolumeEnds++;
  if (g_HookLog.OnVolumeEnded) g_HookLog.OnVolumeEnded();
}

// Keeps every written/expected pair. Any short or failed write ends the entry with stop code 35.
void HookCheckWrite(int32_t written, int32_t expected) {
  g_HookLog.Writes.push_back({written, expected});
  if (written != expected) throw DecodeStop{35};
}

// Counts the failure and ends the entry with stop code -2.
void HookOutOfMemory() {
  g_HookLog.OutOfMemory++;
  throw DecodeStop{-2};
}

// A 32-bit xorshift step with shifts 13, 17 and 5, which writes back the new state and returns it.
// A zero state would produce only zeros.
uint32_t NextRandom(uint32_t* state) {
  uint32_t x = *state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  *state = x;
  return x;
}

// Single quotes make the shell take the path as one word.
std::string Quote(const std::string& path) { return "'" + path + "'"; }

}  // namespace

// Narrow and Wide run the Inflater instantiated for a 32-bit or 64-bit word. Any other value runs
// the plain Inflate entry point.
int InflateWith(BitWord word) {
  switch (word) {
    case BitWord::Narrow:
      return Inflater<uint32_t>::Inflate();
    case BitWord::Wide:
      return Inflater<uint64_t>::Inflate();
    default:
      return Inflate();
  }
}

const char* BitWordName(BitWord word) {
  switch (word) {
    case BitWord::Narrow:
      return "32-bit word";
    case BitWord::Wide:
      return "64-bit word";
    default:
      return "native word";
  }
}

// ---------------------------------------------------------------------------
// The decoder on the fault platform.

void DecodeTest::SetUp() {
  // Everything global is replaced before buffers are allocated, so a test never sees hooks, counts
  // or decoder fields left by an earlier one.
  InstallFaultPlatform();
  g_HookLog = HookLog();
  g_Decoder = DecoderState();
  BuildCrc32Table();
  // A fatal failure in SetUp keeps the test body from running, so no test decodes without work
  // buffers.
  ASSERT_TRUE(AllocateWorkBuffers());
  // No file is open until RunEntry opens both ends.
  g_Decoder.Source.Archive = kNoFile;
  g_Decoder.Sink.Output = kNoFile;
  g_Decoder.Hooks.ReadFailed = HookReadFailed;
  g_Decoder.Hooks.VolumeEnded = HookVolumeEnded;
  g_Decoder.Hooks.CheckWrite = HookCheckWrite;
  g_Decoder.Hooks.OutOfMemory = HookOutOfMemory;
  // Uses TMPDIR only when it is set and non-empty. mkdtemp rewrites the XXXXXX in the string's own
  // buffer, which is why it gets a writable pointer.
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qsfx_decode_XXXXXX";
  ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
  dir_ = pattern;
}

void DecodeTest::TearDown() {
  ReleaseWorkBuffers();
  std::error_code ignored;
  // The error_code overload reports failure instead of throwing, so a leftover directory cannot
  // fail TearDown.
  std::filesystem::remove_all(dir_, ignored);
}

std::string DecodeTest::TempPath(const std::string& name) { return dir_ + "/" + name; }

std::string DecodeTest::WriteTemp(const std::string& name, const Bytes& bytes) {
  std::string path = TempPath(name);
  WriteWholeFile(path, bytes);
  return path;
}

// Feeds one entry from a real file through the decoder. It opens the archive through the platform
// and seeks to Offset, then resets both ends before the CRC register starts at all ones. Before
// and decode both run inside the try, so a hook stop in either is caught. The result holds the
// complemented CRC and the bytes that reached the output file.
EntryRun DecodeTest::RunEntry(const Bytes& file, const std::function<int()>& decode,
                              const EntryOptions& options) {
  std::string input = WriteTemp("entry.bin", file);
  std::string output = TempPath("output.bin");
  EntryRun run;
  ByteSource& source = g_Decoder.Source;
  OutputSink& sink = g_Decoder.Sink;
  source.Archive = g_Platform.OpenFile(input.c_str(), kShareDenyWrite);
  EXPECT_NE(source.Archive, kNoFile);
  g_Platform.SeekFile(source.Archive, (int32_t)options.Offset, kSeekSet);
  // A negative CompressedSize means the rest of the file after Offset. A 100-byte file at offset 0
  // gives 100.
  source.RemainingCompressed = options.CompressedSize >= 0
                                   ? (uint32_t)options.CompressedSize
                                   : (uint32_t)(file.size() - options.Offset);
  source.Encrypted = options.Encrypted;
  source.Spanned = options.Spanned;
  source.MemoryMode = false;
  ResetByteSource();
  ResetOutputSink();
  // Opened with POSIX open rather than the platform, and truncated so an earlier run's output
  // never shows through.
  sink.Output = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_NE(sink.Output, kNoFile);
  g_Decoder.Crc32Register = 0xFFFFFFFFu;
  try {
    if (options.Before) options.Before();
    run.Result = decode();
    // Bytes still in the sink after decode returns are added to the CRC and written here. A stop
    // skips this, so Output then holds only what was written before it.
    if (sink.Count > 0) {
      UpdateCrc32(sink.OutputBuffer, (uint32_t)sink.Count);
      int32_t written = g_Platform.WriteFile(sink.Output, sink.OutputBuffer, (uint32_t)sink.Count);
      g_Decoder.Hooks.CheckWrite(written, sink.Count);
    }
  } catch (const DecodeStop& stop) {
    run.StopCode = stop.Code;
  }
  // Files are closed and the handles reset even after a stop, so the next RunEntry and TearDown
  // find nothing open.
  run.Crc = ~g_Decoder.Crc32Register;
  g_Platform.CloseFile(source.Archive);
  g_Platform.CloseFile(sink.Output);
  source.Archive = kNoFile;
  sink.Output = kNoFile;
  run.Output = ReadWholeFile(output);
  return run;
}

EntryRun DecodeTest::InflateEntry(const Bytes& compressed, BitWord word) {
  EntryOptions options;
  options.Word = word;
  return RunEntry(
      compressed, [word] { return InflateWith(word); }, options);
}

// The output holds room plus 64 bytes of 0xA5. Any byte the decoder writes past room changes that
// guard.
int DecodeTest::InflateInMemory(const Bytes& compressed, uint32_t room, Bytes* output) {
  output->assign(room + 64, 0xA5);
  // The block is read in place; a copy with no slack after it lets the
  // address sanitizer see any read past its end.
  uint8_t* data = static_cast<uint8_t*>(malloc(compressed.size() ? compressed.size() : 1));
  if (!compressed.empty()) memcpy(data, compressed.data(), compressed.size());
  int result = InflateFromMemory(data, (uint32_t)compressed.size(), output->data());
  free(data);
  return result;
}

// ---------------------------------------------------------------------------
// Bit writer.

BitWriter& BitWriter::Bits(uint32_t value, unsigned count) {
  // Packs value least significant bit first from bit count_ of the pending byte, as deflate stores
  // fields. Bits(5, 3) then Bits(1, 5) yields the byte 0x0D.
  for (unsigned n = 0; n < count; n++) {
    buffer_ |= ((value >> n) & 1u) << count_;
    if (++count_ == 8) {
      out_.push_back((uint8_t)buffer_);
      buffer_ = 0;
      count_ = 0;
    }
  }
  return *this;
}

BitWriter& BitWriter::Code(uint32_t code, unsigned length) {
  // Huffman codes go most significant bit first, one bit at a time. Code(6, 3) sends 1, 1, 0.
  for (unsigned n = length; n-- > 0;) Bits((code >> n) & 1u, 1);
  return *this;
}

BitWriter& BitWriter::Align() {
  // Pads with zero bits to the next byte boundary, and does nothing when already aligned.
  if (count_) Bits(0, 8 - count_);
  return *this;
}

BitWriter& BitWriter::Byte(uint8_t value) { return Bits(value, 8); }

BitWriter& BitWriter::Raw(const Bytes& bytes) {
  for (uint8_t b : bytes) Byte(b);
  return *this;
}

BitWriter& BitWriter::Stored(bool last, const Bytes& data) {
  Header(last, 0).Align();
  // LEN and then its ones' complement NLEN. A 5-byte block writes 0x0005 and 0xFFFA.
  Bits((uint32_t)data.size(), 16).Bits(~(uint32_t)data.size() & 0xFFFF, 16);
  return Raw(data);
}

BitWriter& BitWriter::FixedSymbol(unsigned symbol) {
  // The fixed literal/length code: 0–143 use 8 bits from 0x30, 144–255 use 9 bits from 0x190,
  // 256–279 use 7 bits from 0, and the rest use 8 bits from 0xC0. For example, 'A' (65) is 0x71 in
  // 8 bits.
  if (symbol < 144) return Code(0x30 + symbol, 8);
  if (symbol < 256) return Code(0x190 + symbol - 144, 9);
  if (symbol < 280) return Code(symbol - 256, 7);
  return Code(0xC0 + symbol - 280, 8);
}

BitWriter& BitWriter::FixedDistanceCode(unsigned code) { return Code(code, 5); }

BitWriter& BitWriter::FixedMatch(unsigned length, unsigned distance) {
  unsigned symbol = 0, bits = 0, value = 0;
  LengthSymbol(length, &symbol, &bits, &value);
  // Length symbol, its extra bits, distance code and its extra bits, in stream order.
  FixedSymbol(symbol).Bits(value, bits);
  DistanceSymbol(distance, &symbol, &bits, &value);
  return FixedDistanceCode(symbol).Bits(value, bits);
}

Bytes BitWriter::Finish() {
  // A partly filled byte is added to a copy, so the writer itself is left unchanged.
  Bytes result = out_;
  if (count_) result.push_back((uint8_t)buffer_);
  return result;
}

std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lengths) {
  unsigned count[17] = {0};
  // Lengths run from 0 to 16. Zeroing count[0] keeps unused symbols from shifting the codes. For
  // lengths {2,1,3,3}, next is 0, 2, 6 for lengths 1, 2, 3, giving codes 2, 0, 6, 7.
  for (uint8_t l : lengths) count[l]++;
  count[0] = 0;
  uint32_t next[17] = {0};
  uint32_t code = 0;
  for (unsigned bits = 1; bits <= 16; bits++) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  std::vector<uint32_t> codes(lengths.size(), 0);
  for (size_t n = 0; n < lengths.size(); n++)
    if (lengths[n]) codes[n] = next[lengths[n]]++;
  return codes;
}

void LengthSymbol(unsigned length, unsigned* symbol, unsigned* extraBits, unsigned* extraValue) {
  // Scans the 29 bases from the top, so the largest base not above length wins. If none fits, the
  // outputs stay as the caller set them.
  for (unsigned n = 29; n-- > 0;) {
    if (LengthBase[n] <= length) {
      *symbol = 257 + n;
      *extraBits = LengthExtra[n];
      *extraValue = length - LengthBase[n];
      return;
    }
  }
}

void DistanceSymbol(unsigned distance, unsigned* symbol, unsigned* extraBits,
                    unsigned* extraValue) {
  // The same scan over the 30 distance bases.
  for (unsigned n = 30; n-- > 0;) {
    if (DistanceBase[n] <= distance) {
      *symbol = n;
      *extraBits = DistanceExtra[n];
      *extraValue = distance - DistanceBase[n];
      return;
    }
  }
}

void DynamicBlock::WriteHeader(BitWriter& w, bool last) const {
  w.Header(last, 2);
  // A nonzero Hlit or Hdist overrides the count taken from the table size. 286 literal lengths
  // give 29.
  w.Bits(Hlit ? Hlit : (unsigned)Literal.size() - 257, 5);
  w.Bits(Hdist ? Hdist : (unsigned)Distance.size() - 1, 5);
  std::vector<uint8_t> clLengths = CodeLengthLengths;
  if (clLengths.empty()) {
    // The default gives symbols 0–12 4 bits and the other six 5 bits. That is a complete code:
    // 13/16 + 6/32 = 1.
    clLengths.assign(19, 5);
    for (unsigned s = 0; s < 13; s++) clLengths[s] = 4;
  }
  // 15 in HCLEN means all 19 code-length lengths follow.
  w.Bits(15, 4);  // all 19 code-length lengths
  for (unsigned j = 0; j < 19; j++) w.Bits(clLengths[CodeLengthOrder[j]], 3);
  std::vector<uint32_t> clCodes = CanonicalCodes(clLengths);
  std::vector<std::pair<unsigned, unsigned>> symbols = LengthSymbols;
  // Without LengthSymbols, every literal and distance length is sent as itself, with no repeat
  // codes.
  if (symbols.empty()) {
    for (uint8_t l : Literal) symbols.push_back({l, 0});
    for (uint8_t l : Distance) symbols.push_back({l, 0});
  }
  for (auto& s : symbols) {
    w.Code(clCodes[s.first], clLengths[s.first]);
    if (s.first == 16) w.Bits(s.second, 2);
    if (s.first == 17) w.Bits(s.second, 3);
    if (s.first == 18) w.Bits(s.second, 7);
  }
}

void DynamicBlock::Symbol(BitWriter& w, unsigned symbol) const {
  // Codes are rebuilt from Literal on every call.
  std::vector<uint32_t> codes = CanonicalCodes(Literal);
  w.Code(codes[symbol], Literal[symbol]);
}

void DynamicBlock::Match(BitWriter& w, unsigned length, unsigned distance) const {
  unsigned symbol = 0, bits = 0, value = 0;
  LengthSymbol(length, &symbol, &bits, &value);
  Symbol(w, symbol);
  w.Bits(value, bits);
  DistanceSymbol(distance, &symbol, &bits, &value);
  std::vector<uint32_t> codes = CanonicalCodes(Distance);
  w.Code(codes[symbol], Distance[symbol]);
  w.Bits(value, bits);
}

// ---------------------------------------------------------------------------
// Encoders and files.

Bytes ZlibDeflate(const Bytes& data, int level, int strategy) {
  return ZlibRawDeflate(data.data(), data.size(), level, strategy);
}

Bytes LibdeflateDeflate(const Bytes& data, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  if (!c) return Bytes();
  // The bound makes the compressed data fit. A failed compression returns 0, which leaves the
  // result empty.
  Bytes out(libdeflate_deflate_compress_bound(c, data.size()));
  size_t n = libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size());
  libdeflate_free_compressor(c);
  out.resize(n);
  return out;
}

Bytes ZopfliDeflate(const std::string& dir, const Bytes& data) {
  std::string in = dir + "/zopfli_in.bin";
  std::string out = dir + "/zopfli_out.bin";
  WriteWholeFile(in, data);
  // --i5 sets zopfli's iteration count. A failed command gives empty bytes.
  if (!RunCommand("zopfli --i5 --deflate -c " + Quote(in) + " > " + Quote(out))) return Bytes();
  return ReadWholeFile(out);
}

Bytes ZlibInflate(const Bytes& compressed, bool* ok) {
  z_stream z;
  memset(&z, 0, sizeof z);
  *ok = false;
  // Window bits of -15 select raw deflate, with no zlib header or trailer.
  if (inflateInit2(&z, -15) != Z_OK) return Bytes();
  Bytes out;
  z.next_in = const_cast<uint8_t*>(compressed.data());
  z.avail_in = (uInt)compressed.size();
  int status;
  do {
    uint8_t chunk[65536];
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    status = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
  } while (status == Z_OK && (z.avail_out == 0 || z.avail_in > 0));
  inflateEnd(&z);
  *ok = status == Z_STREAM_END;
  return out;
}

bool RunCommand(const std::string& command) {
  std::string quiet = command + " >/dev/null 2>&1";
  // A command that redirects its own output keeps that output, and only stderr is discarded.
  if (command.find(" > ") != std::string::npos) quiet = command + " 2>/dev/null";
  return system(quiet.c_str()) == 0;
}

Bytes ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file reads as no bytes.
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
}

bool ReadFirstZipEntry(const Bytes& zip, FirstZipEntry* info) {
  if (zip.size() < 22) return false;
  size_t end = zip.size() - 22;
  // Searches backward from the last place a 22-byte end record can start for the signature PK 5 6.
  // Offset 16 of that record gives the central directory.
  for (;; end--) {
    if (zip[end] == 'P' && zip[end + 1] == 'K' && zip[end + 2] == 5 && zip[end + 3] == 6) break;
    if (end == 0) return false;
  }
  const uint8_t* central = zip.data() + ReadLe32(&zip[end + 16]);
  if (ReadLe32(central) != 0x02014B50u) return false;
  info->Flags = ReadLe16(central + 8);
  info->Method = ReadLe16(central + 10);
  info->DosTime = ReadLe16(central + 12);
  info->DosDate = ReadLe16(central + 14);
  info->Crc = ReadLe32(central + 16);
  info->CompressedSize = ReadLe32(central + 20);
  info->UncompressedSize = ReadLe32(central + 24);
  uint32_t local = ReadLe32(central + 42);
  const uint8_t* header = zip.data() + local;
  if (ReadLe32(header) != 0x04034B50u) return false;
  // Data starts after the 30-byte local header plus the name and extra lengths taken from the
  // local header, not the central record.
  info->DataOffset = local + 30 + ReadLe16(header + 26) + ReadLe16(header + 28);
  return true;
}

// ---------------------------------------------------------------------------
// Test data.

Bytes TextData(size_t size, uint32_t seed) {
  static const char* const kSyllables[] = {"ka", "lo",  "mi", "ne", "tor", "ver", "sta", "qu",
                                           "il", "den", "ar", "be", "chi", "dro", "fe",  "gu"};
  uint32_t state = seed * 2654435761u + 1;
  std::vector<std::string> words;
  for (int n = 0; n < 300; n++) {
    std::string word;
    int parts = 1 + (int)(NextRandom(&state) % 4);
    for (int p = 0; p < parts; p++) word += kSyllables[NextRandom(&state) % 16];
    words.push_back(word);
  }
  std::string text;
  while (text.size() < size) {
    uint32_t r = NextRandom(&state);
    // Zipf-like choice: common words far more often.
    size_t index = (r % 300) * (r % 300) / 300;
    text += words[index];
    uint32_t p = NextRandom(&state) % 20;
    // One word in 20 ends a sentence, one in 20 takes a comma, and the rest a space. The final
    // resize may cut a word.
    text += p == 0 ? ".\n" : p == 1 ? ", " : " ";
  }
  text.resize(size);
  return Bytes(text.begin(), text.end());
}

Bytes BinaryData(size_t size, uint32_t seed) {
  uint32_t state = seed * 747796405u + 7;
  Bytes out;
  uint32_t counter = 0x1000;
  while (out.size() < size) {
    // Records of four little-endian fields: a counter rising by 1 to 4, a linear function of it, a
    // random byte, and a random word one time in eight, otherwise zero.
    uint32_t fields[4] = {counter, counter * 3 + 0x400000, NextRandom(&state) & 0xFF,
                          (NextRandom(&state) % 8) ? 0u : NextRandom(&state)};
    counter += 1 + NextRandom(&state) % 4;
    for (uint32_t f : fields)
      for (int b = 0; b < 4; b++) out.push_back((uint8_t)(f >> (8 * b)));
  }
  out.resize(size);
  return out;
}

Bytes RandomData(size_t size, uint32_t seed) {
  uint32_t state = seed * 1103515245u + 12345;
  Bytes out(size);
  // Keeps bits 11 to 18 of each output.
  for (auto& b : out) b = (uint8_t)(NextRandom(&state) >> 11);
  return out;
}

Bytes RunData(size_t size, uint32_t seed) {
  uint32_t state = seed * 69069u + 3;
  Bytes out;
  while (out.size() < size) {
    uint32_t kind = NextRandom(&state) % 3;
    if (kind == 0) {
      // A run of 1 to 1200 copies of one byte.
      out.insert(out.end(), 1 + NextRandom(&state) % 1200, (uint8_t)NextRandom(&state));
    } else if (kind == 1) {
      // A short period (2..7 bytes) repeated: overlapping copies.
      unsigned period = 2 + NextRandom(&state) % 6;
      Bytes unit(period);
      for (auto& b : unit) b = (uint8_t)NextRandom(&state);
      unsigned repeats = 2 + NextRandom(&state) % 100;
      for (unsigned r = 0; r < repeats; r++) out.insert(out.end(), unit.begin(), unit.end());
    } else {
      // Up to 39 random bytes between the runs.
      for (unsigned n = NextRandom(&state) % 40; n > 0; n--)
        out.push_back((uint8_t)NextRandom(&state));
    }
  }
  out.resize(size);
  return out;
}

Bytes FarMatchData(size_t size, uint32_t seed) {
  Bytes out = RandomData(32768, seed);
  uint32_t state = seed + 99;
  while (out.size() < size) {
    // Every byte after the first 32768 repeats the one exactly 32768 back, flipped one time in
    // 500. That gives matches at deflate's largest distance.
    uint8_t b = out[out.size() - 32768];
    if (NextRandom(&state) % 500 == 0) b ^= 0x5A;
    out.push_back(b);
  }
  out.resize(size);
  return out;
}

const std::vector<NamedData>& TestCorpus() {
  static std::vector<NamedData> corpus;
  // Built once on first use and then shared.
  if (corpus.empty()) {
    corpus.push_back({"empty", Bytes()});
    corpus.push_back({"one byte", Bytes(1, 'A')});
    corpus.push_back({"text", TextData(100000, 1)});
    corpus.push_back({"binary", BinaryData(60000, 2)});
    corpus.push_back({"random", RandomData(40000, 3)});
    corpus.push_back({"runs", RunData(70000, 4)});
    corpus.push_back({"far matches", FarMatchData(100000, 5)});
    Bytes mixed;
    // Adds the first 30000 bytes of each of the five entries from text through far matches, 150000
    // bytes in all.
    for (size_t n = 2; n < corpus.size(); n++)
      mixed.insert(mixed.end(), corpus[n].Data.begin(), corpus[n].Data.begin() + 30000);
    corpus.push_back({"mixed", mixed});
  }
  return corpus;
}
