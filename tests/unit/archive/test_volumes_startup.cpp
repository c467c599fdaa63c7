// Start-up of a spanned self-extractor: disk 1 is made current with the
// ".EXE" name twice (before the header texts and by their reader), the
// second time without a question, and the end record is not looked for.
#include <gtest/gtest.h>

#include <deque>

#include "archive/current_entry.h"
#include "platform/platform_posix.h"
#include "core/messages.h"
#include "stub/startup.h"
#include "tests/support/fault_platform.h"
#include "tests/unit/stub/stub_fixture.h"

using stubtest::CatchAbort;
using stubtest::FakeSfx;

namespace {

std::deque<std::string> g_Labels;  // label of the disk in the drive, then after each answer
std::vector<std::string> g_Opened;
std::string g_SelfFile;

bool DriveLabel(const char*, char* label, uint32_t size) {
  TextCopy(label, g_Labels.front().c_str(), size);
  return true;
}

int AnswerAndSwap(const char* text, uint32_t style) {
  g_FaultRecord.Messages.push_back(text);
  int answer = g_FaultPlan.Answers.empty() ? kAnswerOk : g_FaultPlan.Answers.front();
  if (!g_FaultPlan.Answers.empty()) g_FaultPlan.Answers.erase(g_FaultPlan.Answers.begin());
  if ((style & 0xF) != kBoxOk && g_Labels.size() > 1) g_Labels.pop_front();
  return answer;
}

// Every open of the self-extractor or of its ".EXE" volume reaches the file.
FileHandle OpenSelf(const char* path, ShareMode share) {
  g_Opened.push_back(path);
  return kPosixPlatform.OpenFile(g_SelfFile.c_str(), share);
}

struct Case {
  const char* what;
  std::deque<std::string> labels;
  std::vector<int> answers;
  int abortCode;  // -1: start-up went through
  std::vector<std::string> messages;
};

TEST(SpannedVolumesStartUp, DiskOneIsMadeCurrentTwiceWithTheExeName) {
  const std::vector<Case> cases = {
      {"disk 1 in the drive", {"PKBACK# 001"}, {}, -1, {}},
      {"disk 3 in the drive",
       {"PKBACK# 003", "PKBACK# 001"},
       {kAnswerOk},
       -1,
       {"Please insert disk 1 in drive /:."}},
      {"Cancel at the disk question",
       {"PKBACK# 003"},
       {kAnswerCancel},
       kRunFailed,
       {"Please insert disk 1 in drive /:."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstallFaultPlatform();
    stubtest::ScratchDir dir;
    FakeSfx sfx;
    sfx.Build({"C:\\Dest", "", "", "", "spanned info"}, kFlagSpanned);
    sfx.Config.EocdOffset = 7;  // no end record there: not looked at on a spanned set
    sfx.Seal();
    sfx.Install(dir.Path());
    g_Platform.CloseFile(g_Decoder.Source.Archive);
    g_Decoder.Source.Archive = kNoFile;
    g_SelfFile = sfx.Path;
    g_Labels = c.labels;
    g_Opened.clear();
    g_FaultPlan.Answers = c.answers;
    g_Platform.ReadVolumeLabel = DriveLabel;
    g_Platform.MessageBox = AnswerAndSwap;
    g_Platform.OpenFile = OpenSelf;

    EXPECT_EQ(CatchAbort([] { PrepareStub(); }), c.abortCode);
    EXPECT_EQ(g_FaultRecord.Messages, c.messages);
    std::string volume = sfx.Path.substr(0, sfx.Path.size() - 4) + ".EXE";
    if (c.abortCode == -1) {
      EXPECT_EQ(g_Opened, (std::vector<std::string>{sfx.Path, volume, volume}));
      EXPECT_STREQ(g_Settings.DestinationFolder, "C:\\Dest");
      EXPECT_STREQ(g_Settings.InfoText, "spanned info");
      EXPECT_EQ(g_Settings.CurrentDisk, 1);
    } else {
      EXPECT_EQ(g_Opened, std::vector<std::string>{sfx.Path});
    }
    ReleaseWorkState();
    FreeMessageTable();
    sfx.Close();
    g_Settings = ExtractorSettings();
  }
}

}  // namespace
