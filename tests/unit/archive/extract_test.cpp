// Entry extraction: passwords, methods, CRC, dates and times, and the faults
// that end a run in the middle of an entry (what stays on disk, closed).
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <string>

#include "archive/current_entry.h"
#include "decode/decoder.h"
#include "platform/platform.h"
#include "core/report.h"
#include "core/settings.h"
#include "tests/support/fault_platform.h"
#include "tests/unit/archive/zip_maker.h"

namespace {

std::string Backslashed(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

std::string Pattern(size_t size) {
  std::string text(size, 0);
  for (size_t i = 0; i < size; i++) text[i] = (char)('a' + (i * 7 + i / 13) % 26);
  return text;
}

// Where an entry's data begin in an archive made by ZipMaker (no extra
// fields; the first occurrence of the name is in its local header).
size_t DataStart(const Bytes& archive, const std::string& name) {
  auto at = std::search(archive.begin(), archive.end(), name.begin(), name.end());
  return (size_t)(at - archive.begin()) + name.size();
}

// A password other than the entry's whose decrypted encryption header still
// ends in the entry's check byte (one password in 256 does), so that only
// the CRC can tell that it is wrong.
std::string PasswordPassingTheCheck(const Bytes& archive, const std::string& name,
                                    uint8_t checkByte) {
  size_t start = DataStart(archive, name);
  for (int n = 0;; n++) {
    std::string password = "guess" + std::to_string(n);
    InitKeys(password.c_str());
    uint8_t plain = 0;
    for (size_t i = 0; i < 12; i++) {
      plain = archive[start + i] ^ DecryptByte();
      UpdateKeys(plain);
    }
    if (plain == checkByte) return password;
  }
}

TEST(ArchiveExtract, PasswordGate) {
  struct Case {
    const char* what;
    const char* entryPassword;
    const char* typed;  // null: none typed
    uint16_t method;
    bool descriptor;
    std::string contents;
    int result;
    const char* message;  // "" none
    bool fileCreated;
  } cases[] = {
      {"stored, right password", "Secret", "Secret", 0, false, Pattern(3000), kRunCompleted, "",
       true},
      {"deflated, right password", "Secret", "Secret", 8, false, Pattern(9000), kRunCompleted, "",
       true},
      {"descriptor: time byte checked", "Secret", "Secret", 8, true, Pattern(100), kRunCompleted,
       "", true},
      {"12-byte entry: header alone", "Secret", "Secret", 0, false, "", kRunCompleted, "", true},
      {"wrong password", "Secret", "Wrong", 8, false, Pattern(100), kRunFailed,
       "Incorrect password specified", false},
      {"letter case matters", "Secret", "secret", 0, false, Pattern(100), kRunFailed,
       "Incorrect password specified", false},
      {"no password typed", "Secret", nullptr, 0, false, Pattern(100), kRunFailed,
       "No password specified", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineRun run;
    ZipMaker zip;
    ZipItem& item = zip.Add("sealed.bin", c.contents, c.method);
    item.Password = c.entryPassword;
    item.Descriptor = c.descriptor;
    item.DosTime = 0x9C2B;  // its high byte differs from the CRC's
    zip.Add("plain.txt", "not encrypted");
    run.UseArchive(zip.Build());
    g_Settings.PasswordText = c.typed;
    EXPECT_EQ(run.Run(), c.result);
    if (*c.message) {
      ASSERT_EQ(run.Messages().size(), 1u);
      EXPECT_EQ(run.Messages()[0], c.message);
    } else {
      EXPECT_TRUE(run.Messages().empty());
      EXPECT_EQ(run.Read("sealed.bin"), ToBytes(c.contents));
      EXPECT_EQ(run.Read("plain.txt"), ToBytes("not encrypted"));
    }
    EXPECT_EQ(run.Exists("sealed.bin"), c.fileCreated);
  }
}

TEST(ArchiveExtract, EncryptedEntryShorterThanItsHeaderIsReadError14) {
  EngineRun run;
  ZipMaker zip;
  ZipItem& item = zip.Add("short.bin", "", 0);
  item.Password = "pw";
  item.SetCompressedSize = true;
  item.CompressedSize = 8;
  run.UseArchive(zip.Build());
  g_Settings.PasswordText = "pw";
  EXPECT_EQ(run.Run(), kRunFailed);
  ASSERT_EQ(run.Messages().size(), 1u);
  EXPECT_EQ(run.Messages()[0], "Error reading " + run.Scratch() +
                                   "/archive.zip.  Possible cause: bad disk or file transfer "
                                   "error. <14>");
  EXPECT_FALSE(run.Exists("short.bin"));
}

TEST(ArchiveExtract, MethodsAndCrc) {
  // Compressed size 0 is an empty file whatever the method says.
  {
    EngineRun run;
    ZipMaker zip;
    zip.Add("odd-empty.bin", "", 6);
    zip.Add("after.txt", "after");
    run.UseArchive(zip.Build());
    EXPECT_EQ(run.Run(), kRunCompleted);
    EXPECT_TRUE(run.Read("odd-empty.bin").empty());
    EXPECT_EQ(g_Run.FilesUnzipped, 2u);
  }
  // Method 6 with data: message 29, and no file at all.
  {
    EngineRun run;
    ZipMaker zip;
    zip.Add("imploded.bin", "some data", 6);
    run.UseArchive(zip.Build());
    EXPECT_EQ(run.Run(), kRunFailed);
    ASSERT_EQ(run.Messages().size(), 1u);
    EXPECT_EQ(run.Messages()[0], "Unsupported compression method");
    EXPECT_FALSE(run.Exists("imploded.bin"));
  }
  // A CRC mismatch names both values, the computed one first; nothing is
  // left under the name; with a password the message says it may be wrong.
  for (uint16_t method : {0, 8}) {
    for (bool encrypted : {false, true}) {
      SCOPED_TRACE(method + (encrypted ? 100 : 0));
      EngineRun run;
      ZipMaker zip;
      std::string text = Pattern(5000);
      ZipItem& item = zip.Add("damaged.txt", text, method);
      item.SetCrc = true;
      item.Crc = 0x0BADF00D;
      if (encrypted) item.Password = "pw", item.Descriptor = true;  // checked by the time byte
      run.UseArchive(zip.Build());
      g_Settings.PasswordText = "pw";
      EXPECT_EQ(run.Run(), kRunFailed);
      ASSERT_EQ(run.Messages().size(), 1u);
      EXPECT_EQ(run.Messages()[0],
                Format("ZIP damaged: file %s: Bad CRC %08lx (should be 0badf00d).  "
                       "Possible cause: %sfile transfer error.",
                       Backslashed(run.Out("damaged.txt")).c_str(), CrcOf(ToBytes(text)),
                       encrypted ? "incorrect password or " : ""));
      EXPECT_FALSE(run.Exists("damaged.txt"));
      EXPECT_EQ(run.Leftovers(), "");
    }
  }
}

TEST(ArchiveExtract, DatesAndTimesAreClampedBeforeTheyAreSet) {
  struct Case {
    uint16_t date, time;        // as stored
    uint16_t setDate, setTime;  // as they must be set
  } cases[] = {
      {0x0000, 0x0000, 0x0021, 0x0000},  // 1 January 1980, 00:00:00
      {0x5A21, 0xFFFF, 0x5A21, 0xBF7D},  // 23:59:58
      {(45 << 9) | (15 << 5) | 10, 0x6000, (45 << 9) | (12 << 5) | 10, 0x6000},  // month 15 -> 12
      {(45 << 9) | (0 << 5) | 0, 0x6000, (45 << 9) | (1 << 5) | 1, 0x6000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    EngineRun run;
    ZipMaker zip;
    ZipItem& item = zip.Add("dated.txt", "x");
    item.DosDate = c.date;
    item.DosTime = c.time;
    run.UseArchive(zip.Build());
    EXPECT_EQ(run.Run(), kRunCompleted);
    EXPECT_EQ(run.MTime("dated.txt"), DosToUnix(c.setDate, c.setTime));
  }
  // 30 February passes the clamping but does not exist: the file keeps the
  // time it was written at.
  EngineRun run;
  ZipMaker zip;
  ZipItem& item = zip.Add("feb30.txt", "x");
  item.DosDate = (44 << 9) | (2 << 5) | 30;
  run.UseArchive(zip.Build());
  long before = (long)time(nullptr);
  EXPECT_EQ(run.Run(), kRunCompleted);
  EXPECT_GE(run.MTime("feb30.txt"), before - 2);
}

// Whatever ends the run in the middle of an entry (a bad CRC, a wrong
// password that passes the one-byte check, a full disk, a short write, a
// read error, an abort at the pump, data that do not match their sizes),
// the file the entry was to replace stays exactly as it was, no temporary
// file is left, and nothing stays open. Earlier entries are complete.
TEST(ArchiveExtract, AFailedEntryLeavesTheFileItWouldReplaceAsItWas) {
  struct Case {
    const char* what;
    void (*plan)(ZipMaker& zip, FaultPlan& plan);
    std::string message;  // start of the one message; "" when none
  } cases[] = {
      {"bad CRC", [](ZipMaker& z, FaultPlan&) { z.Items[2].SetCrc = true, z.Items[2].Crc = 1; },
       "ZIP damaged: file "},
      {"wrong password passing the check byte",
       [](ZipMaker& z, FaultPlan&) { z.Items[2].Password = "right"; }, "ZIP damaged: file "},
      {"disk full", [](ZipMaker&, FaultPlan& p) { p.DiskFullAfter = 10000 + 3000; },
       "Error writing to "},
      // One write per file here: the third is c/c.bin's.
      {"short write", [](ZipMaker&, FaultPlan& p) { p.ShortWriteAt = 3; }, "Error writing to "},
      {"read error in the data", [](ZipMaker&, FaultPlan& p) { p.FailReadAtOffset = 0; },
       "Error reading "},
      {"abort at the pump", [](ZipMaker&, FaultPlan& p) { p.AbortAtPump = 3; }, ""},
      {"longer than declared",
       [](ZipMaker& z, FaultPlan&) {
         z.Items[2].SetUncompressedSize = true, z.Items[2].UncompressedSize = 4000;
       },
       "ZIP damaged: file "},
  };
  for (uint16_t method : {0, 8}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (method ? ", deflated" : ", stored"));
      EngineRun run;
      ZipMaker zip;
      zip.Add("a.bin", Pattern(5000), method);
      zip.Add("b.bin", Pattern(5000), method);
      zip.Add("c/c.bin", Pattern(5000), method);
      zip.Comment = std::string(2000, '#');  // keeps the end-record search off the data
      FaultPlan plan;
      c.plan(zip, plan);
      Bytes archive = zip.Build();
      run.UseArchive(archive);
      ASSERT_EQ(system(("mkdir -p " + run.Out("c") + " && printf good > " + run.Out("c/c.bin") +
                        " && touch -d 2001-02-03 " + run.Out("c/c.bin"))
                           .c_str()),
                0);
      long before = run.MTime("c/c.bin");
      if (plan.FailReadAtOffset == 0) plan.FailReadAtOffset = DataStart(archive, "c/c.bin") + 10;
      g_FaultPlan = plan;
      g_Settings.OverwriteWithoutPrompt = true;
      std::string password;
      if (zip.Items[2].Password) {
        password =
            PasswordPassingTheCheck(archive, "c/c.bin", (uint8_t)(CrcOf(zip.Items[2].Data) >> 24));
        g_Settings.PasswordText = password.c_str();
      }
      EXPECT_EQ(run.Run(), kRunFailed);
      if (c.message.empty()) {
        EXPECT_TRUE(run.Messages().empty());
      } else {
        ASSERT_EQ(run.Messages().size(), 1u);
        EXPECT_EQ(run.Messages()[0].compare(0, c.message.size(), c.message), 0)
            << run.Messages()[0];
      }
      EXPECT_EQ(run.Read("a.bin"), ToBytes(Pattern(5000)));
      EXPECT_EQ(run.Read("b.bin"), ToBytes(Pattern(5000)));
      EXPECT_EQ(run.Read("c/c.bin"), ToBytes("good"));
      EXPECT_EQ(run.MTime("c/c.bin"), before);
      EXPECT_EQ(run.Leftovers(), "");
      EXPECT_EQ(g_Decoder.Sink.Output, kNoFile);
      EXPECT_EQ(g_Run.FilesUnzipped, 2u);
    }
  }
}

TEST(ArchiveExtract, AbortConfirmedAtThePumpRemovesThePartialFile) {
  EngineRun run;
  ZipMaker zip;
  zip.Add("a.bin", Pattern(5000));
  zip.Add("b.bin", Pattern(70000));
  zip.Add("c/c.bin", Pattern(5000));
  run.UseArchive(zip.Build());
  // Output is gathered into writes of up to 64 KiB, each followed by the
  // write check and the pump: a.bin in one write, b.bin's first 65536 bytes.
  g_FaultPlan.AbortAtPump = 2;
  EXPECT_EQ(run.Run(), kRunFailed);
  EXPECT_TRUE(run.Messages().empty());
  EXPECT_EQ(run.Read("a.bin"), ToBytes(Pattern(5000)));
  EXPECT_FALSE(run.Exists("b.bin"));
  EXPECT_FALSE(run.Exists("c"));
  EXPECT_EQ(run.Leftovers(), "");
  EXPECT_EQ(g_Decoder.Sink.Output, kNoFile);
  EXPECT_EQ(g_FaultRecord.BusyCursorOn, 1);
  EXPECT_EQ(g_FaultRecord.BusyCursorOff, 1);
  EXPECT_FALSE(g_Run.RunInProgress);
  EXPECT_EQ(g_FaultRecord.PumpCalls, 2);
  std::vector<uint32_t> writes = {5000, 65536};
  EXPECT_EQ(g_FaultRecord.WriteSizes, writes);
}

}  // namespace
