// The archive walk and the run around it: records and markers, names at the
// length limit, read errors with their codes, descriptors, streamed entries
// and folder entries.
#include <gtest/gtest.h>

#include "archive/current_entry.h"
#include "decode/decoder.h"
#include "platform/platform.h"
#include "stub/report.h"
#include "stub/session.h"
#include "tests/support/fault_platform.h"
#include "tests/unit/archive/zip_maker.h"

namespace {

std::string ReadErrorText(const EngineRun& run, int code) {
  return "Error reading " + run.Scratch() +
         "/archive.zip.  Possible cause: bad disk or file transfer error. <" +
         std::to_string(code) + ">";
}

const char kInvalidHeader[] = "Invalid ZIP header.  Possible cause: file transfer error.";
const char kNameTooLong[] =
    "Zip contains filenames longer than are allowed by\nWindows. Quillo Self-Extractor cannot "
    "process this\nZip file.";

TEST(ArchiveWalk, ExtractsStoredDeflatedEmptyAndFolderEntriesWithTheirTimes) {
  EngineRun run;
  ZipMaker zip;
  std::string big;
  for (int i = 0; i < 5000; i++) big += "line " + std::to_string(i * 7919 % 1000) + "\n";
  zip.Add("docs/", "");
  zip.Add("docs/a.txt", "alpha");
  ZipItem& deflated = zip.Add("docs/sub/big.txt", big, 8);
  deflated.DosTime = 0x7A4F;  // 15:18:30
  deflated.DosDate = 0x4E6F;  // 2019-03-15
  zip.Add("empty.bin", "");  // compressed size 0: no status text
  zip.Add("exact2048.bin", std::string(2048, 'x'));
  run.UseArchive(zip.Build());

  EXPECT_EQ(run.Run(), kRunCompleted);
  EXPECT_EQ(g_Run.FilesUnzipped, 4u);
  EXPECT_TRUE(run.Messages().empty());
  EXPECT_EQ(run.Read("docs/a.txt"), ToBytes("alpha"));
  EXPECT_EQ(run.Read("docs/sub/big.txt"), ToBytes(big));
  EXPECT_TRUE(run.Exists("empty.bin"));
  EXPECT_TRUE(run.Read("empty.bin").empty());
  EXPECT_EQ(run.Read("exact2048.bin"), ToBytes(std::string(2048, 'x')));
  EXPECT_EQ(run.MTime("docs/sub/big.txt"), DosToUnix(0x4E6F, 0x7A4F));
  EXPECT_EQ(run.MTime("docs/a.txt"), DosToUnix(0x5A21, 0x6000));
  // One status text per file with data, naming the file without its folders;
  // none for the empty one.
  std::vector<std::string> statuses = {"Unzipping a.txt", "Unzipping big.txt",
                                       "Unzipping exact2048.bin"};
  EXPECT_EQ(g_FaultRecord.Statuses, statuses);
  EXPECT_EQ(g_FaultRecord.BusyCursorOn, 1);
  EXPECT_EQ(g_FaultRecord.BusyCursorOff, 1);
  EXPECT_FALSE(g_Run.RunInProgress);
  EXPECT_EQ(g_Decoder.Sink.Output, kNoFile);
  // Output reaches the file in 2048-byte writes and a last partial one.
  for (uint32_t size : g_FaultRecord.WriteSizes) EXPECT_LE(size, 2048u);
}

// Archives that end the run at a record, with what stays on disk.
struct RecordCase {
  const char* what;
  int result;
  std::string message;  // expected message ("" none); "READ n" = read error n
  int filesLeft;        // files of the archive that are on disk afterwards
};

Bytes ArchiveFor(const std::string& what) {
  ZipMaker zip;
  if (what == "end record first") {
    zip.WriteDirectory = true;
    return zip.Build();  // no entries: the end record is the first record
  }
  zip.Add("one.txt", "first file");
  zip.Add("two.txt", "second file", 8);
  if (what == "PK00 marker first") zip.Prefix = {'P', 'K', '0', '0'};
  if (what == "PK0708 marker unspanned") zip.Prefix = {'P', 'K', 7, 8};
  if (what == "garbage between records") zip.BetweenEntriesAndDirectory = {'J', 'U', 'N', 'K'};
  if (what == "name of 200 bytes") zip.Add(std::string(196, 'n') + ".txt", "long");
  if (what == "name of 201 bytes") zip.Add(std::string(197, 'n') + ".txt", "long");
  if (what == "201-byte name in the central directory only")
    zip.CentralNameOverride = std::string(201, 'c');
  if (what == "comment after the end record") zip.Comment = "a comment";
  Bytes bytes = zip.Build();
  if (what == "cut before the end record") bytes.resize(bytes.size() - 22);
  if (what == "cut inside the central directory") {
    // The first central header stands right after the two entries' data.
    ZipMaker entriesOnly = zip;
    entriesOnly.WriteDirectory = false;
    bytes.resize(entriesOnly.Build().size() + 4 + 20);
  }
  if (what == "cut inside the end record") bytes.resize(bytes.size() - 10);
  if (what == "cut inside a local header") {
    ZipMaker first;
    first.Add("one.txt", "first file");
    first.WriteDirectory = false;
    bytes = first.Build();
    bytes.insert(bytes.end(), {'P', 'K', 3, 4, 20, 0, 0});
  }
  if (what == "cut inside a name") {
    ZipMaker first;
    first.Add("one.txt", "first file");
    first.Add("second-name.txt", "x");
    first.WriteDirectory = false;
    bytes = first.Build();
    bytes.resize(bytes.size() - 1 - 10);
  }
  if (what == "cut inside entry data") {
    ZipMaker first;
    first.Add("one.txt", "first file");
    first.Add("two.txt", std::string(5000, 'z'));
    first.WriteDirectory = false;
    bytes = first.Build();
    bytes.resize(bytes.size() - 100);
  }
  return bytes;
}

TEST(ArchiveWalk, RecordsMarkersAndReadErrorsEndTheRunAsTabled) {
  const std::vector<RecordCase> cases = {
      {"end record first", kRunCompleted, "", 0},
      {"PK00 marker first", kRunCompleted, "", 2},
      {"comment after the end record", kRunCompleted, "", 2},
      {"PK0708 marker unspanned", kRunFailed, kInvalidHeader, 0},
      {"garbage between records", kRunFailed, kInvalidHeader, 2},
      {"name of 200 bytes", kRunCompleted, "", 3},
      {"name of 201 bytes", kRunFailed, kNameTooLong, 2},
      {"201-byte name in the central directory only", kRunFailed, kNameTooLong, 2},
      {"cut before the end record", kRunFailed, "READ 9", 2},
      {"cut inside the central directory", kRunFailed, "READ 6", 2},
      {"cut inside the end record", kRunFailed, "READ 7", 2},
      {"cut inside a local header", kRunFailed, "READ 4", 1},
      {"cut inside a name", kRunFailed, "READ 1", 1},
      {"cut inside entry data", kRunFailed, "READ 2", 2},  // the partial file stays
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.what);
    EngineRun run;
    run.UseArchive(ArchiveFor(c.what));
    EXPECT_EQ(run.Run(), c.result);
    std::string expected = c.message;
    if (expected.rfind("READ ", 0) == 0) expected = ReadErrorText(run, std::stoi(expected.substr(5)));
    if (expected.empty()) {
      EXPECT_TRUE(run.Messages().empty());
    } else {
      ASSERT_EQ(run.Messages().size(), 1u);
      EXPECT_EQ(run.Messages()[0], expected);
      EXPECT_EQ(g_FaultRecord.Styles[0], (uint32_t)(kBoxOk | kBoxIconStop));
    }
    int left = (int)run.Exists("one.txt") + (int)run.Exists("two.txt") +
               (int)run.Exists(std::string(196, 'n') + ".txt");
    EXPECT_EQ(left, c.filesLeft);
    if (c.filesLeft >= 1) {
      EXPECT_EQ(run.Read("one.txt"), ToBytes("first file"));
    }
    EXPECT_EQ(g_FaultRecord.BusyCursorOff, 1);
  }
}

