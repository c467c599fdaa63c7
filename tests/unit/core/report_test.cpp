// The reporting operations: the boxes they show, the answers they return and
// where AbortRun goes inside and outside a run; the message log and the
// answers of quiet runs.
#include <gtest/gtest.h>

#include "core/report.h"
#include "tests/support/fault_platform.h"
#include "tests/unit/stub/stub_fixture.h"

namespace {

struct ProgramEnded {
  int status;
};
[[noreturn]] void ThrowExit(int status) { throw ProgramEnded{status}; }

TEST(StubReport, ErrorsShowAStopBoxAndEndTheRun) {
  InstallFaultPlatform();
  EXPECT_EQ(stubtest::CatchAbort([] { ShowErrorAndAbort("Disk on fire"); }), kRunFailed);
  EXPECT_EQ(stubtest::CatchAbort([] { ReportHeaderCorrupt(); }), kRunFailed);
  ASSERT_EQ(g_FaultRecord.Messages.size(), 2u);
  EXPECT_EQ(g_FaultRecord.Messages[0], "Disk on fire");
  EXPECT_EQ(g_FaultRecord.Messages[1],
            "Quillo Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer "
            "error");
  for (uint32_t style : g_FaultRecord.Styles) EXPECT_EQ(style, kBoxOk | kBoxIconStop);
  EXPECT_EQ(stubtest::CatchAbort([] { AbortRun(kRunCancelled); }), kRunCancelled);
}

TEST(StubReport, OutsideARunTheProgramEndsWithStatus2) {
  InstallFaultPlatform();
  g_Platform.ExitProgram = ThrowExit;
  g_Run.AbortPointSet = false;
  try {
    ShowErrorAndAbort("refused");
    FAIL() << "returned";
  } catch (const ProgramEnded& end) {
    EXPECT_EQ(end.status, kExitRefused);
  }
  EXPECT_EQ(g_FaultRecord.Messages.size(), 1u);
}

TEST(StubReport, AskOkCancel) {
  struct Case {
    bool warning;
    int answer;
    bool ok;
  };
  const Case cases[] = {{false, kAnswerOk, true},
                        {false, kAnswerCancel, false},  // also what closing the box gives
                        {true, kAnswerOk, true},
                        {true, kAnswerCancel, false}};
  for (const Case& c : cases) {
    FaultPlan plan;
    plan.Answers = {c.answer};
    InstallFaultPlatform(plan);
    EXPECT_EQ(AskOkCancel("Insert disk 2", c.warning), c.ok);
    ASSERT_EQ(g_FaultRecord.Styles.size(), 1u);
    EXPECT_EQ(g_FaultRecord.Styles[0], kBoxOkCancel | (c.warning ? kBoxIconExclamation : 0u));
  }
}

}  // namespace

namespace {

std::string g_LogText;

int32_t AppendToLog(FileHandle file, const void* bytes, uint32_t count) {
  EXPECT_EQ(file, 7);
  g_LogText.append(static_cast<const char*>(bytes), count);
  return (int32_t)count;
}

// Puts the log in front of the fault platform's boxes; takes it away again.
struct LogInstalled {
  explicit LogInstalled(bool quiet, FileHandle file = 7) {
    g_LogText.clear();
    InstallMessageLog(&g_Platform, quiet, file, AppendToLog);
  }
  ~LogInstalled() { g_Log = MessageLog{kNoFile, nullptr, false, nullptr, nullptr}; }
};

TEST(StubMessageLog, QuietBoxesAreLoggedAndAnsweredSafely) {
  struct Case {
    uint32_t style;
    int answer;
  };
  const Case cases[] = {
      {kBoxOk | kBoxIconStop, kAnswerCancel},  // nobody reads it
      {kBoxOkCancel | kBoxIconExclamation, kAnswerCancel},
      {kBoxYesNoCancel, kAnswerCancel},
      {kBoxYesNo | kBoxIconQuestion | kBoxDefault2, kAnswerNo},
      {kBoxAbortRetryIgnore | kBoxIconQuestion, kAnswerCancel},  // neither Retry nor Ignore
  };
  InstallFaultPlatform();
  LogInstalled log(true);
  std::string expected;
  for (const Case& c : cases) {
    EXPECT_EQ(g_Platform.MessageBox("Asked", c.style), c.answer) << c.style;
    expected += "Asked\r\n";
  }
  EXPECT_TRUE(g_FaultRecord.Messages.empty());  // no box at all
  EXPECT_EQ(g_LogText, expected);
  // Through the reporting operations as well: an error ends the run, logged.
  EXPECT_EQ(stubtest::CatchAbort([] { ShowErrorAndAbort("Disk\non fire"); }), kRunFailed);
  EXPECT_FALSE(AskOkCancel("Insert disk 2", true));
  EXPECT_EQ(g_LogText, expected + "Disk on fire\r\nInsert disk 2\r\n");
  EXPECT_TRUE(g_FaultRecord.Messages.empty());
}

TEST(StubMessageLog, WithoutQuietTheBoxesStillShowAndAnswer) {
  FaultPlan plan;
  plan.Answers = {kAnswerYes};
  InstallFaultPlatform(plan);
  LogInstalled log(false);
  EXPECT_EQ(g_Platform.MessageBox("Overwrite?", kBoxYesNoCancel), kAnswerYes);
  ASSERT_EQ(g_FaultRecord.Messages.size(), 1u);
  EXPECT_EQ(g_FaultRecord.Messages[0], "Overwrite?");
  EXPECT_EQ(g_LogText, "Overwrite?\r\n");
}

TEST(StubMessageLog, LinesNameTheirSubjectAndHoldNoControlCharacters) {
  InstallFaultPlatform();
  LogInstalled log(true);
  g_Log.Subject = "C:\\out\\a.txt";
  LogLine("No password specified");
  LogLine("Unzip Aborted");  // the subject was used up
  LogLine("tab\there\x01\rend");
  std::string lng(300, 'x');  // longer than a chunk
  LogLine(lng.c_str());
  EXPECT_EQ(g_LogText,
            "C:\\out\\a.txt: No password specified\r\n"
            "Unzip Aborted\r\n"
            "tab here  end\r\n" +
                lng + "\r\n");
  // Without a log nothing is written, and the subject is still used up.
  std::string before = g_LogText;
  g_Log.File = kNoFile;
  g_Log.Subject = "x";
  LogLine("nowhere");
  EXPECT_EQ(g_Log.Subject, nullptr);
  EXPECT_EQ(g_LogText, before);
}

}  // namespace
