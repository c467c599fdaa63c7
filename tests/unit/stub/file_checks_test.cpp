// The start-up checks of the self-extractor file: stub CRC, header texts,
// end record and entry point, against small files built by the test.
#include <gtest/gtest.h>

#include "core/messages.h"
#include "stub/startup.h"
#include "tests/support/fault_platform.h"
#include "tests/unit/stub/stub_fixture.h"

using stubtest::CatchAbort;
using stubtest::FakeSfx;

namespace {

// A fault plan with FailAllocationAt set to 1. Installed through InstallFaultPlatform, it makes
// the code under test meet a failing allocation. The tests expect that to end in kRunFailed, or in
// false from CheckEntryPoint.
FaultPlan FailingAllocation() {
  FaultPlan plan;
  plan.FailAllocationAt = 1;
  return plan;
}

// A fault plan with ShortReadAt set to 1. The code under test then gets fewer bytes than it asked
// for, which the CRC and header-text checks must treat as a corrupt header.
FaultPlan ShortFirstRead() {
  FaultPlan plan;
  plan.ShortReadAt = 1;
  return plan;
}

// These are the five header texts in the order the tests read them back: destination folder,
// owner, start-up prompt, caption and info text. Shared as the default of Make.
const std::vector<std::string> kTexts = {"C:\\Out", "owner", "Proceed?", "My caption",
                                         "-win32 -le"};

// Each test starts with the fault platform installed. TearDown closes the fake file and resets
// g_Settings, so texts read by one test cannot satisfy the checks of the next.
class StubFileChecks : public ::testing::Test {
 protected:
  void SetUp() override { InstallFaultPlatform(); }
  void TearDown() override {
    sfx_.Close();
    g_Settings = ExtractorSettings();
  }
  // Builds, seals (when asked) and installs the file; then applies `damage`
  // to the file only.
  void Make(uint32_t flags, bool seal = true, const std::vector<std::string>& texts = kTexts) {
    // Seal is asked for only by the CRC tests. The header-text tests read no CRC, so an unsealed
    // file is enough for them.
    sfx_.Build(texts, flags);
    if (seal) sfx_.Seal();
  }
  // The tests change sfx_.Bytes before this call, so the damaged bytes are the ones in the file
  // the code under test opens.
  void Install() { sfx_.Install(dir_.Path()); }
  // Returns -1 when CheckStubCrc came back without aborting; otherwise it returns the abort code,
  // which is kRunFailed for every refusal here.
  int CrcCheck() {
    return CatchAbort([&] {
      CheckStubCrc(sfx_.Config.ArchiveStart, sfx_.Config.StubCrc, sfx_.Config.Signature);
    });
  }
  // Only the last message is compared, so earlier boxes do not matter. An empty record gives
  // false.
  bool HeaderCorruptShown() const {
    return !g_FaultRecord.Messages.empty() && g_FaultRecord.Messages.back() == kHeaderCorruptText;
  }

