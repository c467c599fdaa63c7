// The stub's process entry routine and WinMain: the start-up sequence from
// the code page to the main dialog, and the clean-up after it. Also the
// stub's own StubConfig, which the builder patches.
#include <windows.h>

#include "decode/decoder.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "stub/messages.h"
#include "stub/report.h"
#include "stub/session.h"
#include "stub/startup.h"
#include "stub/stub_config.h"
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
  if (restrict && restrict(kSearchSystemFolderOnly)) return;
  SetDllDirectoryFn setFolder =
      (SetDllDirectoryFn)(void*)GetProcAddress(kernel, "SetDllDirectoryA");
  if (setFolder) setFolder("");
}

// Step 3: the folder holding the self-extractor becomes the current folder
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

// Step 9: SelfPath, its file-name part in long form.
void FindSelfPath() {
  char* path = g_Session.SelfPath;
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
  g_Session.Config = &g_StubConfig;
  g_Decoder.Source.Archive = kNoFile;
  g_Decoder.Sink.Output = kNoFile;
  InstallUiHooks(&g_Platform);

  SelectDbcsDialogFont();               // 1
  LoadCursors();                        // 2
  EnterOwnFolder();                     // 3
  g_Ui.Instance = instance;             // 4
  SetErrorMode(kErrorMode);             // 5
  DWORD version = GetVersion();         // 6
  // Shell32.dll waits until Browse is pressed (ui/folders.cpp).
  // 8: CaptionText, InfoText and MessageBuffer are fixed, zero-filled
  // buffers of the session record.
  FindSelfPath();                       // 9
  // 10: from here on an error ends the program (AbortRun outside a run).
  PrepareStub();                        // 11

  bool newShell = false;                // 12 to 16
  int status = RunStartupChecks(tail, version, &newShell);
  if (status != kStartupGoOn) return status;
  g_Ui.NewShell = newShell;

  RegisterMeterClass(instance);         // 17

  if (g_Session.StartupPrompt) {        // 18
    int answer = MessageBoxA(nullptr, g_Session.StartupPrompt, StartupPromptTitle(),
                             StartupPromptStyle(g_Session.Config->Flags));
    if (!StartupPromptAccepted(answer)) return kExitDeclined;
    g_Platform.Release(g_Session.StartupPrompt);
    g_Session.StartupPrompt = nullptr;
  }

  status = ApplyAutoSwitches(tail);     // 19, 20
  if (status != kStartupGoOn) return status;

  status = RunMainDialog();             // 21

  ReleaseWorkState();                   // 22
  FreeMessageTable();
  UnloadShellBrowseFunctions();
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
