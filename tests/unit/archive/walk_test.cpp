// The archive walk and the run around it: records and markers, names at the
// length limit, read errors with their codes, descriptors, streamed entries
// and folder entries.
#include <gtest/gtest.h>

#include "archive/current_entry.h"
#include "decode/decoder.h"
#include "platform/platform.h"
#include "platform/platform_posix.h"
#include "core/report.h"
#include "core/settings.h"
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
  zip.Add("empty.bin", "");   // compressed size 0: no status text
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
  // Each file's output reaches it in one write (all are under the gather's
  // size); the empty file gets none.
  std::vector<uint32_t> writes = {5, (uint32_t)big.size(), 2048};
  EXPECT_EQ(g_FaultRecord.WriteSizes, writes);
}

// Archives that end the run at a record, with what stays on disk.
struct RecordCase {
  const char* what;
  int result;
  // Expected message ("" none); "READ n" = read error n; "LISTED name" = the
  // entry `name` (or, for "LISTED *", the archive) does not match the
  // directory; "SIZES name" = the entry's data do not match its sizes.
  std::string message;
  int filesLeft;  // files of the archive that are on disk afterwards
};

// The end record of an archive without a comment, and the fields in it.
uint32_t EndField32(const Bytes& b, size_t field) {
  size_t at = b.size() - 22 + field;
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}
void SetEndField32(Bytes& b, size_t field, uint32_t v) {
  for (int i = 0; i < 4; i++) b[b.size() - 22 + field + i] = (uint8_t)(v >> (8 * i));
}
void SetLe32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(v >> (8 * i));
}

// Inserts `record` between the entries and the directory, which moves.
void InsertBeforeDirectory(Bytes& b, const Bytes& record) {
  uint32_t directory = EndField32(b, 16);
  b.insert(b.begin() + directory, record.begin(), record.end());
  SetEndField32(b, 16, directory + (uint32_t)record.size());
}

// The central headers of an archive without a comment, each whole.
std::vector<Bytes> CentralHeaders(const Bytes& b) {
  std::vector<Bytes> headers;
  size_t at = EndField32(b, 16), end = b.size() - 22;
  while (at < end) {
    size_t length = 46 + (b[at + 28] | b[at + 29] << 8) + (b[at + 30] | b[at + 31] << 8) +
                    (b[at + 32] | b[at + 33] << 8);
    headers.push_back(Bytes(b.begin() + at, b.begin() + at + length));
    at += length;
  }
  return headers;
}

void ReplaceDirectory(Bytes& b, const std::vector<Bytes>& headers) {
  size_t start = EndField32(b, 16);
  Bytes tail(b.end() - 22, b.end());
  b.resize(start);
  for (const Bytes& h : headers) b.insert(b.end(), h.begin(), h.end());
  b.insert(b.end(), tail.begin(), tail.end());
}

// A local record for `name` holding `text` stored, as a hidden extra.
Bytes LocalRecord(const std::string& name, const std::string& text) {
  ZipMaker one;
  one.Add(name, text);
  one.WriteDirectory = false;
  return one.Build();
}

// Where the configuration says the end record lies, for the cases that
// name one (set by ArchiveFor; 0: none named).
uint32_t g_NamedEndRecord = 0;