  stubtest::ScratchDir dir_;
  FakeSfx sfx_;
};

// Both with and without kFlagCrcAfterHeaders, a freshly sealed file must pass silently.
TEST_F(StubFileChecks, StubCrcAcceptsTheSealedFileWithAndWithoutHeaderSkip) {
  for (uint32_t flags : {0u, (uint32_t)kFlagCrcAfterHeaders}) {
    Make(flags);
    Install();
    EXPECT_EQ(CrcCheck(), -1) << "flags " << flags;
    EXPECT_TRUE(g_FaultRecord.Messages.empty());
    // Each flag value builds and installs its own file, so the previous one is closed first.
    sfx_.Close();
  }
}

// Each case flips one bit (xor 0x01) at one place. The table pins down the covered range. Without
// kFlagCrcAfterHeaders it starts at the DOS header. With it, the DOS header and the PE checksum
// fall outside, while the section table and header text stay in. Archive bytes are never covered.
TEST_F(StubFileChecks, StubCrcRefusesAnyChangedByteInTheCoveredRange) {
  struct Case {
    const char* what;
    uint32_t flags;
    uint32_t offset;  // file offset, or one of the two places below
    bool refused;
  };
  // These two sentinels stand for places known only after Make, because ArchiveStart depends on
  // the built texts. The "header text" case writes ~0u directly, which is the same value.
  const uint32_t kInHeaderText = ~0u, kInArchive = ~1u;
  // This is the PE CheckSum field: 24 bytes of PE signature and file header, then 64 bytes into
  // the optional header. The "section table" case uses kLfanew + 248, which is 24 plus the
  // 224-byte PE32 optional header.
  const uint32_t kPeChecksum = stubtest::kLfanew + 24 + 64;
  const Case cases[] = {
      {"stub body", 0, 0x300, true},
      {"header text", 0, ~0u, true},
      {"DOS header", 0, 0x10, true},
      {"PE header checksum without 0x800", 0, kPeChecksum, true},
      {"PE header checksum with 0x800", kFlagCrcAfterHeaders, kPeChecksum, false},
      {"DOS header with 0x800", kFlagCrcAfterHeaders, 0x10, false},
      {"section table with 0x800", kFlagCrcAfterHeaders, stubtest::kLfanew + 248, true},
      {"header text with 0x800", kFlagCrcAfterHeaders, kInHeaderText, true},
      {"archive data (outside the range)", 0, kInArchive, false},
  };
  for (const Case& c : cases) {
    Make(c.flags);
    // The header text is hit 3 bytes into its block, and the archive 2 bytes past ArchiveStart.
    // Any other value is a plain file offset.
    uint32_t at = c.offset == kInHeaderText ? stubtest::kHeaderAt + 3
                  : c.offset == kInArchive  ? sfx_.Config.ArchiveStart + 2
                                            : c.offset;
    sfx_.Bytes[at] ^= 0x01;
    Install();
    // Cleared after Install, so HeaderCorruptShown sees only what the check itself reported.
    g_FaultRecord = FaultRecord();
    int code = CrcCheck();
    EXPECT_EQ(code, c.refused ? kRunFailed : -1) << c.what;
    EXPECT_EQ(HeaderCorruptShown(), c.refused) << c.what;
    sfx_.Close();
  }
}

TEST_F(StubFileChecks, StubCrcRefusesMalformedFilesWithoutOverrun) {
  // Signature missing from the file.
  Make(0);
  // Overwrites a byte near the start of the config, so the file no longer matches the Signature
  // passed to CheckStubCrc.
  sfx_.Bytes[stubtest::kConfigAt + 1] = 'X';
  Install();
  EXPECT_EQ(CrcCheck(), kRunFailed);
  sfx_.Close();
  // ArchiveStart 0.
  Make(0);
  Install();
  // The bad ArchiveStart is passed as an argument, so the file and its config stay intact.
  EXPECT_EQ(CatchAbort([&] { CheckStubCrc(0, sfx_.Config.StubCrc, sfx_.Config.Signature); }),
            kRunFailed);
  sfx_.Close();
  // e_lfanew past the image (0x800: the range would start beyond its end).
  Make(kFlagCrcAfterHeaders);
  // 0x3C holds e_lfanew in the DOS header. With 0x800 set, the covered range would begin about 2
  // GiB in.
  WriteLe32(&sfx_.Bytes[0x3C], 0x7FFFFFF0u);
  Install();
  EXPECT_EQ(CrcCheck(), kRunFailed);
  sfx_.Close();
  // ArchiveStart beyond the end of the file: short read.
  Make(0);
  Install();
  // 1u << 20 is 1 MiB, far beyond these small files, so reading up to it comes up short.
  EXPECT_EQ(CatchAbort([&] { CheckStubCrc(1u << 20, sfx_.Config.StubCrc, sfx_.Config.Signature); }),
            kRunFailed);
  EXPECT_TRUE(HeaderCorruptShown());
}

// Allocation failure and short read are tried one after the other on the same installed file. Both
// must end in kRunFailed with the header-corrupt box.
TEST_F(StubFileChecks, StubCrcFailuresOfTheSystem) {
  Make(0);
  Install();
  InstallFaultPlatform(FailingAllocation());
  EXPECT_EQ(CrcCheck(), kRunFailed);
  EXPECT_TRUE(HeaderCorruptShown());
  InstallFaultPlatform(ShortFirstRead());
  EXPECT_EQ(CrcCheck(), kRunFailed);
  EXPECT_TRUE(HeaderCorruptShown());
  // Every block taken is given back, also on the way out.
  EXPECT_EQ(g_FaultRecord.Allocations, g_FaultRecord.Releases);
}

// kFlagCaption is set so the caption is taken. StartupPrompt is a pointer, so it is checked for
// null before its text.
TEST_F(StubFileChecks, HeaderTextsGoToTheirBuffers) {
  Make(kFlagCaption, false);
  Install();
  ASSERT_EQ(CatchAbort([] { ReadHeaderTexts(); }), -1);
  EXPECT_STREQ(g_Settings.DestinationFolder, "C:\\Out");
  EXPECT_STREQ(g_Settings.OwnerText, "owner");
  ASSERT_NE(g_Settings.StartupPrompt, nullptr);
  EXPECT_STREQ(g_Settings.StartupPrompt, "Proceed?");
  EXPECT_STREQ(g_Settings.CaptionText, "My caption");
  EXPECT_STREQ(g_Settings.InfoText, "-win32 -le");
}

// An empty caption field shows the caption was not taken. The info text still arrives, so reading
// went on past it.
TEST_F(StubFileChecks, HeaderTextsOptionalParts) {
  // Caption ignored without 0x10; an empty prompt gives no prompt.
  Make(0, false, {"", "", "", "ignored caption", "info"});
  Install();
  ASSERT_EQ(CatchAbort([] { ReadHeaderTexts(); }), -1);
  EXPECT_STREQ(g_Settings.DestinationFolder, "");
  EXPECT_EQ(g_Settings.StartupPrompt, nullptr);
  EXPECT_STREQ(g_Settings.CaptionText, "");
  EXPECT_STREQ(g_Settings.InfoText, "info");
  sfx_.Close();
  // HeaderOffset 0: nothing is read at all.
  Make(kFlagCaption, false, {});
  Install();
  g_FaultRecord = FaultRecord();
  ASSERT_EQ(CatchAbort([] { ReadHeaderTexts(); }), -1);
  EXPECT_TRUE(g_FaultRecord.ReadSizes.empty());
  EXPECT_EQ(g_Settings.StartupPrompt, nullptr);
  EXPECT_STREQ(g_Settings.InfoText, "");
}

// Every case must end in kRunFailed with the header-corrupt box. The "block over 1256 bytes" case
// keeps each text within its own limit: 260+103+513+0+400 = 1276 characters plus 5 terminators is
// 1281 bytes, so only the total is over.
TEST_F(StubFileChecks, MalformedHeaderBlocksAreRefused) {
  struct Case {
    const char* what;
    std::vector<std::string> texts;
    int64_t headerDelta;   // added to HeaderOffset in the config
    int64_t archiveDelta;  // added to ArchiveStart in the config
  };
  const std::string longPath(261, 'p');
  const std::string longCaption(65, 'c');
  const std::string bigInfo(400, 'i');
  const Case cases[] = {
      {"folder over 260", {longPath, "", "", "", ""}, 0, 0},
      {"caption over 64", {"", "", "", longCaption, ""}, 0, 0},
      {"block over 1256 bytes",
       {std::string(260, 'f'), std::string(103, 'o'), std::string(513, 'p'), "", bigInfo},
       0,
       0},
      {"last terminator outside the block", {"a", "b", "c", "d", "e"}, 0, -1},
      {"only four texts", {"a", "b", "c", "d"}, 0, 0},
      {"HeaderOffset after ArchiveStart", {"a", "b", "c", "d", "e"}, 100, 0},
      {"block beyond the end of the file", {"a", "b", "c", "d", "e"}, 0x100000, 0x100000},
  };
  for (const Case& c : cases) {
    Make(kFlagCaption, false, c.texts);
    // The deltas are added as int64_t and cast back to uint32_t. An archiveDelta of -1 ends the
    // block one byte before the last terminator.
    sfx_.Config.HeaderOffset = (uint32_t)(sfx_.Config.HeaderOffset + c.headerDelta);
    sfx_.Config.ArchiveStart = (uint32_t)(sfx_.Config.ArchiveStart + c.archiveDelta);
    Install();
    g_FaultRecord = FaultRecord();
    EXPECT_EQ(CatchAbort([] { ReadHeaderTexts(); }), kRunFailed) << c.what;
    EXPECT_TRUE(HeaderCorruptShown()) << c.what;
    sfx_.Close();
  }
  // Texts exactly at their limits are fine.
  Make(kFlagCaption, false,
       {std::string(260, 'f'), std::string(103, 'o'), std::string(513, 'p'), std::string(64, 'c'),
        std::string(200, 'i')});
  Install();
  EXPECT_EQ(CatchAbort([] { ReadHeaderTexts(); }), -1);
  // The at-limit set takes 260+103+513+64+200 = 1140 characters plus 5 terminators, 1145 bytes,
  // under 1256. The stored lengths show nothing was cut.
  EXPECT_EQ(TextLength(g_Settings.DestinationFolder), 260u);
  EXPECT_EQ(TextLength(g_Settings.StartupPrompt), 513u);
  EXPECT_EQ(TextLength(g_Settings.CaptionText), 64u);
}

TEST_F(StubFileChecks, FlaggedTextsMustBeUtf8) {
  const uint32_t kUtf8 = kFlagUtf8Texts | kFlagCaption;
  // A text built only of well-formed multi-byte UTF-8 sequences after the ASCII start.
  const std::string good = "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC";
  // Well-formed UTF-8 is taken byte for byte, with and without the flag (natively the
  // system's code page is bytes as they are).
  for (uint32_t flags : {kUtf8, (uint32_t)kFlagCaption}) {
    Make(flags, false, {"C:\\" + good, "", good, good, good});
    Install();
    ASSERT_EQ(CatchAbort([] { ReadHeaderTexts(); }), -1) << flags;
    EXPECT_EQ("C:\\" + good, g_Settings.DestinationFolder);
    EXPECT_EQ(good, g_Settings.StartupPrompt);
    EXPECT_EQ(good, g_Settings.CaptionText);
    EXPECT_EQ(good, g_Settings.InfoText);
    sfx_.Close();
  }
  // Under the flag any malformed text is header corrupt, the never-shown owner
  // text and the command included; without it the same bytes are ANSI text.
  const std::string bad = "Caf\xE9";
  struct Case {
    const char* what;
    std::vector<std::string> texts;
    uint32_t extraFlags;
  };
  const Case cases[] = {
      {"folder", {bad, "", "", "", ""}, 0},
      {"owner", {"", bad, "", "", ""}, 0},
      {"prompt", {"", "", bad, "", ""}, 0},
      {"caption", {"", "", "", bad, ""}, 0},
      {"info", {"", "", "", "", bad}, 0},
      {"overlong slash", {"", "", "", "", "\xC0\xAF"}, 0},
      {"surrogate", {"", "", "", "", "\xED\xA0\x80"}, 0},
      {"command", {"", "", "", "", "", "setup.exe " + bad}, kFlagRunProgram},
  };
  for (const Case& c : cases) {
    for (bool flagged : {true, false}) {
      // Each case runs with and without kFlagUtf8Texts. kFlagCaption is always on so the caption
      // is read, and the command case adds kFlagRunProgram so a sixth text is read at all.
      Make((flagged ? kUtf8 : (uint32_t)kFlagCaption) | c.extraFlags, false, c.texts);
      Install();
      g_FaultRecord = FaultRecord();
      EXPECT_EQ(CatchAbort([] { ReadHeaderTexts(); }), flagged ? kRunFailed : -1) << c.what;
      EXPECT_EQ(flagged, HeaderCorruptShown()) << c.what;
      sfx_.Close();
    }
  }
}

TEST_F(StubFileChecks, RunCommandIsASixthTextUnderTheSameRules) {
  const uint32_t kRun = kFlagRunProgram, kTemp = kFlagRunInTemp;
  // Read with the flag, and only then.
  Make(kRun | kTemp, false, {"", "", "", "", "", "setup.exe /quiet"});
  Install();
  ASSERT_EQ(CatchAbort([] { ReadHeaderTexts(); }), -1);
  EXPECT_STREQ(g_Settings.RunCommand, "setup.exe /quiet");
  sfx_.Close();
  // Reset here because TearDown runs only at the end. Otherwise RunCommand from the first file
  // would still be set when the second expects "".
  g_Settings = ExtractorSettings();
  Make(0, false, {"", "", "", "", "", "setup.exe"});
  Install();
  ASSERT_EQ(CatchAbort([] { ReadHeaderTexts(); }), -1);
  EXPECT_STREQ(g_Settings.RunCommand, "");
  sfx_.Close();

  struct Case {
    const char* what;
    uint32_t flags;
    std::vector<std::string> texts;
    int64_t archiveDelta;
  };
  // Each case must end as header corrupt: a missing or empty command, one over 260, a relative
  // path that climbs out with "..", or one naming a drive. Also kFlagRunInTemp without
  // kFlagRunProgram, and the command flag with no header block.
  const Case cases[] = {
      {"no command after the five texts", kRun, {"a", "b", "c", "d", "e"}, 0},
      {"command's terminator outside the block", kRun, {"", "", "", "", "", "setup.exe"}, -1},
      {"command over 260", kRun, {"", "", "", "", "", "x.exe " + std::string(255, 'a')}, 0},
      {"empty command", kRun, {"", "", "", "", "", ""}, 0},
      {"command leaving the folder", kRun, {"", "", "", "", "", "..\\setup.exe"}, 0},
      {"command with a drive", kRun, {"", "", "", "", "", "C:\\setup.exe"}, 0},
      {"temporary folder without a command", kTemp, {"", "", "", "", ""}, 0},
      {"command flag without header texts", kRun, {}, 0},
  };
  for (const Case& c : cases) {
    Make(c.flags, false, c.texts);
    // An archiveDelta of -1 cuts the block so that the command's terminator lies outside it.
    sfx_.Config.ArchiveStart = (uint32_t)(sfx_.Config.ArchiveStart + c.archiveDelta);
    Install();
    g_FaultRecord = FaultRecord();
    EXPECT_EQ(CatchAbort([] { ReadHeaderTexts(); }), kRunFailed) << c.what;
    EXPECT_TRUE(HeaderCorruptShown()) << c.what;
    sfx_.Close();
  }
  // A command of exactly 260 characters is fine.
  std::string longest = "x.exe " + std::string(254, 'a');
  Make(kRun, false, {"", "", "", "", "", longest});
  Install();
  ASSERT_EQ(CatchAbort([] { ReadHeaderTexts(); }), -1);
  EXPECT_EQ(TextLength(g_Settings.RunCommand), 260u);
}

TEST_F(StubFileChecks, HeaderTextsShortRead) {
  Make(0, false);
  Install();
  InstallFaultPlatform(ShortFirstRead());
  // A short first read while loading the block must be reported like a malformed block.
  EXPECT_EQ(CatchAbort([] { ReadHeaderTexts(); }), kRunFailed);
  EXPECT_TRUE(HeaderCorruptShown());
}

TEST_F(StubFileChecks, EndRecordCheck) {
  // The damaged-file message comes from the table; without it loaded the
  // text is empty, so only the outcome and the stop icon are checked here.
  struct Case {
    const char* what;
    int64_t eocdDelta;
    bool accepted;
  };
  const Case cases[] = {{"at the end record", 0, true},
                        {"one byte off", 1, false},
                        {"inside the archive", -10, false},
                        {"beyond the end of the file", 0x10000, false},
                        {"beyond 2 GiB", 0x90000000ll, false}};
  for (const Case& c : cases) {
    Make(0, false);
    // The int64_t delta is cast back to uint32_t. 0x90000000 moves a small EocdOffset past
    // 0x80000000, that is beyond 2 GiB.
    sfx_.Config.EocdOffset = (uint32_t)(sfx_.Config.EocdOffset + c.eocdDelta);
    Install();
    g_FaultRecord = FaultRecord();
    EXPECT_EQ(CatchAbort([] { CheckEndRecord(); }), c.accepted ? -1 : kRunFailed) << c.what;
    // A refusal shows exactly one box, and an accepted file shows none.
    EXPECT_EQ(g_FaultRecord.Messages.size(), c.accepted ? 0u : 1u) << c.what;
    if (!c.accepted) {
      EXPECT_EQ(g_FaultRecord.Styles[0], kBoxOk | kBoxIconStop) << c.what;
    }
    sfx_.Close();
  }
}

TEST_F(StubFileChecks, EntryPointCheck) {
  Make(0, false);
  Install();
  EXPECT_TRUE(CheckEntryPoint());
  // The config is changed after Install, and CheckEntryPoint then returns false, so the value it
  // compares against is taken from sfx_.Config when it runs.
  sfx_.Config.EntryPointCheck = stubtest::kEntryPoint + 1;
  EXPECT_FALSE(CheckEntryPoint());
  sfx_.Close();

  // e_lfanew pointing past the file, a file shorter than the DOS header, a
  // missing file, and no memory for the buffer: all false, no abort.
  Make(0, false);
  // 0x3C is e_lfanew. 0x10000 points far past the end of these files.
  WriteLe32(&sfx_.Bytes[0x3C], 0x10000);
  Install();
  EXPECT_FALSE(CheckEntryPoint());
  sfx_.Close();
  Make(0, false);
  // 40 bytes is shorter than the 64-byte DOS header, so e_lfanew itself cannot be read.
  sfx_.Bytes.resize(40);
  Install();
  EXPECT_FALSE(CheckEntryPoint());
  // CheckEntryPoint opens the file named by g_Settings.SelfPath, which now names a file that was
  // never created.
  TextCopy(g_Settings.SelfPath, (dir_.Path() + "/missing.exe").c_str(), kPathSize);
  EXPECT_FALSE(CheckEntryPoint());
  sfx_.Close();
  Make(0, false);
  Install();
  InstallFaultPlatform(FailingAllocation());
  EXPECT_FALSE(CheckEntryPoint());
  // CheckEntryPoint reports its failures only through its result: no message box, and no abort.
  EXPECT_TRUE(g_FaultRecord.Messages.empty());
}

}  // namespace
