// The reporting operations and AbortRun: inside a run the abort point set by
// ExtractionRun takes control back; outside a run the program ends.
#include "core/report.h"

#include "platform/platform.h"

RunControl g_Run;

void AbortRun(int code) {
  if (g_Run.AbortPointSet) {
    g_Run.AbortCode = code;
    JUMP_TO_ABORT_POINT(g_Run.AbortPoint);
  }
  // Start-up, or the dialog between runs: the message has been shown.
  g_Platform.ExitProgram(kExitRefused);
  for (;;) {
  }
}

void ShowErrorAndAbort(const char* text) {
  g_Platform.MessageBox(text, kBoxOk | kBoxIconStop);
  AbortRun(kRunFailed);
}

void ReportHeaderCorrupt() { ShowErrorAndAbort(kHeaderCorruptText); }

bool AskOkCancel(const char* text, bool warning) {
  uint32_t style = kBoxOkCancel | (warning ? (uint32_t)kBoxIconExclamation : 0u);
  return g_Platform.MessageBox(text, style) == kAnswerOk;
}
