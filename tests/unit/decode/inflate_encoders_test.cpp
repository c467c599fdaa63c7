// Inflate against real encoders run at test time: zlib at every level and
// strategy, libdeflate at every level, zopfli, Info-ZIP zip and 7-Zip, over
// text, binary, incompressible, run-heavy and far-matching data; each stream
// decoded with both widths of the fast loop's bit word, as an entry through
// the byte source and output sink.
#include <zlib.h>

#include "tests/unit/decode/decode_support.h"

namespace {

class DecodeEncoders : public DecodeTest {
 protected:
  // Decodes `compressed` both ways and expects `data` back, with its CRC.
  void ExpectRoundTrip(const Bytes& data, const Bytes& compressed, const std::string& what) {
    ASSERT_FALSE(compressed.empty()) << what << ": the encoder produced nothing";
    uint32_t crc = (uint32_t)crc32(0, data.data(), (uInt)data.size());
    for (BitWord word : {BitWord::Narrow, BitWord::Wide}) {
      EntryRun run = InflateEntry(compressed, word);
      ASSERT_EQ(run.Result, 0) << what << ", " << BitWordName(word);
      ASSERT_EQ(run.StopCode, 0) << what;
      ASSERT_TRUE(run.Output == data) << what << ", " << BitWordName(word) << ": output differs ("
                                      << run.Output.size() << " of " << data.size() << " bytes)";
      ASSERT_EQ(run.Crc, crc) << what;
    }
  }
};

TEST_F(DecodeEncoders, ZlibLevelsAndStrategies) {
  struct Strategy {
    int Value;
    const char* Name;
    std::vector<int> Levels;
  };
  const Strategy strategies[] = {
      {Z_DEFAULT_STRATEGY, "default", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {Z_FILTERED, "filtered", {1, 6, 9}},
      {Z_HUFFMAN_ONLY, "Huffman-only", {1, 9}},
      {Z_RLE, "RLE", {1, 9}},
      {Z_FIXED, "fixed", {1, 6, 9}},
  };
  for (const NamedData& data : TestCorpus())
    for (const Strategy& s : strategies)
      for (int level : s.Levels)
        ExpectRoundTrip(
            data.Data, ZlibDeflate(data.Data, level, s.Value),
            "zlib " + std::string(s.Name) + " level " + std::to_string(level) + ", " + data.Name);
}

TEST_F(DecodeEncoders, LibdeflateLevels) {
  for (const NamedData& data : TestCorpus())
    for (int level = 1; level <= 12; level++)
      ExpectRoundTrip(data.Data, LibdeflateDeflate(data.Data, level),
                      "libdeflate level " + std::to_string(level) + ", " + data.Name);
}

TEST_F(DecodeEncoders, Zopfli) {
  for (const NamedData& data : TestCorpus())
    ExpectRoundTrip(data.Data, ZopfliDeflate(dir_, data.Data), "zopfli, " + data.Name);
}

// The raw stream of the one entry in a ZIP file that a tool made.
Bytes RawStreamOf(const Bytes& zip, FirstZipEntry* info) {
  if (!ReadFirstZipEntry(zip, info) || info->Method != 8) return Bytes();
  return Bytes(zip.begin() + info->DataOffset,
               zip.begin() + info->DataOffset + info->CompressedSize);
}

TEST_F(DecodeEncoders, ZipAndSevenZip) {
  const std::vector<std::pair<std::string, std::string>> tools = {
      {"zip -6", "zip -q -6 -X '%z' '%f'"},
      {"zip -9", "zip -q -9 -X '%z' '%f'"},
      {"7z -mx=9", "7z a -tzip -mx=9 '%z' '%f'"},
  };
  for (const NamedData& data : TestCorpus()) {
    if (data.Data.size() < 2) continue;  // the tools store such files
    std::string file = WriteTemp("data.bin", data.Data);
    for (const auto& tool : tools) {
      std::string zip = TempPath("t.zip");
      std::remove(zip.c_str());
      std::string command = tool.second;
      command.replace(command.find("%z"), 2, zip);
      command.replace(command.find("%f"), 2, file);
      ASSERT_TRUE(RunCommand(command)) << command;
      FirstZipEntry info;
      Bytes raw = RawStreamOf(ReadWholeFile(zip), &info);
      if (raw.empty() && info.Method == 0) continue;  // stored: nothing to inflate
      ExpectRoundTrip(data.Data, raw, tool.first + ", " + data.Name);
      EXPECT_EQ(InflateEntry(raw).Crc, info.Crc) << tool.first << ", " << data.Name;
    }
  }
}

// Every stream also decodes in memory, into one contiguous block that it
// does not overrun, whatever count an earlier entry left in the sink.
TEST_F(DecodeEncoders, MemoryModeMatchesEntryOutput) {
  for (const NamedData& data : TestCorpus()) {
    Bytes compressed = ZlibDeflate(data.Data, 6, Z_DEFAULT_STRATEGY);
    g_Decoder.Sink.Count = 1000;  // left by an earlier run
    g_Decoder.Crc32Register = 0x12345678u;
    Bytes block;
    ASSERT_EQ(InflateInMemory(compressed, (uint32_t)data.Data.size(), &block), 0) << data.Name;
    EXPECT_TRUE(std::equal(data.Data.begin(), data.Data.end(), block.begin())) << data.Name;
    EXPECT_TRUE(std::all_of(block.begin() + data.Data.size(), block.end(),
                            [](uint8_t b) { return b == 0xA5; }))
        << data.Name << ": wrote past its output";
    EXPECT_EQ(g_Decoder.Crc32Register, 0x12345678u) << "memory output is never checksummed";
    EXPECT_TRUE(g_FaultRecord.WriteSizes.empty());
    EXPECT_TRUE(g_FaultRecord.ReadSizes.empty());
  }
}

}  // namespace
