// Start-up of the stub: the checks that decide whether the file is a
// complete and undamaged self-extractor, the command line, and the release of
// the work state at the end. All portable; WinMain (winmain_win32.cpp) calls
// them in order.
#ifndef QSFX_STUB_STARTUP_H
#define QSFX_STUB_STARTUP_H

#include <stdint.h>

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

// Everything a run needs, before the checks: signatures, CRC table, ArchiveHandle, stub CRC, work
// buffers, message table, volume 1 of a spanned set, header texts, end
// record. Reports failures and does not return then.
void PrepareStub();
// Frees the WorkBuffers and closes ArchiveHandle and OutputHandle if open.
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
// Installer mode (flag 0x400): a copy of `tail` cut at "--", whose rest
// becomes g_Settings.PassOnArguments; the copy holds the self-extractor's
// own switches and is the caller's to release. Null (nothing changed but
// PassOnArguments cleared) without the flag.
char* SplitOffPassOnArguments(const char* tail);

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
