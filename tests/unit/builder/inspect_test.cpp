// qsfx info / verify: the checks judge a file as start-up does, in its order,
// and the listing shows what the archive holds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>

#include "builder/make/sfx_builder.h"
#include "builder/inspect/sfx_inspect.h"
#include "tests/unit/builder/builder_support.h"

using namespace builder_test;

namespace {

// Builds out.exe from the sample archive with the given flags and two header texts; the prompt
// holds a newline, so multi-line text must survive the round trip. The build result is only
// EXPECTed, so a failed build still returns the path and the caller's checks report on it.
std::string BuildSample(const TempDir& dir, uint32_t flags) {
  WriteBytes(dir / "in.zip", MakeZip(SampleZip()));
  BuildOptions o;
  o.Input = dir / "in.zip";
  o.Output = dir / "out.exe";
  o.StubPath = FixtureStub();
  o.Flags = flags;
  o.Texts[kTextFolder] = "C:\\Out";
  o.Texts[kTextPrompt] = "Line one\nline two";
  BuildResult r = BuildSelfExtractor(o);
  EXPECT_TRUE(r.Ok) << r.Message;
  return o.Output;
}

// Returns "name: detail" of the first failing check, or an empty string when none fails. Callers
// test the expected text with find() == 0, so only a prefix must match.
std::string FirstFailure(const std::string& path) {
  Inspection in = InspectSelfExtractor(path);
  const SfxCheck* failure = in.FirstFailure();
  return failure ? failure->Name + ": " + failure->Detail : "";
}

}  // namespace

TEST(Inspect, FreshBuildPassesAndListsItsEntries) {
  REQUIRE_FIXTURE_STUB();
  TempDir dir;
  // The flags value is not decoded here; the test only requires that the configuration block gives
  // it back unchanged.
  Inspection in = InspectSelfExtractor(BuildSample(dir, 0x200));
  EXPECT_EQ(nullptr, in.FirstFailure());
  ASSERT_TRUE(in.HasConfig);
  EXPECT_EQ(0x200u, in.Config.Flags);
  EXPECT_EQ("C:\\Out", in.Texts[kTextFolder]);
  EXPECT_EQ("Line one\nline two", in.Texts[kTextPrompt]);
  ASSERT_EQ(SampleZip().Entries.size(), in.Entries.size());
  // Entry 2 of the sample is deflated (method 8), and Size is its uncompressed length, the length
  // of the data put into the sample.
  EXPECT_EQ("docs/numbers.txt", in.Entries[2].Name);
  EXPECT_EQ(8, in.Entries[2].Method);
  EXPECT_EQ(SampleZip().Entries[2].Data.size(), in.Entries[2].Size);
  // Checks may end in any state but failed, so a check that does not apply to this file does not
  // break the test.
  for (const SfxCheck& c : in.Checks)
    EXPECT_NE(kCheckFailed, c.State) << c.Name << ": " << c.Detail;
}