Bytes ArchiveFor(const std::string& what) {
  g_NamedEndRecord = 0;
  ZipMaker zip;
  if (what == "end record first") {
    zip.WriteDirectory = true;
    return zip.Build();  // no entries: the end record is the first record
  }
  zip.Add("one.txt", "first file");
  ZipItem& two = zip.Add("two.txt", "second file", 8);
  if (what == "PK00 marker first") zip.Prefix = {'P', 'K', '0', '0'};
  if (what == "PK0708 marker unspanned") zip.Prefix = {'P', 'K', 7, 8};
  if (what == "garbage between records") zip.BetweenEntriesAndDirectory = {'J', 'U', 'N', 'K'};
  if (what == "name of 200 bytes") zip.Add(std::string(196, 'n') + ".txt", "long");
  if (what == "name of 201 bytes") zip.Add(std::string(197, 'n') + ".txt", "long");
  if (what == "201-byte name in the central directory only")
    zip.CentralNameOverride = std::string(201, 'c');
  if (what == "local name differs from the central one") zip.CentralNameOverride = "other.txt";
  if (what == "comment after the end record") zip.Comment = "a comment";
  if (what == "record hidden after the end of a deflate stream") {
    two.RawData = DeflateRaw(two.Data);
    Bytes hidden = LocalRecord("hidden.txt", "not listed");
    two.RawData.insert(two.RawData.end(), hidden.begin(), hidden.end());
  }
  if (what == "stream needs bytes past its compressed size") {
    two.SetCompressedSize = true;
    two.CompressedSize = (uint32_t)DeflateRaw(two.Data).size() - 2;
  }
  if (what == "invalid stream with a matching CRC") {
    two.Data.clear();      // CRC 0 and size 0 say "empty" ...
    two.RawData = {0x07};  // ... and the stream is a reserved block type
  }
  if (what == "output longer than declared") {
    two.Data = Bytes(200 * 1024, 'z');
    two.SetUncompressedSize = true;
    two.UncompressedSize = 1000;
  }
  if (what == "output shorter than declared") {
    two.SetUncompressedSize = true;
    two.UncompressedSize = 0xFFFFFFFFu;
  }
  if (what == "stored sizes that differ") {
    two.Method = 0;
    two.SetUncompressedSize = true;
    two.UncompressedSize = 5;
  }
  if (what == "folder entry with a record in its data") {
    ZipItem& folder = zip.Add("docs/", "");
    folder.RawData = LocalRecord("hidden.txt", "not listed");
    zip.Add("docs/three.txt", "third");
  }
  if (what == "compressed size 2^32-16") {
    zip.Items[0].SetCompressedSize = true;
    zip.Items[0].CompressedSize = 0xFFFFFFF0u;
  }
  Bytes bytes = zip.Build();
  if (what == "cut before the end record") bytes.resize(bytes.size() - 22);
  if (what == "cut inside the central directory") {
    // The first central header stands right after the two entries' data.
    ZipMaker entriesOnly = zip;
    entriesOnly.WriteDirectory = false;
    bytes.resize(entriesOnly.Build().size() + 4 + 20);
  }
  if (what == "cut inside the end record") bytes.resize(bytes.size() - 10);
  if (what == "unlisted record after the listed ones")
    InsertBeforeDirectory(bytes, LocalRecord("setup.exe", "MZ not listed"));
  if (what == "record between the directory and the end record")
    bytes.insert(bytes.end() - 22, {'P', 'K', 3, 4});
  if (what == "central order differs") {
    std::vector<Bytes> headers = CentralHeaders(bytes);
    std::swap(headers[0], headers[1]);
    ReplaceDirectory(bytes, headers);
  }
  if (what == "central flags differ") {
    std::vector<Bytes> headers = CentralHeaders(bytes);
    headers[1][8] |= 1;  // "encrypted"
    ReplaceDirectory(bytes, headers);
  }
  if (what == "central offset differs") {
    std::vector<Bytes> headers = CentralHeaders(bytes);
    SetLe32(headers[1], 42, 1);
    ReplaceDirectory(bytes, headers);
  }
  if (what == "end record counts one entry more") {
    bytes[bytes.size() - 22 + 8]++;
    bytes[bytes.size() - 22 + 10]++;
  }
  // A second directory and end record after the real ones, listing only
  // the first entry: ZIP tools take the last end record in the file.
  if (what.rfind("second directory appended", 0) == 0) {
    g_NamedEndRecord = what.find("named") != std::string::npos ? (uint32_t)bytes.size() - 22 : 0;
    std::vector<Bytes> headers = CentralHeaders(bytes);
    uint32_t start = (uint32_t)bytes.size();
    bytes.insert(bytes.end(), headers[0].begin(), headers[0].end());
    Bytes end(bytes.end() - headers[0].size() - 22, bytes.end() - headers[0].size());
    SetLe32(end, 12, (uint32_t)headers[0].size());
    SetLe32(end, 16, start);
    end[8] = end[10] = 1;
    end[9] = end[11] = 0;
    bytes.insert(bytes.end(), end.begin(), end.end());
  }
  if (what == "end record named by the configuration")
    g_NamedEndRecord = (uint32_t)bytes.size() - 22;
  if (what == "directory lists one entry more") {
    std::vector<Bytes> headers = CentralHeaders(bytes);
    Bytes extra = headers[1];
    SetLe32(extra, 42, 4096);
    headers.push_back(extra);
    ReplaceDirectory(bytes, headers);
    bytes[bytes.size() - 22 + 8]++;
    bytes[bytes.size() - 22 + 10]++;
    SetEndField32(bytes, 12, EndField32(bytes, 12) + (uint32_t)extra.size());
  }
  return bytes;
}

