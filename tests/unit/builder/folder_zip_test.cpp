// A folder as input: zipped by the builder in sorted order with folder
// entries, deflated or stored, dated from the files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "builder/make/folder_zip.h"
#include "builder/make/sfx_builder.h"
#include "tests/unit/builder/builder_support.h"

using namespace builder_test;

namespace {

// Converts a local calendar date to time_t through mktime. Month and year are shifted to struct
// tm's 0-based month and years since 1900. tm_isdst = -1 lets mktime decide daylight saving, so
// the result is that wall-clock time in either season.
time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return mktime(&t);
}

// Sets both the access and the modification time. A failing utimes fails the test, but the ASSERT
// returns only from this helper, so the caller carries on.
void SetTime(const std::string& path, time_t when) {
  struct timeval times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(0, utimes(path.c_str(), times));
}

}  // namespace

// The DOS packing is date = (year - 1980) << 9 | month << 5 | day and time = hour << 11 | minute
// << 5 | second / 2. For 13:45:31 on 2024-02-29 that gives year 44 and 15 two-second units, with
// the odd second dropped. A time before 1980 is clamped to 1980-01-01 00:00:00.
TEST(FolderZip, DosDatesFromLocalTimeWithClamping) {
  struct Case {
    time_t When;
    uint32_t Expected;  // date << 16 | time
  };
  const Case cases[] = {
      {LocalTime(2024, 2, 29, 13, 45, 31),
       ((44u << 9 | 2 << 5 | 29) << 16) | (13u << 11 | 45 << 5 | 15)},
      {LocalTime(1980, 1, 1, 0, 0, 0), (0u << 9 | 1 << 5 | 1) << 16},
      {LocalTime(1975, 6, 1, 12, 0, 0), (0u << 9 | 1 << 5 | 1) << 16},
  };
  // Streaming the time_t names the case that failed.
  for (const Case& c : cases) EXPECT_EQ(c.Expected, DosDateTime(c.When)) << c.When;
}

TEST(FolderZip, SortedEntriesFolderEntriesAndTheSmallerEncoding) {
  REQUIRE_FIXTURE_STUB();
  TempDir dir;
  std::string tree = dir / "tree";
  fs::create_directories(tree + "/b/empty");
  fs::create_directories(tree + "/a");
  std::string text(20000, 'z');
  Bytes noise(4096);
  uint32_t x = 12345;
  // A fixed-seed linear congruential sequence keeps bits 16 to 23 of each state. This gives the
  // same 4096 bytes on every run, bytes that deflate cannot shrink, so the entry must come out
  // stored.
  for (uint8_t& n : noise) n = (uint8_t)((x = x * 1103515245 + 12345) >> 16);
  WriteBytes(tree + "/b/text.txt", Bytes(text.begin(), text.end()));
  WriteBytes(tree + "/a/noise.bin", noise);
  // '-' sorts before '/', so this empty file comes ahead of the "a/" folder in the byte-wise order
  // checked below.
  WriteBytes(tree + "/a-empty.txt", Bytes());
  time_t when = LocalTime(2021, 7, 4, 10, 20, 30);
  SetTime(tree + "/b/text.txt", when);
  // The builder does not follow the link: it is left out of the archive and reported as the single
  // warning checked below.
  ASSERT_EQ(0, symlink("b/text.txt", (tree + "/link").c_str()));

  BuildOptions o;
  o.Input = tree;
  o.Output = dir / "out.exe";
  o.StubPath = FixtureStub();
  BuildResult r = BuildSelfExtractor(o);
  ASSERT_TRUE(r.Ok) << r.Message;
  ASSERT_EQ(1u, r.Warnings.size());
  EXPECT_NE(std::string::npos, r.Warnings[0].find("link"));

  Built b = LoadBuilt(o.Output);
  // Entries come in central-directory order, which is the order the names are compared in.
  std::vector<ReadEntry> entries = ReadThroughCentralDirectory(b.File, b.EocdOffset());
  std::vector<std::string> names;
  for (const ReadEntry& e : entries) names.push_back(e.Name);
  EXPECT_EQ((std::vector<std::string>{"a-empty.txt", "a/", "a/noise.bin", "b/", "b/empty/",
                                      "b/text.txt"}),
            names);
  ASSERT_EQ(6u, entries.size());
  EXPECT_EQ(std::string(noise.begin(), noise.end()), entries[2].Data);
  EXPECT_EQ(text, entries[5].Data);
  // Methods: incompressible noise stored, text deflated, empty file stored.
  EXPECT_EQ(0, Le16(b.File, entries[0].LocalOffset + 8));
  // Offset 8 of a local header is the method field: 0 stored, 8 deflated.
  EXPECT_EQ(0, Le16(b.File, entries[2].LocalOffset + 8));
  EXPECT_EQ(8, Le16(b.File, entries[5].LocalOffset + 8));
  // The 32-bit field at local-header offset 10 holds the DOS time in its low half and the date in
  // its high half, the same layout DosDateTime returns. Only text.txt had its time set.
  EXPECT_EQ(DosDateTime(when), Le32(b.File, entries[5].LocalOffset + 10));
  // Folder entries, the empty file and the skipped link add nothing, so the total is the byte
  // count of the two non-empty files.
  EXPECT_EQ(text.size() + noise.size(), b.TotalSize());
  // Only the output itself is left in the output folder.
  EXPECT_EQ((std::vector<std::string>{"out.exe", "tree"}), [&] {
    // Names are sorted before comparing, so the order in which the folder lists them does not
    // matter.
    auto n = dir.Names();
    std::sort(n.begin(), n.end());
    return n;
  }());
}

TEST(FolderZip, OutputInsideTheFolderIsLeftOut) {
  REQUIRE_FIXTURE_STUB();
  TempDir dir;
  WriteBytes(dir / "one.txt", Bytes(100, '1'));
  BuildOptions o;
  o.Input = dir.Path();
  o.Output = dir / "setup.exe";
  o.StubPath = FixtureStub();
  ASSERT_TRUE(BuildSelfExtractor(o).Ok);
  Bytes first = ReadBytes(o.Output);
  BuildResult again = BuildSelfExtractor(o);  // the old setup.exe is in the folder now
  ASSERT_TRUE(again.Ok) << again.Message;
  EXPECT_EQ(1u, again.EntryCount);
  // Equal bytes also show that two builds from the same input give the same file.
  EXPECT_TRUE(first == ReadBytes(o.Output));
}
