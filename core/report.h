// The reporting operations and the single non-local exit of a run: the abort
// point that ExtractionRun sets, AbortRun, ShowErrorAndAbort,
// ReportHeaderCorrupt and AskOkCancel; the message log and the quiet
// answers of unattended runs. Depends only on the platform table.
#ifndef QSFX_CORE_REPORT_H
#define QSFX_CORE_REPORT_H

#include <stdint.h>

#include "platform/platform.h"

// The stub has neither a C runtime nor exceptions: it uses GCC's builtin
// setjmp, which needs no library (its value is always 1, so the code travels
// in RunControl.AbortCode). Native builds use the C library's, which the
// sanitizers understand.
#if defined(QSFX_STUB_BUILD)
typedef void* AbortJumpBuffer[5];
#define SET_ABORT_POINT(buffer) __builtin_setjmp(buffer)
#define JUMP_TO_ABORT_POINT(buffer) __builtin_longjmp(buffer, 1)
#else
#include <setjmp.h>
typedef jmp_buf AbortJumpBuffer;
#define SET_ABORT_POINT(buffer) setjmp(buffer)
#define JUMP_TO_ABORT_POINT(buffer) longjmp(buffer, 1)
#endif

// Run results (RunResult).
enum RunResult { kRunCompleted = 0, kRunCancelled = 1, kRunFailed = 2 };

// Process exit status when start-up refuses the file or the user declines.
enum ExitStatus { kExitNormal = 0, kExitDeclined = 1, kExitRefused = 2 };

// The state of the run in progress. ExtractionRun writes the first four
// (AbortRun the code) and clears the last two; entry extraction counts the
// files, and the output file's commit notes the installer's program.
struct RunControl {
  bool RunInProgress;  // set from the beginning to the end of a run
  bool AbortPointSet;  // AbortPoint is valid (a run is in progress)
  int AbortCode;       // the code given to AbortRun
  AbortJumpBuffer AbortPoint;
  uint32_t FilesUnzipped;  // file entries extracted in this run (reset by ExtractionRun)
  bool ProgramWritten;     // installer mode: this run wrote the command's program
};

extern RunControl g_Run;

static const char kHeaderCorruptText[] =
    "Quillo Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";
static const char kNotEnoughMemoryText[] = "not enough memory";
static const char kNoMemoryForResourcesText[] = "no memory for resources";

// Leaves the run with `code` (1 or 2); outside a run ends the program with
// exit status 2 (start-up refusal). Does not return.
[[noreturn]] void AbortRun(int code);
// Stop-icon box with `text`, then AbortRun(2).
[[noreturn]] void ShowErrorAndAbort(const char* text);
[[noreturn]] void ReportHeaderCorrupt();
// OK/Cancel box (exclamation icon when `warning`); true only for OK.
bool AskOkCancel(const char* text, bool warning);

// The message log (-log FILE) and quiet mode. Once InstallMessageLog has put
// LoggedMessageBox into the platform table, every box passes through it: with
// a log its text also becomes a line there; in quiet mode no box is shown and
// the answer is the one that changes nothing (No, else Cancel).
// Writes to the log: _lwrite itself in the stub (hence its calling
// convention), any function natively.
#if defined(QSFX_STUB_BUILD)
#define QSFX_LOG_WRITE_CALL __stdcall
#else
#define QSFX_LOG_WRITE_CALL
#endif
typedef int32_t(QSFX_LOG_WRITE_CALL* LogWriteFunction)(FileHandle file, const void* bytes,
                                                       uint32_t count);

struct MessageLog {
  FileHandle File;  // kNoFile: no log
  LogWriteFunction Write;
  bool Quiet;
  int (*ShowBox)(const char* text, uint32_t style);  // the box it stands in front of
  // The file a message is about, set just before a message whose text does
  // not name it; cleared once a line is logged.
  const char* Subject;
};

extern MessageLog g_Log;

// Writes `text` as one line: control characters (the boxes' line breaks) as
// blanks, "SUBJECT: " in front when a subject is set, CRLF at the end.
// Nothing without a log.
void LogLine(const char* text);
// The answer a quiet run gives to a box of `style`.
int QuietAnswer(uint32_t style);
int LoggedMessageBox(const char* text, uint32_t style);
// Puts LoggedMessageBox in front of the table's MessageBox (once).
void InstallMessageLog(PlatformTable* table, bool quiet, FileHandle file, LogWriteFunction write);

#endif
