// Start-up as a whole: PrepareStub on small files, then the checks of steps
// 12 to 16 in their order, the start-up prompt's form and the automatic
// switches with their exit statuses.
#include <fcntl.h>
#include <gtest/gtest.h>

#include "archive/zip_signatures.h"
#include "archive/current_entry.h"
#include "core/messages.h"
#include "stub/startup.h"
#include "tests/support/fault_platform.h"
#include "tests/unit/stub/stub_fixture.h"

using stubtest::CatchAbort;
using stubtest::FakeSfx;

namespace {

// These are packed host version values for CheckWindowsVersion. The Table test states which of
// them may run and which get the new shell.
const uint32_t kWin95 = 0xC3B60004u;
const uint32_t kWin98 = 0xC0000A04u;
const uint32_t kWin32s = 0x80000A03u;  // Windows 3.1 with the 32-bit extension
const uint32_t kNT351 = 0x04213303u;   // major 3, minor 51
const uint32_t kNT4 = 0x05650004u;
const uint32_t kXP = 0x0A280105u;

// TearDown frees the work state and message table from PrepareStub and resets g_Settings and
// g_Entry. Tests that prepare several files in a loop free the first two themselves between
// rounds.
class StubStartup : public ::testing::Test {
 protected:
  void SetUp() override { InstallFaultPlatform(); }
  void TearDown() override {
    ReleaseWorkState();
    FreeMessageTable();
    sfx_.Close();
    g_Settings = ExtractorSettings();
    g_Entry = CurrentEntry();
  }
  // A sealed file, installed, through PrepareStub. Returns the abort code.
  int Prepare(uint32_t flags, const std::vector<std::string>& texts = {"", "", "", "", "info"}) {
    sfx_.Build(texts, flags);
    sfx_.Seal();
    return PrepareInstalled();
  }
  // Resets the fault record after installing, so only PrepareStub's messages count. Returns -1
  // when PrepareStub finished without aborting.
  int PrepareInstalled() {
    sfx_.Install(dir_.Path());
    g_Platform.CloseFile(g_Decoder.Source.Archive);  // PrepareStub opens its own
    g_Decoder.Source.Archive = kNoFile;
    g_FaultRecord = FaultRecord();
    return CatchAbort([] { PrepareStub(); });
  }
  // Returns "" when no box was shown, so it can be compared against a missing message.
  std::string LastMessage() const {
    return g_FaultRecord.Messages.empty() ? "" : g_FaultRecord.Messages.back();
  }