TEST(ArchiveWalk, SkipsSixteenDescriptorBytesAfterEveryEntryWithFlagBit3) {
  EngineRun run;
  ZipMaker zip;
  zip.Add("written.txt", "descriptor follows", 8).Descriptor = true;
  zip.Add("skipped.txt", "new contents").Descriptor = true;
  zip.Add("folder/", "").Descriptor = true;
  zip.Add("after.txt", "still found");
  run.UseArchive(zip.Build());
  // An existing file answered No: its data and its descriptor are skipped.
  std::string existing = run.Out("skipped.txt");
  ASSERT_EQ(system(("mkdir -p " + run.Out() + " && echo old > " + existing).c_str()), 0);
  g_FaultPlan.Answers = {kAnswerNo};
  EXPECT_EQ(run.Run(), kRunCompleted);
  EXPECT_EQ(run.Read("written.txt"), ToBytes("descriptor follows"));
  EXPECT_EQ(run.Read("skipped.txt"), ToBytes("old\n"));
  EXPECT_EQ(run.Read("after.txt"), ToBytes("still found"));
  EXPECT_EQ(g_Run.FilesUnzipped, 2u);
}

TEST(ArchiveWalk, StreamedEntriesTakeCrcAndSizesFromTheCentralDirectory) {
  // Written to a pipe: zeros in the local header, the values after the data.
  std::string text;
  for (int i = 0; i < 3000; i++) text += std::to_string(i) + ",";
  for (uint32_t start : {0u, 700u}) {
    SCOPED_TRACE(start);
    EngineRun run;
    ZipMaker zip;
    zip.Prefix = Bytes(start, 0xCC);  // a self-extractor's stub before the archive
    ZipItem& deflated = zip.Add("d/deflated.txt", text, 8);
    deflated.Descriptor = deflated.Streamed = true;
    ZipItem& stored = zip.Add("d/stored.txt", text);
    stored.Descriptor = stored.Streamed = true;
    ZipItem& sealed = zip.Add("d/sealed.txt", text, 8);
    sealed.Descriptor = sealed.Streamed = true;
    sealed.Password = "pw";
    zip.Add("d/plain.txt", "plain");
    zip.Comment = "trailing comment";
    run.UseArchive(zip.Build(), start);
    g_Session.PasswordText = "pw";
    EXPECT_EQ(run.Run(), kRunCompleted);
    EXPECT_TRUE(run.Messages().empty()) << run.Messages()[0];
    EXPECT_EQ(run.Read("d/deflated.txt"), ToBytes(text));
    EXPECT_EQ(run.Read("d/stored.txt"), ToBytes(text));
    EXPECT_EQ(run.Read("d/sealed.txt"), ToBytes(text));
    EXPECT_EQ(run.Read("d/plain.txt"), ToBytes("plain"));
  }
}

