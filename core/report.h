// The reporting operations and the single non-local exit of a run: the abort
// point that ExtractionRun sets, AbortRun, ShowErrorAndAbort,
// ReportHeaderCorrupt and AskOkCancel. Depends only on the platform table.
#ifndef QSFX_CORE_REPORT_H
#define QSFX_CORE_REPORT_H

#include <stdint.h>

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
// (AbortRun the code); entry extraction counts the files.
struct RunControl {
  bool RunInProgress;  // set from the beginning to the end of a run
  bool AbortPointSet;  // AbortPoint is valid (a run is in progress)
  int AbortCode;       // the code given to AbortRun
  AbortJumpBuffer AbortPoint;
  uint32_t FilesUnzipped;  // file entries extracted in this run (reset by ExtractionRun)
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

#endif