// Each damage is caught by the check that start-up (or a run) would fail on.
TEST(Inspect, DamageIsReportedByTheCheckThatCatchesIt) {
  // Each case damages a fresh build in memory, writes it back and names the check expected to fail
  // first; an empty Failure means the file must still pass every check.
  REQUIRE_FIXTURE_STUB();
  struct Case {
    const char* Name;
    uint32_t Flags;
    std::function<void(Built*)> Damage;
    const char* Failure;  // "" = still passes
  };
  const Case cases[] = {
      {"a header text byte", 0, [](Built* b) { b->File[b->HeaderOffset()] ^= 1; },
       "stub CRC: mismatch"},
      {"a stub code byte", 0, [](Built* b) { b->File[0x400] ^= 1; }, "stub CRC: mismatch"},
      {"the PE checksum (whole-image CRC)", 0, [](Built* b) { b->File[b->Pe + 88] ^= 1; },
       "stub CRC"},
      {"the PE checksum (CRC after headers)", 0x800, [](Built* b) { b->File[b->Pe + 88] ^= 1; },
       ""},
      {"the section table (CRC after headers)", 0x800,
       [](Built* b) { b->File[b->SectionHeader(0) + 36] ^= 1; }, "stub CRC"},
      {"StubCrc 0 hides damage", 0,
       [](Built* b) {
         // StubCrc, the word at Config + 8, set to 0 turns the stub CRC check off, so the flipped
         // code byte at 0x400 goes unnoticed.
         Put32(&b->File, b->Config + 8, 0);
         b->File[0x400] ^= 1;
       },
       ""},
      {"the end record (outside the CRC range)", 0,
       [](Built* b) { b->File[b->EocdOffset()] = 'X'; }, "end record"},
      {"the end record, spanned", 0,
       [](Built* b) {
         // StubCrc is zeroed first because the flags word at Config + 28 lies inside the CRC
         // range. With bit 0x1000 (spanned) set, the damaged end record is caught by the ZIP
         // offsets check instead of the end-record check.
         Put32(&b->File, b->Config + 8, 0);
         Put32(&b->File, b->Config + 28, b->Flags() | 0x1000);
         b->File[b->EocdOffset() + 1] = 'X';
       },
       "ZIP offsets"},
      {"entry point check", 0,
       [](Built* b) {
         // With StubCrc off, the patched word at Config + 54 reaches the entry point check rather
         // than failing the CRC first.
         Put32(&b->File, b->Config + 8, 0);
         Put32(&b->File, b->Config + 54, 0x1234);
       },
       "entry point"},
      {"complete marker", 0,
       [](Built* b) {
         // Clearing the 16-bit word at Config + 42 leaves the file without its complete marker,
         // which that check alone reports.
         Put32(&b->File, b->Config + 8, 0);
         Put16(&b->File, b->Config + 42, 0);
       },
       "complete marker"},
      {"a local header inside the archive", 0,
       [](Built* b) {
         Put32(&b->File, b->Config + 8, 0);
         // A local header has 30 fixed bytes and "docs/" is 5 bytes, so with no extra field and no
         // data the second local header starts right after it.
         uint32_t second = b->ArchiveStart() + 30 + 5;  // after the "docs/" folder entry
         // Byte 2 is the third byte of the local-header signature, so the walk over the archive
         // stops at this header.
         b->File[second + 2] = 'X';
       },
       "walk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    // Each case gets its own folder and build, so damage from one case never reaches another.
    std::string path = BuildSample(dir, c.Flags);
    Built b = LoadBuilt(path);
    c.Damage(&b);
    WriteBytes(path, b.File);
    std::string failure = FirstFailure(path);
    if (*c.Failure == 0) {
      EXPECT_EQ("", failure);
    } else {
      // find() == 0 requires the failure text to begin with the expected check name (and detail),
      // not just to contain it.
      EXPECT_EQ(0u, failure.find(c.Failure)) << failure;
    }
  }
}

// Needs no fixture stub: a plain ZIP has no configuration block, and a missing file fails before
// any check can run.
TEST(Inspect, NotASelfExtractor) {
  TempDir dir;
  WriteBytes(dir / "plain.zip", MakeZip(SampleZip()));
  EXPECT_EQ(0u, FirstFailure(dir / "plain.zip").find("configuration block: no StubConfig"));
  EXPECT_NE(std::string::npos, FirstFailure(dir / "missing.exe").find("cannot open"));
}

TEST(Inspect, FlagNames) {
  // Known bits are named in a fixed order and joined with ", ", and bits without a name come last
  // as "other" with eight hex digits; 0 reads "none".
  EXPECT_EQ("none", DescribeFlags(0));
  EXPECT_EQ("overwrite, auto, crc-after-headers, other 0x00000020", DescribeFlags(0xA22));
  EXPECT_EQ("spanned, first-volume-exe, prompt-question, prompt-ok-cancel",
            DescribeFlags(0x189000));
  EXPECT_EQ("run, temp", DescribeFlags(0x2400));
}

// Installer mode: the command is read as start-up reads it, and a file whose
// flags and texts disagree fails the header-texts check.
TEST(Inspect, RunCommand) {
  // Builds in installer mode: the command text is stored beside the header texts and read back by
  // the inspection as start-up would read it.
  REQUIRE_FIXTURE_STUB();
  TempDir dir;
  WriteBytes(dir / "in.zip", MakeZip(SampleZip()));
  BuildOptions o;
  o.Input = dir / "in.zip";
  o.Output = dir / "out.exe";
  o.StubPath = FixtureStub();
  o.RunGiven = true;
  o.RunCommand = "docs/readme.txt /x";
  o.RunInTemp = true;
  ASSERT_TRUE(BuildSelfExtractor(o).Ok);
  Inspection in = InspectSelfExtractor(o.Output);
  EXPECT_EQ(nullptr, in.FirstFailure());
  EXPECT_TRUE(in.HasRunCommand);
  EXPECT_EQ("docs/readme.txt /x", in.RunCommand);

  // The header-texts check alone (patching the flags also breaks the stub CRC).
  auto headerTextsFail = [&](const std::string& from, uint32_t flags) {
    Bytes bytes = ReadBytes(from);
    Put32(&bytes, LoadBuilt(from).Config + 28, flags);
    WriteBytes(dir / "patched.exe", bytes);
    for (const SfxCheck& c : InspectSelfExtractor(dir / "patched.exe").Checks)
      if (c.Name == "header texts") return c.State == kCheckFailed;
    return false;
  };
  // Six texts where five belong; five where a command should follow; the
  // temporary-folder flag alone.
  EXPECT_TRUE(headerTextsFail(o.Output, 0));
  std::string plain = BuildSample(dir, 0);
  EXPECT_TRUE(headerTextsFail(plain, 0x400));
  EXPECT_TRUE(headerTextsFail(plain, 0x2000));
  // The unpatched flags on a plain build pass, so the patching itself is not what fails the check.
  EXPECT_FALSE(headerTextsFail(plain, 0));
}

// A self-extractor grown to 2 GiB (sparse: nothing is written but its
// first bytes) fails on its size, which a run cannot seek through.
TEST(Inspect, TwoGiBAndMoreFailOnTheFileSize) {
  REQUIRE_FIXTURE_STUB();
  TempDir dir;
  std::string path = BuildSample(dir, 0);
  // truncate grows the file sparsely to 2^31 = 2147483648 bytes, one past the largest size
  // allowed.
  ASSERT_EQ(0, truncate(path.c_str(), (off_t)(1ull << 31)));
  Inspection in = InspectSelfExtractor(path);
  const SfxCheck* failure = in.FirstFailure();
  ASSERT_NE(nullptr, failure);
  EXPECT_EQ("file size", failure->Name);
  EXPECT_EQ(
      "the file is 2147483648 bytes; a self-extractor must stay below 2 GiB (at most "
      "2147483647 bytes): the stub seeks with signed 32-bit offsets",
      failure->Detail);
}
