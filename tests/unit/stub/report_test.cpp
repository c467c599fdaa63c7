// The reporting operations: the boxes they show, the answers they return and
// where AbortRun goes inside and outside a run.
#include <gtest/gtest.h>

#include "core/report.h"
#include "tests/support/fault_platform.h"
#include "tests/unit/stub/stub_fixture.h"

namespace {

// Thrown by ThrowExit so that ExitProgram can be caught in the test instead of ending the test
// process.
struct ProgramEnded {
  int status;
};
[[noreturn]] void ThrowExit(int status) { throw ProgramEnded{status}; }

// CatchAbort returns the code the run ended with. Both error calls give kRunFailed with a stop
// box, and AbortRun hands back whatever code it is given.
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

// With AbortPointSet false there is no run to return to, so ShowErrorAndAbort must call
// ExitProgram with kExitRefused. The throw is the only way out of the call.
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

// Answers queues the reply the box gives. The warning form adds the exclamation icon, and only OK
// counts as consent.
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