TEST(ArchiveWalk, FolderEntryWithEmptyDeflatedStreamHasItsTwoBytesSkipped) {
  EngineRun run;
  ZipMaker zip;
  ZipItem& folder = zip.Add("empty/sub/", "");
  folder.Method = 8;
  folder.RawData = {0x03, 0x00};  // an empty deflate stream
  zip.Add("empty/sub/f.txt", "in the folder");
  run.UseArchive(zip.Build());
  EXPECT_EQ(run.Run(), kRunCompleted);
  EXPECT_TRUE(run.Messages().empty());
  EXPECT_EQ(run.Read("empty/sub/f.txt"), ToBytes("in the folder"));
}

TEST(ArchiveWalk, SeekToArchiveStartReportingAnotherPositionIsMessage37) {
  EngineRun run;
  ZipMaker zip;
  zip.Add("a.txt", "a");
  run.UseArchive(zip.Build());
  g_Platform.SeekFile = [](FileHandle, int32_t, SeekOrigin) -> int32_t { return 5; };
  EXPECT_EQ(run.Run(), kRunFailed);
  ASSERT_EQ(run.Messages().size(), 1u);
  EXPECT_EQ(run.Messages()[0], "I/O error on file.  Possible cause: file transfer error.");
  EXPECT_FALSE(run.Exists("a.txt"));
}

TEST(ArchiveWalk, SecondRunStartsAgainAtTheArchiveStart) {
  EngineRun run;
  ZipMaker zip;
  zip.Prefix = Bytes(100, 0);
  zip.Add("a.txt", "a");
  zip.Add("b/c.txt", "c", 8);
  run.UseArchive(zip.Build(), 100);
  EXPECT_EQ(run.Run(), kRunCompleted);
  g_Session.OverwriteWithoutPrompt = true;
  EXPECT_EQ(run.Run(), kRunCompleted);
  EXPECT_EQ(g_Run.FilesUnzipped, 2u);
  EXPECT_TRUE(run.Messages().empty());
}

}  // namespace
