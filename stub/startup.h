// Start-up of the stub: the checks that decide whether the file is a
// complete and undamaged self-extractor, the command line, and the release of
// the work state at the end. All portable; WinMain (winmain_win32.cpp) calls
// them in order.
#ifndef QSFX_STUB_STARTUP_H
#define QSFX_STUB_STARTUP_H

#include <stdint.h>

#include "core/settings.h"

// The switches of unattended runs, as TakeRunSwitches finds them.
struct RunSwitches {
  int8_t Quiet;                 // -1 not given, 0 -noquiet, 1 -quiet or -silent
  ExistingFilePolicy Existing;  // -overwrite, -skip; kExistingAsk when not given
  int8_t Help;                  // 1: -help or -?
  const char* LogPath;          // -log FILE: inside the tail, quotes out; null if not given
  const char* Password;         // -password TEXT: likewise
};

// --- The self-extractor file (file_checks.cpp) ---

// The stub CRC over the file's first `imageSize` bytes (from the section
// table on with kFlagCrcAfterHeaders), the signature's CRC field taken as 0.
// Returns only when it matches; header corrupt otherwise.
void CheckStubCrc(uint32_t imageSize, uint32_t storedCrc, const uint8_t* signature);
// Reads and splits the HeaderTexts into g_Settings; header corrupt when the
// block cannot be read or is malformed (see the file for what counts).
void ReadHeaderTexts();
// The end-of-central-directory signature at EocdOffset; message 39 if not.
void CheckEndRecord();
// True when the file's AddressOfEntryPoint equals EntryPointCheck.
bool CheckEntryPoint();

// --- Preparing and releasing (prepare.cpp) ---

// Everything a run needs, before the checks: signatures, CRC table, the open archive, stub CRC,
// work buffers, message table, volume 1 of a spanned set, header texts, end record. Reports
// failures and does not return then.
void PrepareStub();
// Frees the WorkBuffers and closes the archive (Source.Archive) and output file (Sink.Output) if
// open.
void ReleaseWorkState();

// The start-up checks: entry point, "-info", Windows version, complete marker,
// run settings. Returns kStartupGoOn to carry on, otherwise the exit status
// after the message has been shown. `version` is GetVersion's value;
// `newShell` receives whether folder browsing is available.
static const int kStartupGoOn = -1;
int RunStartupChecks(const char* tail, uint32_t version, bool* newShell);
// The Windows version check alone: false when the host is too old (the 16-bit family below 4).
bool CheckWindowsVersion(uint32_t version, bool* newShell);
// The start-up prompt's buttons (a BoxStyle, task-modal) and title.
uint32_t StartupPromptStyle(uint32_t flags);
const char* StartupPromptTitle();
// True when the answer to the start-up prompt lets the program go on.
bool StartupPromptAccepted(int answer);
// Steps 19 and 20: AutoExtract from the flags, then the command line.
// Returns kStartupGoOn, or the exit status when the command line is refused.
int ApplyAutoSwitches(const char* tail);
// A copy of `tail` (a block the caller releases) split three ways: in
// installer mode (flag 0x400) what follows "--" becomes
// g_Settings.PassOnArguments; the run switches before it go to `switches`;
// `*rest` receives the other arguments for "-info" and -auto. `*complete`
// is false when -log or -password lacks its value. switches->Quiet ends up
// 0 or 1: without -quiet or -noquiet, flag 0x10000 decides.
char* TakeOwnArguments(const char* tail, RunSwitches* switches, const char** rest, bool* complete);
// The run settings from the switches (as TakeOwnArguments leaves them) and
// the flags: quiet mode, the policy for existing files (-overwrite and -skip
// beat flags 0x2 and 0x4; quiet without either keeps them) and the password
// given.
void ApplyRunSwitches(const RunSwitches& switches, uint32_t flags);

// --- The command line (command_line.cpp) ---

// The tail of the process's command line: the text after the program name
// (quoted or up to the first space) and the one delimiter after it.
const char* CommandLineTail(const char* commandLine);
// "-info", case-sensitive, as an argument of its own: between blanks (space
// or tab) or the ends of the tail, outside double quotes, quotes taken out.
// Never a part of a longer word ("C:\release-info", "-information") nor
// inside a quoted folder.
bool HasInfoSwitch(const char* tail);
// The AUTO / NOAUTO switch after the first '-' or '/'. Changes AutoExtract
// and DestinationFolder; returns false (nothing changed) when the folder
// argument does not fit DestinationFolder.
bool ParseAutoSwitch(const char* tail);
// The run switches, each an argument of its own ('-' or '/' and a keyword
// in any case; a quoted argument is never one): -quiet (-silent), -noquiet,
// -overwrite, -skip, -help (-?), and -log and -password with the next
// argument as their value. Values are unquoted in place in `tail`; the other
// arguments are copied to `rest` (as long as `tail`) as written with the
// blanks in front of them, blanks at the end only when no switch is last.
// False when a value is missing or empty (null when missing).
bool TakeRunSwitches(char* tail, char* rest, RunSwitches* switches);
// Installer mode: an argument "--" (between blanks, outside double quotes)
// ends the self-extractor's own switches. Cuts `tail` there and returns the
// text after it and its blanks (passed on to the program), or null when
// there is none.
char* CutPassOnArguments(char* tail);
// Splits a stored command into its program (quoted, or up to the first
// blank; written to `program`, kPathSize bytes, with '/' as '\\') and its
// arguments (after the blanks). False when the program is no safe relative
// file name (empty, absolute, a drive, "..", a device, a folder, an unclosed
// quote, too long).
bool SplitRunCommand(const char* command, char* program, const char** arguments);

#endif
