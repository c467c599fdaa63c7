// Entry names decoded to UTF-8 before every check and written exactly, the
// target path's length as Windows counts it, and exact times from the
// directory's extra fields.
#include <gtest/gtest.h>

#include <string>

#include "archive/current_entry.h"
#include "archive/run_control.h"
#include "archive/zip_format.h"
#include "core/messages.h"
#include "core/report.h"
#include "core/settings.h"
#include "platform/text.h"
#include "tests/unit/archive/zip_maker.h"

namespace {

const uint16_t kUtf8 = zipfmt::kFlagUtf8;

void Put16(Bytes& b, uint16_t v) {
  b.push_back((uint8_t)v);
  b.push_back((uint8_t)(v >> 8));
}

void Put32(Bytes& b, uint32_t v) {
  Put16(b, (uint16_t)v);
  Put16(b, (uint16_t)(v >> 16));
}

// An extended timestamp field (0x5455) with its flags and one time.
Bytes Timestamp(uint8_t flags, uint32_t seconds, int size = 5) {
  Bytes b;
  Put16(b, 0x5455);
  Put16(b, (uint16_t)size);
  b.push_back(flags);
  Put32(b, seconds);
  b.resize(4 + size);
  return b;
}

// An NTFS field (0x000A) with attribute 1: modification, access, creation.
Bytes Ntfs(uint64_t modified, int attributeSize = 24) {
  Bytes b;
  Put16(b, 0x000A);
  Put16(b, (uint16_t)(4 + 4 + attributeSize));
  Put32(b, 0);
  Put16(b, 1);
  Put16(b, (uint16_t)attributeSize);
  for (int k = 0; k < 3; k++) {
    Put32(b, (uint32_t)modified);
    Put32(b, (uint32_t)(modified >> 32));
  }
  b.resize(4 + 4 + 4 + attributeSize);
  return b;
}

Bytes Joined(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const uint64_t kUnixEpoch = 116444736000000000ull;  // 1970 in 100 ns units since 1601
uint64_t FromUnix(uint64_t seconds) { return kUnixEpoch + seconds * 10000000; }

TEST(ArchiveTimes, ExactTimeFromExtraFields) {
  Bytes other = {0x75, 0x78, 3, 0, 1, 4, 0};  // a field we do not read
  struct Case {
    const char* what;
    Bytes extra;
    uint64_t time;
  } cases[] = {
      {"none", {}, 0},
      {"timestamp", Timestamp(1, 1700000000), FromUnix(1700000000)},
      {"timestamp after another field", Joined(other, Timestamp(3, 1700000000)),
       FromUnix(1700000000)},
      {"timestamp past 2038 (unsigned)", Timestamp(1, 0x90000000u), FromUnix(0x90000000u)},
      {"timestamp without its modification bit", Timestamp(6, 1700000000), 0},
      {"timestamp too short", Timestamp(1, 1700000000, 4), 0},
      {"ntfs", Ntfs(FromUnix(1700000000) + 1234567), FromUnix(1700000000) + 1234567},
      {"ntfs before timestamp wins", Joined(Ntfs(FromUnix(5) + 9), Timestamp(1, 7)),
       FromUnix(5) + 9},
      {"ntfs after timestamp wins", Joined(Timestamp(1, 7), Ntfs(FromUnix(5) + 9)),
       FromUnix(5) + 9},
      {"ntfs with zero time leaves the timestamp", Joined(Ntfs(0), Timestamp(1, 7)), FromUnix(7)},
      {"ntfs attribute too short", Ntfs(FromUnix(5), 4), 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReadExactTime(c.extra.data(), (uint32_t)c.extra.size()), c.time) << c.what;

  // Fields that claim more than the block holds are not read past it.
  Bytes cut = Timestamp(1, 1700000000);
  cut[2] = 50;  // size 50 in a block of 9
  EXPECT_EQ(ReadExactTime(cut.data(), (uint32_t)cut.size()), 0u);
  Bytes ntfs = Ntfs(FromUnix(5));
  ntfs[8] = 2;  // an attribute other than 1
  EXPECT_EQ(ReadExactTime(ntfs.data(), (uint32_t)ntfs.size()), 0u);
  Bytes whole = Timestamp(1, 1700000000);
  for (uint32_t length = 0; length < whole.size(); length++)
    EXPECT_EQ(ReadExactTime(whole.data(), length), 0u) << length;
}

// Times set natively from the directory's extra field, else from the DOS
// time (local time).
TEST(ArchiveTimes, RunSetsTheExactTimeWhereTheDirectoryGivesOne) {
  EngineRun run;
  ZipMaker zip;
  zip.Add("plain.txt", "a");
  zip.Add("stamped.txt", "b").CentralExtra = Timestamp(1, 1700000000);
  zip.Add("ntfs.txt", "c").CentralExtra = Ntfs(FromUnix(1600000000) + 5000000);
  // Only the local header's field: the directory's is what counts.
  zip.Add("local.txt", "d").Extra = Timestamp(1, 1500000000);
  run.UseArchive(zip.Build());
  ASSERT_EQ(run.Run(), kRunCompleted);
  EXPECT_EQ(run.MTime("plain.txt"), DosToUnix(0x5A21, 0x6000));
  EXPECT_EQ(run.MTime("stamped.txt"), 1700000000);
  EXPECT_EQ(run.MTime("ntfs.txt"), 1600000000);
  EXPECT_EQ(run.MTime("local.txt"), DosToUnix(0x5A21, 0x6000));
}

TEST(ArchiveNames, FlaggedNamesAreWrittenExactly) {
  const char* names[] = {
      "caf\xC3\xA9.txt",
      "\303\274ber/Gr\303\274\303\237e.txt",  // octal: no hex digit runs on
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E/\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB.txt",
      "smile\xF0\x9F\x98\x80.txt",
      "plain.txt",
  };
  EngineRun run;
  ZipMaker zip;
  for (const char* name : names) zip.Add(name, name).Flags = kUtf8;
  run.UseArchive(zip.Build());
  ASSERT_EQ(run.Run(), kRunCompleted);
  for (const char* name : names) EXPECT_EQ(run.Read(name), ToBytes(name)) << name;
}

// Natively an unflagged name is bytes, as before: code page 437's e-acute
// stays the byte 0x82.
TEST(ArchiveNames, UnflaggedNamesKeepTheirBytesNatively) {
  EngineRun run;
  ZipMaker zip;
  zip.Add("caf\x82.txt", "x");
  run.UseArchive(zip.Build());
  ASSERT_EQ(run.Run(), kRunCompleted);
  EXPECT_EQ(run.Read("caf\x82.txt"), ToBytes("x"));
}

// A name flagged as UTF-8 must be well-formed: another spelling of a dot, a
// slash or a backslash must not pass for text, and neither must anything
// else that is not a character. Nothing is written for it.
TEST(ArchiveNames, MalformedFlaggedNamesAreUnsafe) {
  struct Case {
    const char* name;
    const char* shown;
  } cases[] = {
      {"\xC0\xAE\xC0\xAE/evil.txt", "\\xC0\\xAE\\xC0\\xAE/evil.txt"},  // overlong ".."
      {"a\xC0\xAF..\xC0\xAF"
       "evil.txt",
       "a\\xC0\\xAF..\\xC0\\xAFevil.txt"},  // overlong "/"
      {"a\xE0\x81\x9C"
       "b.txt",
       "a\\xE0\\x81\\x9Cb.txt"},  // overlong "\"
      {"sur\xED\xA0\x80.txt", "sur\\xED\\xA0\\x80.txt"},
      {"big\xF4\x90\x80\x80.txt", "big\\xF4\\x90\\x80\\x80.txt"},
      {"cut\xE6\x97", "cut\\xE6\\x97"},
      {"caf\x82.txt", "caf\\x82.txt"},  // code page 437 under the UTF-8 flag
  };
  // The flag counts in the local header and in the directory alone.
  for (bool centralOnly : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.shown) + (centralOnly ? " (directory only)" : ""));
      EngineRun run;
      ZipMaker zip;
      zip.Add("first.txt", "1").Flags = kUtf8;
      ZipItem& item = zip.Add(c.name, "x");
      if (centralOnly)
        item.CentralFlipFlags = kUtf8;
      else
        item.Flags = kUtf8;
      run.UseArchive(zip.Build());
      EXPECT_EQ(run.Run(), kRunFailed);
      ASSERT_EQ(run.Messages().size(), 1u);
      EXPECT_EQ(run.Messages()[0], Format(run.Text(kMsgUnsafeName).c_str(), c.shown));
      // The directory's names are checked before the first file is written.
      EXPECT_FALSE(run.Exists("first.txt"));
      EXPECT_FALSE(run.Exists("evil.txt"));
      EXPECT_EQ(run.Leftovers(), "");
    }
}

// The target path's limit counts UTF-16 units, as Windows does: a name of
// 60 katakana is 184 bytes but 64 units, so it fits beside a destination of
// 195 characters (260 units, 380 bytes) and not beside one of 196.
TEST(ArchiveNames, TargetPathLengthCountsUtf16Units) {
  std::string name;
  for (int i = 0; i < 60; i++) name += "\xE3\x83\x95";  // U+30D5
  name += ".txt";
  for (uint32_t destination : {195u, 196u}) {
    SCOPED_TRACE(destination);
    EngineRun run;
    ZipMaker zip;
    zip.Add(name, "x").Flags = kUtf8;
    run.UseArchive(zip.Build());
    std::string folder = run.Out() + "/";
    ASSERT_LT(folder.size(), destination);
    folder += std::string(destination - folder.size(), 'p');
    TextCopy(g_Settings.DestinationFolder, folder.c_str(), kPathSize);
    if (destination == 195) {
      EXPECT_EQ(run.Run(), kRunCompleted);
      EXPECT_EQ(run.Read(folder.substr(run.Out().size() + 1) + "/" + name), ToBytes("x"));
    } else {
      EXPECT_EQ(run.Run(), kRunFailed);
      ASSERT_EQ(run.Messages().size(), 1u);
      EXPECT_EQ(run.Messages()[0].find("Path too long: "), 0u) << run.Messages()[0];
    }
  }
}

}  // namespace
