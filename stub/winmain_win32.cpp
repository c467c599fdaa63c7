// The stub's process entry routine and WinMain: the start-up sequence from
// the code page to the main dialog (or the quiet run), the message log, and
// the clean-up after it. Also the stub's own StubConfig, which the builder
// patches.
#include <windows.h>

#include "decode/decoder.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "platform/text_convert.h"
#include "platform/window_text_win32.h"
#include "core/messages.h"
#include "core/report.h"
#include "core/settings.h"
#include "stub/startup.h"
#include "core/stub_config.h"
#include "ui/ui.h"

// In initialised data, so the builder finds it in the file. The unpatched
// values: no stub CRC, no header texts, no end-record check, CompleteMarker 0
// (the builder writes 0xFFFF); EntryPointCheck is set to the stub's own entry
// point right after linking (tools/stub_entry_check.py), so an unpatched stub
// reports message 0, an incomplete self-extractor. The block is the only
// copy of the signature in the image.
extern "C" {
__attribute__((used)) StubConfig g_StubConfig = {
    {'K', 'V', 'T', 0x01, 's', 'f', 'x', 0x02}, 0, 0, 0, 0, 0, 0, {0}, 0, {0}, 0, {0}};
}

namespace {

const UINT kErrorMode = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;  // 0x8001
const DWORD kSearchSystemFolderOnly = 0x800;  // LOAD_LIBRARY_SEARCH_SYSTEM32

typedef BOOL(WINAPI* SetDefaultDllDirectoriesFn)(DWORD);
typedef BOOL(WINAPI* SetDllDirectoryFn)(const char*);

// Keeps DLLs beside the self-extractor (a download folder, say) out of the
// process: from here on, DLLs loaded by name come from the system folder
// only. Both functions are newer than Windows 95 and are looked up; where
// only SetDllDirectoryA exists it takes the current folder out of the
// search, and where neither does the system's own order stands (README:
// what cannot be prevented on old systems).
void RestrictDllSearch() {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (!kernel) return;
  SetDefaultDllDirectoriesFn restrict =
      (SetDefaultDllDirectoriesFn)(void*)GetProcAddress(kernel, "SetDefaultDllDirectories");
  if (restrict&& restrict(kSearchSystemFolderOnly)) return;
  SetDllDirectoryFn setFolder =
      (SetDllDirectoryFn)(void*)GetProcAddress(kernel, "SetDllDirectoryA");
  if (setFolder) setFolder("");
}

// The folder holding the self-extractor becomes the current folder
// (from a drive's root folder: "C:", that drive's current folder).
void EnterOwnFolder() {
  char name[512];
  DWORD length = GetModuleFileNameA(nullptr, name, sizeof name);
  if (length == 0 || length >= sizeof name) return;
  char* cut = nullptr;
  for (char* p = name; *p; p = CharNextA(p))
    if (*p == '\\') cut = p;
  if (!cut) return;
  *cut = 0;
  SetCurrentDirectoryA(name);
}

// The -log file: opened for writing at its end, created when missing,
// others may read it meanwhile. Its lines are written at once, never
// buffered, so that a run that ends abruptly leaves them all.
FileHandle OpenLog(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return kNoFile;
  FileHandle log = (FileHandle)(INT_PTR)file;
  _llseek((HFILE)log, 0, FILE_END);
  return log;
}

// On NT: SelfPath as UTF-8 from the exact UTF-16 path, its file-name part
// in long form; false when it cannot be had or does not fit. (95 has
// GetModuleFileNameW as a stub that fails; it is never called there.)
bool FindSelfPathWide(char* path) {
  WCHAR wide[kPathSize];
  DWORD units = GetModuleFileNameW(nullptr, wide, kPathSize);
  if (units == 0 || units >= kPathSize) return false;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(wide, &found);
  if (search != INVALID_HANDLE_VALUE) {
    FindClose(search);
    DWORD name = 0, length = 0;
    for (DWORD i = 0; i < units; i++)
      if (wide[i] == '\\' || wide[i] == '/') name = i + 1;
    while (found.cFileName[length]) length++;
    if (name + length < kPathSize) {
      MemCopy(wide + name, found.cFileName, length * sizeof(WCHAR));
      units = name + length;
    }
  }
  return Utf16ToUtf8(reinterpret_cast<const uint16_t*>(wide), units, path, kPathSize) > 0;
}

// SelfPath, its file-name part in long form. On NT the path is kept exact
// as UTF-8: its ANSI form holds '?' for a character outside the code page,
// and no such path can be opened.
void FindSelfPath() {
  char* path = g_Settings.SelfPath;
  if (SystemTakesUnicodeNames() && FindSelfPathWide(path)) return;
  DWORD length = GetModuleFileNameA(nullptr, path, kPathSize);
  if (length == 0 || length >= kPathSize) {
    path[kPathSize - 1] = 0;
    return;
  }
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(path, &found);
  if (search == INVALID_HANDLE_VALUE) return;
  FindClose(search);
  char* name = path;
  for (char* p = path; *p; p = CharNextA(p))
    if (IsSeparator(*p)) name = p + 1;
  uint32_t room = kPathSize - (uint32_t)(name - path);
  if (TextLength(found.cFileName) < room) TextCopy(name, found.cFileName, room);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandTail, int) {
  const char* tail = commandTail;
  g_Settings.Config = &g_StubConfig;
  g_Decoder.Source.Archive = kNoFile;
  g_Decoder.Sink.Output = kNoFile;
  InstallUiHooks(&g_Platform);

  SelectDbcsDialogFont();
  LoadCursors();
  EnterOwnFolder();
  g_Ui.Instance = instance;
  SetErrorMode(kErrorMode);
  DWORD version = GetVersion();
  // Shell32.dll waits until Browse is pressed (ui/destination_folder.cpp).
  // The header texts and the message buffer are fixed, zero-filled buffers.
  FindSelfPath();
  // The switches first: a quiet run shows no box from here on, and the log
  // receives the start-up checks' messages too.
  RunSwitches switches;
  const char* rest = nullptr;
  bool complete = true;
  char* ownTail = TakeOwnArguments(tail, &switches, &rest, &complete);
  FileHandle log = switches.LogPath ? OpenLog(switches.LogPath) : kNoFile;
  // The log's lines go straight to _lwrite, never through the platform's
  // (buffered) output writes.
  InstallMessageLog(&g_Platform, switches.Quiet != 0, log, (LogWriteFunction)(void*)_lwrite);
  // From here on an error ends the program (AbortRun outside a run).
  PrepareStub();
  // A log that cannot be opened, or a switch without its value: status 2
  // before anything is unzipped; -help: the list of switches, status 0.
  if (switches.LogPath && log == kNoFile) ReportMessage(kMsgLogNotOpened, switches.LogPath);
  if (!complete || switches.Help) {
    g_Platform.MessageBox(GetMessageText(kMsgSwitchHelp), kBoxOk | kBoxNoOwner);
    return complete ? kExitNormal : kExitRefused;
  }

  bool newShell = false;
  int status = RunStartupChecks(rest, version, &newShell);
  if (status != kStartupGoOn) return status;
  g_Ui.NewShell = newShell;
  ApplyRunSwitches(switches, g_StubConfig.Flags);

  // Quiet means consent: no start-up prompt, no dialog.
  RegisterMeterClass(instance);

  if (g_Settings.StartupPrompt && !g_Settings.Quiet) {
    int answer = MessageBoxUtf8(nullptr, g_Settings.StartupPrompt, StartupPromptTitle(),
                                StartupPromptStyle(g_Settings.Config->Flags));
    if (!StartupPromptAccepted(answer)) return kExitDeclined;
    g_Platform.Release(g_Settings.StartupPrompt);
    g_Settings.StartupPrompt = nullptr;
  }

  status = ApplyAutoSwitches(rest);
  if (status != kStartupGoOn) return status;

  status = g_Settings.Quiet ? RunQuietly() : RunMainDialog();

  ReleaseWorkState();
  FreeMessageTable();
  UnloadShellBrowseFunctions();
  g_Platform.Release(ownTail);
  if (log != kNoFile) CloseHandle((HANDLE)(INT_PTR)log);
  return status;
}

// The process entry: no C runtime. Restricts the DLL search first, splits
// the program name off the command line, runs WinMain and ends the process
// with its result.
extern "C" void StubEntry() {
  RestrictDllSearch();
  const char* tail = CommandLineTail(GetCommandLineA());
  int status = WinMain(GetModuleHandleA(nullptr), nullptr, const_cast<char*>(tail), 0);
  ExitProcess((UINT)status);
}
