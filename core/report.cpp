// The reporting operations and AbortRun: inside a run the abort point set by
// ExtractionRun takes control back; outside a run the program ends. Also the
// message log and the answers of quiet runs.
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

MessageLog g_Log = {kNoFile, nullptr, false, nullptr, nullptr};

namespace {

// The text with control characters (the boxes' line breaks) as blanks, a
// byte at a time: a log holds a few lines.
void LogText(const char* text) {
  for (; *text; text++) {
    char c = (uint8_t)*text < 32 ? ' ' : *text;
    g_Log.Write(g_Log.File, &c, 1);
  }
}

}  // namespace

void LogLine(const char* text) {
  const char* subject = g_Log.Subject;
  g_Log.Subject = nullptr;
  if (g_Log.File == kNoFile) return;
  if (subject) {
    LogText(subject);
    LogText(": ");
  }
  LogText(text);
  g_Log.Write(g_Log.File, "\r\n", 2);
}

int QuietAnswer(uint32_t style) {
  // The answer that changes nothing: No to a Yes/No question, else Cancel
  // (which every caller of a box with OK or Abort takes as "do not go on").
  return (style & 0xF) == kBoxYesNo ? kAnswerNo : kAnswerCancel;
}

int LoggedMessageBox(const char* text, uint32_t style) {
  LogLine(text);
  if (g_Log.Quiet) return QuietAnswer(style);
  return g_Log.ShowBox(text, style);
}

void InstallMessageLog(PlatformTable* table, bool quiet, FileHandle file, LogWriteFunction write) {
  g_Log.File = file;
  g_Log.Write = write;
  g_Log.Quiet = quiet;
  g_Log.Subject = nullptr;
  g_Log.ShowBox = table->MessageBox;
  table->MessageBox = LoggedMessageBox;
}