TEST(ArchiveWalk, RecordsMarkersAndDisagreementsEndTheRunAsTabled) {
  const std::vector<RecordCase> cases = {
      {"end record first", kRunCompleted, "", 0},
      {"PK00 marker first", kRunCompleted, "", 2},
      {"comment after the end record", kRunCompleted, "", 2},
      {"PK0708 marker unspanned", kRunFailed, kInvalidHeader, 0},
      {"garbage between records", kRunFailed, kInvalidHeader, 2},
      {"name of 200 bytes", kRunCompleted, "", 3},
      // Every listed name is checked before the first file is written.
      {"name of 201 bytes", kRunFailed, kNameTooLong, 0},
      // Without a whole directory nothing is extracted at all.
      {"cut before the end record", kRunFailed, "LISTED *", 0},
      {"cut inside the central directory", kRunFailed, "LISTED *", 0},
      {"cut inside the end record", kRunFailed, "LISTED *", 0},
      {"end record counts one entry more", kRunFailed, "LISTED *", 0},
      {"record between the directory and the end record", kRunFailed, "LISTED *", 0},
      // The directory followed is the one ZIP tools list: the last end
      // record in the file, which must be the one a configuration names.
      {"end record named by the configuration", kRunCompleted, "", 2},
      {"second directory appended after the named end record", kRunFailed, "LISTED *", 0},
      {"second directory appended", kRunFailed, "LISTED two.txt", 1},
      // What the directory lists is what is extracted: a record that
      // disagrees ends the run before anything is written for it.
      {"201-byte name in the central directory only", kRunFailed, kNameTooLong, 0},
      {"local name differs from the central one", kRunFailed, "LISTED two.txt", 1},
      {"unlisted record after the listed ones", kRunFailed, "LISTED setup.exe", 2},
      {"central order differs", kRunFailed, "LISTED one.txt", 0},
      {"central flags differ", kRunFailed, "LISTED two.txt", 1},
      {"central offset differs", kRunFailed, "LISTED two.txt", 1},
      {"directory lists one entry more", kRunFailed, "LISTED *", 2},
      // Entry data must match their sizes exactly.
      {"record hidden after the end of a deflate stream", kRunFailed, "SIZES two.txt", 1},
      {"stream needs bytes past its compressed size", kRunFailed, "SIZES two.txt", 1},
      {"invalid stream with a matching CRC", kRunFailed, "SIZES two.txt", 1},
      {"output longer than declared", kRunFailed, "SIZES two.txt", 1},
      {"output shorter than declared", kRunFailed, "SIZES two.txt", 1},
      {"stored sizes that differ", kRunFailed, "SIZES two.txt", 1},
      // A folder's data are passed over, whatever they hold.
      {"folder entry with a record in its data", kRunCompleted, "", 3},
      // Sizes are unsigned: a record would start past the end of the file.
      {"compressed size 2^32-16", kRunFailed, "READ 10", 0},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.what);
    EngineRun run;
    Bytes archive = ArchiveFor(c.what);
    run.UseArchive(archive, 0, g_NamedEndRecord);
    EXPECT_EQ(run.Run(), c.result);
    std::string expected = c.message;
    if (expected.rfind("READ ", 0) == 0)
      expected = ReadErrorText(run, std::stoi(expected.substr(5)));
    if (expected.rfind("LISTED ", 0) == 0) {
      std::string name = expected.substr(7);
      if (name == "*") name = run.Scratch() + "/archive.zip";
      expected = "ZIP damaged: " + name +
                 " does not match the archive's directory - unzip "
                 "operation cancelled.";
    }
    if (expected.rfind("SIZES ", 0) == 0)
      expected = "ZIP damaged: file " + run.Out(expected.substr(6)) +
                 ": its data do not match its sizes.  Possible cause: file transfer error.";
    for (char& ch : expected)
      if (ch == '/' && expected.rfind("ZIP damaged: file ", 0) == 0) ch = '\\';
    if (expected.empty()) {
      EXPECT_TRUE(run.Messages().empty()) << run.Messages()[0];
    } else {
      ASSERT_EQ(run.Messages().size(), 1u);
      EXPECT_EQ(run.Messages()[0], expected);
      EXPECT_EQ(g_FaultRecord.Styles[0], (uint32_t)(kBoxOk | kBoxIconStop));
    }
    int left = (int)run.Exists("one.txt") + (int)run.Exists("two.txt") +
               (int)run.Exists(std::string(196, 'n') + ".txt") + (int)run.Exists("docs/three.txt");
    EXPECT_EQ(left, c.filesLeft);
    if (c.filesLeft >= 1) {
      EXPECT_EQ(run.Read("one.txt"), ToBytes("first file"));
    }
    // Nothing the directory does not list is ever written.
    EXPECT_FALSE(run.Exists("hidden.txt"));
    EXPECT_FALSE(run.Exists("docs/hidden.txt"));
    EXPECT_FALSE(run.Exists("setup.exe"));
    EXPECT_EQ(run.Leftovers(), "");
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
    g_Settings.PasswordText = "pw";
    EXPECT_EQ(run.Run(), kRunCompleted);
    EXPECT_TRUE(run.Messages().empty()) << run.Messages()[0];
    EXPECT_EQ(run.Read("d/deflated.txt"), ToBytes(text));
    EXPECT_EQ(run.Read("d/stored.txt"), ToBytes(text));
    EXPECT_EQ(run.Read("d/sealed.txt"), ToBytes(text));
    EXPECT_EQ(run.Read("d/plain.txt"), ToBytes("plain"));
  }
}