  stubtest::ScratchDir dir_;
  FakeSfx sfx_;
};

// A sound sealed file leaves the archive open, the sliding window allocated, the message table
// loaded, the header texts read and the ZIP signatures filled in.
TEST_F(StubStartup, PrepareAcceptsASoundFile) {
  ASSERT_EQ(Prepare(kFlagCrcAfterHeaders, {"C:\\Out", "", "Go?", "", "info"}), -1) << LastMessage();
  EXPECT_TRUE(g_FaultRecord.Messages.empty());
  EXPECT_NE(g_Decoder.Source.Archive, kNoFile);
  EXPECT_NE(g_Decoder.Sink.SlidingWindow, nullptr);
  EXPECT_STREQ(GetMessageText(kMsgAuto), "AUTO");
  EXPECT_STREQ(g_Settings.DestinationFolder, "C:\\Out");
  EXPECT_STREQ(g_Settings.StartupPrompt, "Go?");
  EXPECT_EQ(MemCompare(g_ZipSignatures[kSigLocalHeader], "PK\3\4", 4), 0);
  EXPECT_EQ(MemCompare(g_ZipSignatures[kSigSpannedSingle], "PK00", 4), 0);
  EXPECT_EQ(MemCompare(g_ZipSignatures[kSigSpanMarker], "PK\7\10", 4), 0);
}

// A changed stub byte is refused only when the file is sealed. An end record moved by 4 bytes
// gives the damaged-file text rather than the header-corrupt one.
TEST_F(StubStartup, PrepareRefusals) {
  struct Case {
    const char* what;
    bool keepCrc;       // false: StubCrc 0 (no check)
    uint32_t damageAt;  // file offset to change, 0 for none
    int64_t eocdDelta;
    bool missingFile;
    const char* message;  // null: accepted
  };
  const char* kCorrupt = kHeaderCorruptText;
  const char* kDamaged =
      "Zip file is damaged, truncated, or has been changed since it was "
      "created.   If you downloaded this file, try downloading again.";
  const Case cases[] = {
      {"stub byte changed", true, 0x300, 0, false, kCorrupt},
      {"stub byte changed, no CRC", false, 0x300, 0, false, nullptr},
      {"end record moved", true, 0, 4, false, kDamaged},
      {"own file missing", true, 0, 0, true, kCorrupt},
  };
  for (const Case& c : cases) {
    sfx_.Build({"", "", "", "", ""}, 0);
    if (c.keepCrc) sfx_.Seal();
    // Offset 0x300 lies in the stub body, inside the range the CRC covers.
    if (c.damageAt) sfx_.Bytes[c.damageAt] ^= 0x40;
    sfx_.Config.EocdOffset = (uint32_t)(sfx_.Config.EocdOffset + c.eocdDelta);
    sfx_.Install(dir_.Path());
    g_Platform.CloseFile(g_Decoder.Source.Archive);
    g_Decoder.Source.Archive = kNoFile;
    if (c.missingFile)
      TextCopy(g_Settings.SelfPath, (dir_.Path() + "/gone.exe").c_str(), kPathSize);
    g_FaultRecord = FaultRecord();
    int code = CatchAbort([] { PrepareStub(); });
    EXPECT_EQ(code, c.message ? kRunFailed : -1) << c.what;
    EXPECT_EQ(LastMessage(), c.message ? c.message : "") << c.what;
    // Freed on every round because TearDown runs only once, after the last case.
    ReleaseWorkState();
    FreeMessageTable();
  }
}

// EocdOffset 0 is set before sealing. PrepareStub then accepts the file with no end-record
// message.
TEST_F(StubStartup, PrepareSkipsTheEndRecordCheckWhenAsked) {
  sfx_.Build({"", "", "", "", ""}, 0);
  sfx_.Config.EocdOffset = 0;
  sfx_.Seal();
  EXPECT_EQ(PrepareInstalled(), -1) << LastMessage();
}

TEST_F(StubStartup, WorkStateIsReleasedOnce) {
  ASSERT_EQ(Prepare(0), -1);
  // A real output file is opened, so that ReleaseWorkState has both the archive and the output
  // handle to close.
  FileHandle output = open((dir_.Path() + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  g_Decoder.Sink.Output = output;
  ReleaseWorkState();
  EXPECT_EQ(g_Decoder.Source.Archive, kNoFile);
  EXPECT_EQ(g_Decoder.Sink.Output, kNoFile);
  ReleaseWorkState();  // a second call finds nothing open
}

// Win32s is refused, NT 3.51 runs without the new shell, and the others run with it. newShell is
// reset to false before each call.
TEST(StubWindowsVersion, Table) {
  struct Case {
    uint32_t version;
    bool runs;
    bool newShell;
  };
  const Case cases[] = {{kWin95, true, true},  {kWin98, true, true}, {kWin32s, false, false},
                        {kNT351, true, false}, {kNT4, true, true},   {kXP, true, true}};
  for (const Case& c : cases) {
    bool newShell = false;
    EXPECT_EQ(CheckWindowsVersion(c.version, &newShell), c.runs) << std::hex << c.version;
    EXPECT_EQ(newShell, c.newShell) << std::hex << c.version;
  }
}

// Each case sets up one fault in a sound prepared file and checks which one wins. A damaged entry
// point beats -info. -info beats the host test. The host test beats the completion marker (0 means
// incomplete). "-info" only counts as a switch of its own word, not as part of a folder argument.
TEST_F(StubStartup, ChecksInTheirOrder) {
  const std::string kInfo = "-win32 -le";
  struct Case {
    const char* what;
    const char* tail;
    uint32_t version;
    bool badEntryPoint;
    uint16_t marker;
    int status;
    int messageId;  // -1: InfoText, -2: none
    uint32_t style;
  };
  const Case cases[] = {
      {"-info on a damaged file", "-info", kWin95, true, 0xFFFF, kExitRefused, kMsgDamaged,
       kBoxOk | kBoxIconStop},
      {"-info", "C:\\x -info", kWin95, false, 0xFFFF, kExitNormal, -1, kBoxOk},
      {"-info inside a folder", "-auto C:\\release-info", kNT4, false, 0xFFFF, kStartupGoOn, -2, 0},
      {"-info before the version test", "-info", kWin32s, false, 0, kExitNormal, -1, kBoxOk},
      {"old host", "", kWin32s, false, 0xFFFF, kExitRefused, kMsgNeedsWin32, kBoxOk},
      {"old host before the marker", "-INFO", kWin32s, false, 0, kExitRefused, kMsgNeedsWin32,
       kBoxOk},
      {"incomplete", "", kNT4, false, 0, kExitRefused, kMsgIncomplete, kBoxOk | kBoxIconStop},
      {"sound", "-INFO", kNT351, false, 0xFFFF, kStartupGoOn, -2, 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Prepare(kFlagOverwrite | kFlagEncrypted, {"", "", "", "", kInfo}), -1);
    // Changed after PrepareStub, so only the later entry point check sees the damage.
    if (c.badEntryPoint) sfx_.Config.EntryPointCheck++;
    sfx_.Config.CompleteMarker = c.marker;
    // The build flags ask for overwrite and encryption, and these fields are cleared beforehand.
    // They can then become true only if RunStartupChecks got as far as applying the flags, which
    // happens only on kStartupGoOn.
    g_Settings.OverwriteWithoutPrompt = false;
    g_Settings.ArchiveEncrypted = false;
    bool newShell = false;
    EXPECT_EQ(RunStartupChecks(c.tail, c.version, &newShell), c.status) << c.what;
    if (c.messageId == -2) {
      EXPECT_TRUE(g_FaultRecord.Messages.empty()) << c.what;
      EXPECT_TRUE(g_Settings.OverwriteWithoutPrompt) << c.what;
      EXPECT_TRUE(g_Settings.ArchiveEncrypted) << c.what;
    } else {
      ASSERT_EQ(g_FaultRecord.Messages.size(), 1u) << c.what;
      EXPECT_EQ(LastMessage(), c.messageId == -1 ? kInfo : GetMessageText(c.messageId)) << c.what;
      // Every start-up box is shown with kBoxNoOwner added to its style.
      EXPECT_EQ(g_FaultRecord.Styles[0], c.style | kBoxNoOwner) << c.what;
      EXPECT_FALSE(g_Settings.OverwriteWithoutPrompt) << c.what;
    }
    ReleaseWorkState();
    FreeMessageTable();
    sfx_.Close();
  }
}

// Flags 0 must clear settings left true. NT4 reports the new shell.
TEST_F(StubStartup, RunSettingsFollowTheFlags) {
  ASSERT_EQ(Prepare(0), -1);
  g_Settings.OverwriteWithoutPrompt = true;
  g_Settings.ArchiveEncrypted = true;
  g_Entry.EntryEncrypted = true;
  bool newShell = false;
  EXPECT_EQ(RunStartupChecks("", kNT4, &newShell), kStartupGoOn);
  EXPECT_FALSE(g_Settings.OverwriteWithoutPrompt);
  EXPECT_FALSE(g_Settings.ArchiveEncrypted);
  EXPECT_TRUE(newShell);
  // The entry's own flag belongs to the archive walk: start-up leaves it be.
  EXPECT_TRUE(g_Entry.EntryEncrypted);
}

TEST_F(StubStartup, InfoWithoutATextSaysThatNothingWasUnzipped) {
  ASSERT_EQ(Prepare(0, {"", "", "", "", ""}), -1);
  bool newShell = false;
  EXPECT_EQ(RunStartupChecks("-info", kNT4, &newShell), kExitNormal);
  EXPECT_EQ(LastMessage(),
            "This self-extractor carries no information text.\n"
            "Nothing was unzipped.");
}

// kFlagPromptOkCancel only matters together with kFlagPromptQuestion, and every form is
// task-modal. OK and Yes accept, No and Cancel refuse. The title is the caption only when
// kFlagCaption is set and the caption is not empty.
TEST_F(StubStartup, PromptFormAndTitle) {
  struct Case {
    uint32_t flags;
    uint32_t buttons;
  };
  const Case cases[] = {{0, kBoxOk},
                        {kFlagPromptOkCancel, kBoxOk},  // alone: no effect
                        {kFlagPromptQuestion, kBoxYesNo},
                        {kFlagPromptQuestion | kFlagPromptOkCancel, kBoxOkCancel}};
  for (const Case& c : cases)
    EXPECT_EQ(StartupPromptStyle(c.flags), c.buttons | kBoxTaskModal) << c.flags;

  for (int answer : {kAnswerOk, kAnswerYes}) EXPECT_TRUE(StartupPromptAccepted(answer));
  for (int answer : {kAnswerNo, kAnswerCancel}) EXPECT_FALSE(StartupPromptAccepted(answer));

  struct Title {
    uint32_t flags;
    const char* caption;
    const char* title;
  };
  const Title titles[] = {{kFlagCaption, "My Setup", "My Setup"},
                          {kFlagCaption, "", "Quillo Self-Extractor"},
                          {0, "", "Quillo Self-Extractor"}};
  for (const Title& t : titles) {
    ASSERT_EQ(Prepare(t.flags, {"", "", "Go?", t.caption, ""}), -1);
    EXPECT_STREQ(StartupPromptTitle(), t.title) << t.caption;
    ReleaseWorkState();
    FreeMessageTable();
    sfx_.Close();
  }
}

// The build flag turns automatic extraction on and "/noauto" turns it off again. " -auto" with a
// leading space turns it on without the flag.
TEST_F(StubStartup, AutoSwitches) {
  struct Case {
    uint32_t flags;
    const char* tail;
    bool autoExtract;
  };
  const Case cases[] = {{kFlagAutoExtract, "", true},
                        {kFlagAutoExtract, "/noauto", false},
                        {0, " -auto", true},
                        {0, "", false}};
  for (const Case& c : cases) {
    ASSERT_EQ(Prepare(c.flags), -1);
    g_Settings.AutoExtract = false;
    EXPECT_EQ(ApplyAutoSwitches(c.tail), kStartupGoOn) << c.tail;
    EXPECT_EQ(g_Settings.AutoExtract, c.autoExtract) << c.tail;
    ReleaseWorkState();
    FreeMessageTable();
    sfx_.Close();
  }
  // A folder argument that does not fit: refused with a message, status 2.
  ASSERT_EQ(Prepare(0), -1);
  // A 300-character folder argument does not fit the path buffer. It is refused with status 2, and
  // DestinationFolder is left empty.
  std::string tail = "-auto " + std::string(300, 'x');
  EXPECT_EQ(ApplyAutoSwitches(tail.c_str()), kExitRefused);
  ASSERT_EQ(g_FaultRecord.Messages.size(), 1u);
  EXPECT_EQ(LastMessage().rfind("Path too long: -auto xxx", 0), 0u) << LastMessage();
  EXPECT_EQ(g_FaultRecord.Styles[0], kBoxOk | kBoxIconStop | kBoxNoOwner);
  EXPECT_STREQ(g_Settings.DestinationFolder, "");
}

}  // namespace

namespace {

// Switches beat the build-time flags; without either nothing is decided.
TEST(StubRunSwitches, ExistingFilePolicyFromFlagsAndSwitches) {
  // The switch in Existing wins over kFlagOverwrite and kFlagSkipExisting. kFlagQuiet alone
  // decides neither.
  struct Case {
    uint32_t flags;
    ExistingFilePolicy existingSwitch;
    bool overwrite;
    bool skip;
  };
  const Case cases[] = {
      {0, kExistingAsk, false, false},
      {kFlagOverwrite, kExistingAsk, true, false},
      {kFlagSkipExisting, kExistingAsk, false, true},
      {kFlagSkipExisting, kExistingReplace, true, false},  // -overwrite beats 0x4
      {kFlagOverwrite, kExistingKeep, false, true},        // -skip beats 0x2
      {0, kExistingReplace, true, false},
      {kFlagQuiet, kExistingAsk, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    SCOPED_TRACE(c.existingSwitch);
    // Each case runs both not quiet and quiet, since quiet changes what happens when no policy is
    // set.
    for (int8_t quiet : {0, 1}) {
      RunSwitches s = {};
      s.Quiet = quiet;
      s.Existing = c.existingSwitch;
      g_Settings = ExtractorSettings();
      // Both fields start true, so the checks show that ApplyRunSwitches sets each of them rather
      // than only ever setting true.
      g_Settings.OverwriteWithoutPrompt = true;  // whatever was there before
      g_Settings.SkipExisting = true;
      ApplyRunSwitches(s, c.flags);
      EXPECT_EQ(g_Settings.Quiet, quiet == 1);
      EXPECT_EQ(g_Settings.OverwriteWithoutPrompt, c.overwrite);
      // Quiet asks nobody: without a policy it keeps the file.
      EXPECT_EQ(g_Settings.SkipExisting, c.skip || (quiet && !c.overwrite));
      EXPECT_EQ(g_Settings.PasswordText, nullptr);
    }
  }
  // The password switch is handed through to PasswordText. Every case above had none and left it
  // null.
  RunSwitches s = {};
  s.Password = "pw";
  ApplyRunSwitches(s, 0);
  EXPECT_STREQ(g_Settings.PasswordText, "pw");
  // Reset by hand because these tests have no fixture TearDown.
  g_Settings = ExtractorSettings();
}

}  // namespace

// Flags 0x2 and 0x4 together: no builder writes them, start-up refuses them.
TEST_F(StubStartup, OverwriteAndSkipTogetherAreHeaderCorrupt) {
  // Both existing-file flags together are refused by PrepareStub as header corrupt.
  // kFlagSkipExisting with kFlagQuiet is accepted.
  EXPECT_EQ(Prepare(kFlagOverwrite | kFlagSkipExisting), kRunFailed);
  EXPECT_EQ(LastMessage().rfind("Quillo Self-Extractor header corrupt.", 0), 0u) << LastMessage();
  // Freed before the second Prepare, which builds and opens a new file.
  ReleaseWorkState();
  FreeMessageTable();
  sfx_.Close();
  EXPECT_EQ(Prepare(kFlagSkipExisting | kFlagQuiet), -1);
}
