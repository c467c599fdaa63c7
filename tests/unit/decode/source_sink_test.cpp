// The byte source and the output sink at their edges: piece sizes read for
// an entry, end of data, MemoryMode, read failures and volume ends on
// spanned archives; write sizes, the meter every 64 KiB and its percentage,
// the CRC added before each write, and failed writes.
#include <zlib.h>

#include "tests/unit/decode/decode_support.h"

namespace {

class DecodeSourceSink : public DecodeTest {
 protected:
  // Pulls every byte the source delivers.
  static int Drain(Bytes* out) {
    uint16_t cell = 0xBEEF;
    while (NextByte(&cell) == 8) out->push_back((uint8_t)cell);
    // End of data stays end of data, and leaves the cell alone.
    uint16_t untouched = 0xBEEF;
    for (int n = 0; n < 3; n++)
      if (NextByte(&untouched) != 0) return 1;
    return untouched == 0xBEEF ? 0 : 1;
  }
  // The stored-entry loop of the extractor: bytes straight to the buffer.
  static int CopyStored() {
    uint16_t cell;
    while (NextByte(&cell)) PutByte((uint8_t)cell);
    return 0;
  }
};

TEST_F(DecodeSourceSink, PiecesAreAtMost2048BytesAndStopAtTheEntryEnd) {
  struct Case {
    uint32_t Size;
    std::vector<uint32_t> Reads;
  };
  const Case cases[] = {
      {0, {}}, {1, {1}}, {2048, {2048}}, {2049, {2048, 1}}, {5000, {2048, 2048, 904}}};
  for (const Case& c : cases) {
    g_FaultRecord.ReadSizes.clear();
    Bytes data = RandomData(c.Size, c.Size + 1);
    Bytes file = data;
    file.insert(file.end(), 100, 0xEE);  // the next record follows the entry
    Bytes delivered;
    int32_t position = -1;
    EntryOptions options;
    options.CompressedSize = c.Size;
    EntryRun run = RunEntry(
        file,
        [&] {
          int r = Drain(&delivered);
          position = g_Platform.SeekFile(g_Decoder.Source.Archive, 0, kSeekCur);
          return r;
        },
        options);
    EXPECT_EQ(run.Result, 0) << c.Size;
    EXPECT_TRUE(delivered == data) << c.Size;
    EXPECT_EQ(g_FaultRecord.ReadSizes, c.Reads) << c.Size;
    EXPECT_EQ(position, (int32_t)c.Size) << "the archive stands at the entry's end";
    EXPECT_EQ(g_Decoder.Source.RemainingCompressed, 0u);
  }
}

TEST_F(DecodeSourceSink, MemoryModeDeliversTheBlockOnly) {
  Bytes block = RandomData(231, 5);
  ByteSource& source = g_Decoder.Source;
  source.Archive = 99;  // never read
  source.RemainingCompressed = 5000;
  source.MemoryMode = true;
  source.ReadPos = block.data();
  source.Available = (uint32_t)block.size();
  Bytes delivered;
  EXPECT_EQ(Drain(&delivered), 0);
  source.MemoryMode = false;
  EXPECT_TRUE(delivered == block);
  EXPECT_TRUE(g_FaultRecord.ReadSizes.empty());
  EXPECT_EQ(source.RemainingCompressed, 5000u);
}

TEST_F(DecodeSourceSink, FailedOrShortReadIsReadError2) {
  struct Case {
    const char* Name;
    FaultPlan Plan;
    bool Spanned;
  };
  FaultPlan failSecond, shortSecond;
  failSecond.FailReadAt = 2;
  shortSecond.ShortReadAt = 2;
  const Case cases[] = {{"failed read", failSecond, false},
                        {"short read", shortSecond, false},
                        {"failed read, spanned", failSecond, true}};
  for (const Case& c : cases) {
    InstallFaultPlatform(c.Plan);
    g_HookLog = HookLog();
    Bytes delivered;
    EntryOptions options;
    options.Spanned = c.Spanned;
    EntryRun run = RunEntry(
        RandomData(5000, 1), [&] { return Drain(&delivered); }, options);
    EXPECT_EQ(run.StopCode, 2) << c.Name;
    EXPECT_EQ(g_HookLog.ReadFailures, std::vector<int>{2}) << c.Name;
    EXPECT_EQ(g_HookLog.VolumeEnds, 0) << c.Name;
    EXPECT_EQ(delivered.size(), 2048u) << c.Name;
  }
}

// Spanned archives: the entry's data continue at the start of the next
// volume, wherever the first volume ends.
TEST_F(DecodeSourceSink, SpannedVolumeEnds) {
  struct Case {
    const char* Name;
    uint32_t FirstVolume;  // entry bytes on the first volume
    uint32_t SecondVolume;
    std::vector<uint32_t> Reads;
    uint32_t Delivered;
  };
  const Case cases[] = {
      {"inside a piece", 3000, 3000, {2048, 2048, 2048, 952}, 6000},
      {"at a piece boundary", 4096, 1904, {2048, 2048, 1904, 1904}, 6000},
      {"next volume empty", 4096, 0, {2048, 2048, 1904, 1904}, 4096},
  };
  for (const Case& c : cases) {
    g_FaultRecord.ReadSizes.clear();
    g_HookLog = HookLog();
    Bytes data = TextData(6000, 3);
    Bytes first(data.begin(), data.begin() + c.FirstVolume);
    Bytes second(data.begin() + c.FirstVolume, data.begin() + c.FirstVolume + c.SecondVolume);
    std::string secondPath = WriteTemp("volume2.bin", second);
    g_HookLog.OnVolumeEnded = [&] {
      g_Platform.CloseFile(g_Decoder.Source.Archive);
      g_Decoder.Source.Archive = g_Platform.OpenFile(secondPath.c_str(), kShareDenyWrite);
    };
    Bytes delivered;
    EntryOptions options;
    options.Spanned = true;
    options.CompressedSize = 6000;
    EntryRun run = RunEntry(
        first, [&] { return Drain(&delivered); }, options);
    EXPECT_EQ(run.Result, 0) << c.Name;
    EXPECT_EQ(g_HookLog.VolumeEnds, 1) << c.Name << ": asks for one disk only";
    EXPECT_EQ(g_FaultRecord.ReadSizes, c.Reads) << c.Name;
    EXPECT_TRUE(delivered == Bytes(data.begin(), data.begin() + c.Delivered)) << c.Name;
  }
}

TEST_F(DecodeSourceSink, StoredEntryIsWrittenInFullBuffersThenTheRest) {
  Bytes data = BinaryData(5000, 8);
  g_Decoder.Sink.Meter.BytesDone = 0;
  EntryRun run = RunEntry(data, CopyStored);
  // 2048 + 2048 by FlushOutput, then 904 by the entry's end.
  EXPECT_EQ(g_FaultRecord.WriteSizes, (std::vector<uint32_t>{2048, 2048, 904}));
  EXPECT_EQ(g_Decoder.Sink.Meter.BytesDone, 4096u);
  EXPECT_TRUE(run.Output == data);
  EXPECT_EQ(run.Crc, (uint32_t)crc32(0, data.data(), (uInt)data.size()));
  EXPECT_EQ(g_HookLog.Writes.size(), 3u);
}

TEST_F(DecodeSourceSink, WindowOf32768BytesIsSixteenBuffers) {
  Bytes data = TextData(32768, 4);
  EntryRun run = InflateEntry(ZlibDeflate(data, 6, Z_DEFAULT_STRATEGY));
  EXPECT_EQ(run.Result, 0);
  EXPECT_EQ(g_FaultRecord.WriteSizes, std::vector<uint32_t>(16, 2048));
  EXPECT_EQ(g_Decoder.Sink.Count, 0);
  EXPECT_TRUE(run.Output == data);
}

TEST_F(DecodeSourceSink, MeterMovesOncePer64KiB) {
  Progress& meter = g_Decoder.Sink.Meter;
  meter.TotalSize = 4 * 65536;
  Bytes data = RunData(3 * 65536 + 5000, 6);
  std::vector<uint32_t> marks;  // MeterMark after each write
  g_HookLog.Writes.clear();
  EntryRun run = RunEntry(data, [&] {
    uint16_t cell;
    while (NextByte(&cell)) {
      PutByte((uint8_t)cell);
      if (g_Decoder.Sink.Count == 0) marks.push_back(meter.MeterMark);
    }
    return 0;
  });
  EXPECT_EQ(run.Result, 0);
  // Nothing for the first 31 buffers; the 32nd (65536 bytes) moves it.
  ASSERT_GE(marks.size(), 64u);
  EXPECT_EQ(marks[30], 0u);
  EXPECT_EQ(marks[31], 65536u);
  EXPECT_EQ(marks[63], 131072u);
  EXPECT_EQ(g_FaultRecord.MeterUpdates, (std::vector<uint16_t>{25, 50, 75}));
}

// While an entry is extracted its blocks are gathered into 64 KiB writes:
// the same bytes, the same CRC, the meter moved at the same blocks as
// without gathering, and the write check (with the pump) once per write.
TEST_F(DecodeSourceSink, GatheredWritesKeepTheBlocksMeterAndCrc) {
  Bytes data = RunData(3 * 65536 + 5000, 6);
  std::vector<uint16_t> meterUpdates[2];
  uint32_t bytesDone[2];
  for (bool gather : {false, true}) {
    SCOPED_TRACE(gather);
    InstallFaultPlatform();
    Progress& meter = g_Decoder.Sink.Meter;
    meter = Progress{0, 0, 4 * 65536};
    g_HookLog.Writes.clear();
    EntryOptions options;
    if (gather) options.Before = GatherOutputWrites;
    EntryRun run = RunEntry(
        data,
        [] {
          CopyStored();
          FlushLastOutput();
          return 0;
        },
        options);
    EXPECT_TRUE(run.Output == data);
    EXPECT_EQ(run.Crc, (uint32_t)crc32(0, data.data(), (uInt)data.size()));
    std::vector<uint32_t> writes(98, 2048);
    writes.push_back(904);
    if (gather) writes = {65536, 65536, 65536, 5000};
    EXPECT_EQ(g_FaultRecord.WriteSizes, writes);
    EXPECT_EQ(g_HookLog.Writes.size(), writes.size());
    meterUpdates[gather] = g_FaultRecord.MeterUpdates;
    bytesDone[gather] = meter.BytesDone;
  }
  EXPECT_EQ(meterUpdates[1], (std::vector<uint16_t>{25, 50, 75}));
  EXPECT_EQ(meterUpdates[1], meterUpdates[0]);
  EXPECT_EQ(bytesDone[1], bytesDone[0]);
  // The next entry starts without gathering until asked again.
  ResetOutputSink();
  EXPECT_FALSE(g_Decoder.Sink.Gathering);
}

// A gathered write that comes short reaches the write check with the whole
// write's count, and nothing gathered is left for the next entry.
TEST_F(DecodeSourceSink, ShortGatheredWriteReachesTheWriteCheck) {
  FaultPlan plan;
  plan.ShortWriteAt = 2;
  InstallFaultPlatform(plan);
  Bytes data = TextData(200000, 9);
  EntryOptions options;
  options.Before = GatherOutputWrites;
  EntryRun run = RunEntry(
      ZlibDeflate(data, 6, Z_DEFAULT_STRATEGY),
      [] {
        int result = Inflate();
        FlushLastOutput();
        return result;
      },
      options);
  EXPECT_EQ(run.StopCode, 35);
  ASSERT_EQ(g_HookLog.Writes.size(), 2u);
  EXPECT_EQ(g_HookLog.Writes.back(), (std::pair<int32_t, int32_t>(65535, 65536)));
  EXPECT_EQ(g_Decoder.Sink.Gathered, 0u);
}

TEST_F(DecodeSourceSink, PercentDone) {
  struct Case {
    uint32_t Done, Total;
    uint16_t Percent;
  };
  const Case cases[] = {
      {52428800u, 104857600u, 50},  // the product exceeds 32 bits
      {0, 100, 0},
      {99, 100, 99},
      {1, 3, 33},
      {2, 3, 66},
      {65536, 0, 0},  // no total: no division
      {4294967295u, 4294967295u, 100},
      {4294967294u, 4294967295u, 99},
      {200, 100, 100},  // a total too small never shows more than full
  };
  for (const Case& c : cases)
    EXPECT_EQ(PercentDone(c.Done, c.Total), c.Percent) << c.Done << " of " << c.Total;
}

TEST_F(DecodeSourceSink, ZeroTotalMovesTheMeterToZero) {
  g_Decoder.Sink.Meter.TotalSize = 0;
  RunEntry(RandomData(70000, 2), CopyStored);
  EXPECT_EQ(g_FaultRecord.MeterUpdates, std::vector<uint16_t>{0});
}

// A short write: the write check sees the mismatch and ends the entry; the
// meter was moved and the CRC taken before the write.
TEST_F(DecodeSourceSink, ShortWriteReachesTheWriteCheck) {
  FaultPlan plan;
  plan.ShortWriteAt = 32;
  InstallFaultPlatform(plan);
  g_Decoder.Sink.Meter.TotalSize = 1u << 20;
  Bytes data = TextData(100000, 7);
  EntryRun run = InflateEntry(ZlibDeflate(data, 6, Z_DEFAULT_STRATEGY));
  EXPECT_EQ(run.StopCode, 35);
  ASSERT_EQ(g_HookLog.Writes.size(), 32u);
  EXPECT_EQ(g_HookLog.Writes.back(), (std::pair<int32_t, int32_t>(2047, 2048)));
  EXPECT_EQ(g_FaultRecord.MeterUpdates, std::vector<uint16_t>{6});
  EXPECT_EQ(run.Crc, (uint32_t)crc32(0, data.data(), 65536));
}

TEST_F(DecodeSourceSink, UnencryptedEntryLeavesTheKeysAlone) {
  g_Decoder.Keys = CryptKeys{1, 2, 3};
  Bytes data = TextData(3000, 1);
  EntryRun run = RunEntry(data, CopyStored);
  EXPECT_TRUE(run.Output == data);
  EXPECT_EQ(g_Decoder.Keys.Key0, 1u);
  EXPECT_EQ(g_Decoder.Keys.Key1, 2u);
  EXPECT_EQ(g_Decoder.Keys.Key2, 3u);
}

}  // namespace