// The directory is read once, and each local record is held against the
// next central header: the reads grow with the number of entries, not with
// its square, whatever order a lookup by position would have taken.
TEST(ArchiveWalk, StreamedEntriesCostReadsInProportionToTheirNumber) {
  auto readsFor = [](int entries) {
    EngineRun run;
    ZipMaker zip;
    for (int i = 0; i < entries; i++) {
      ZipItem& item = zip.Add("f" + std::to_string(i), "data " + std::to_string(i), 8);
      item.Descriptor = item.Streamed = true;
    }
    run.UseArchive(zip.Build());
    EXPECT_EQ(run.Run(), kRunCompleted);
    return g_FaultRecord.ReadSizes.size();
  };
  size_t few = readsFor(100), many = readsFor(800);
  EXPECT_LE(many, 8 * few + 16) << few << " reads for 100 entries, " << many << " for 800";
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
  zip.Prefix = Bytes(100, 0);
  zip.Add("a.txt", "a");
  run.UseArchive(zip.Build(), 100);
  // Only the seek to the archive's start (after the prefix) says otherwise.
  g_Platform.SeekFile = [](FileHandle file, int32_t offset, SeekOrigin origin) -> int32_t {
    return origin == kSeekSet && offset == 100 ? 5 : kPosixPlatform.SeekFile(file, offset, origin);
  };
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
  g_Settings.OverwriteWithoutPrompt = true;
  EXPECT_EQ(run.Run(), kRunCompleted);
  EXPECT_EQ(g_Run.FilesUnzipped, 2u);
  EXPECT_TRUE(run.Messages().empty());
}

}  // namespace
