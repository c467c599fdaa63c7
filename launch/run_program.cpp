// Installer mode: the temporary folder (created under a name nobody can
// guess, removed as a tree without following links), and the stored command,
// started by its full path in the extraction folder and waited for. The
// folder comes and goes in UTF-8, as the stub keeps it; the system functions
// here take it in the ANSI code page, exactly or not at all.
#include <windows.h>

#include "launch/launch.h"

#include "platform/platform.h"
#include "platform/text.h"
#include "platform/text_convert.h"
#include "core/messages.h"
#include "core/report.h"
#include "core/settings.h"
#include "stub/startup.h"

namespace {

const DWORD kReparsePoint = 0x400;            // FILE_ATTRIBUTE_REPARSE_POINT (NT 5 on)
const DWORD kRemovalPatience = 10000;         // ms of retries while files are in use
const DWORD kRemovalPause = 250;              // ms between two attempts
const DWORD kWaitSlice = 100;                 // ms between two looks at the message queue
const uint32_t kTreePathSize = MAX_PATH + 4;  // a path and "\*"
const int kNameAttempts = 16;

typedef BOOLEAN(WINAPI* GenRandomFn)(void*, ULONG);

// 64 unpredictable bits: the system's generator where ADVAPI32 has it
// (looked up; XP on), mixed with the clock, the ids and a stack address.
void RandomBits(uint32_t* bits) {
  bits[0] = GetTickCount() ^ (uint32_t)(uintptr_t)&bits;
  bits[1] = GetCurrentProcessId() * 0x9E3779B1u ^ GetCurrentThreadId();
  HMODULE advapi = GetModuleHandleA("advapi32.dll");
  GenRandomFn generate =
      advapi ? (GenRandomFn)(void*)GetProcAddress(advapi, "SystemFunction036") : nullptr;
  uint32_t system[2] = {0, 0};
  if (generate && generate(system, sizeof system)) {
    bits[0] ^= system[0];
    bits[1] ^= system[1];
  }
  static uint32_t counter;
  counter += 0x6D2B79F5u;
  for (int round = 0; round < 4; round++) {
    bits[0] = (bits[0] ^ (bits[1] >> 15)) * 0x85EBCA6Bu + counter;
    bits[1] = (bits[1] ^ (bits[0] >> 13)) * 0xC2B2AE35u + round;
  }
}

// Empties and removes the folder `path` (a buffer of kTreePathSize bytes,
// given back as it came). Links and junctions inside are removed as
// entries, never entered. True when the folder is gone.
bool RemoveTree(char* path) {
  uint32_t length = TextLength(path);
  if (length + 3 > kTreePathSize) return false;
  TextAppend(path, "\\*", kTreePathSize);
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(path, &found);
  path[length] = 0;
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const char* name = found.cFileName;
      // A name the ANSI code page cannot hold comes with '?' in it (never
      // part of a real name); its short form reaches the same file.
      for (const char* c = name; *c; c++)
        if (*c == '?') name = found.cAlternateFileName;
      if (TextEquals(name, ".") || TextEquals(name, "..")) continue;
      if (length + 1 + TextLength(name) + 3 > kTreePathSize) continue;
      path[length] = '\\';
      TextCopy(path + length + 1, name, kTreePathSize - length - 1);
      DWORD attributes = found.dwFileAttributes;
      if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (attributes & kReparsePoint)
          RemoveDirectoryA(path);
        else
          RemoveTree(path);
      } else {
        if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path);
      }
      path[length] = 0;
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  return RemoveDirectoryA(path) != 0;
}

// Keeps the dialog painted and answers other programs' messages while the
// program runs.
void DispatchWaitingMessages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

int CannotStart(const char* program) {
  char shown[kPathSize * 4];
  EscapeControls(shown, sizeof shown, program);
  FormatText(g_MessageBuffer, kMessageBufferSize, GetMessageText(kMsgCannotStart), shown);
  g_Platform.MessageBox(g_MessageBuffer, kBoxOk | kBoxIconStop);
  return kRunFailed;
}

}  // namespace

bool CreateTempFolder(char* folder) {
  char base[kPathSize];
  DWORD length = GetTempPathA(sizeof base, base);
  if (length == 0 || length >= sizeof base) return false;
  for (int attempt = 0; attempt < kNameAttempts; attempt++) {
    uint32_t bits[2];
    RandomBits(bits);
    char name[32];
    FormatText(name, sizeof name, "qsx-%08x%08x", bits[0], bits[1]);
    TextCopy(folder, base, kPathSize);
    if (!IsSeparator(folder[TextLength(folder) - 1]) && !TextAppend(folder, "\\", kPathSize))
      return false;
    if (!TextAppend(folder, name, kPathSize)) return false;
    // Creates a new folder or fails: an existing name (a link included) is
    // never taken over.
    if (CreateDirectoryA(folder, nullptr)) {
      char made[kPathSize];
      TextCopy(made, folder, sizeof made);
      if (SystemTextToUtf8(made, TextLength(made), folder, kPathSize) >= 0) return true;
      RemoveDirectoryA(made);
      return false;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

void RemoveTempFolder(const char* folder) {
  char path[kTreePathSize];
  if (!Utf8ToSystemText(folder, path, kPathSize)) return;
  DWORD start = GetTickCount();
  for (;;) {
    if (RemoveTree(path) || g_Platform.QueryPath(folder) == kPathMissing) return;
    // A program that has just ended may keep files open for a moment.
    if (GetTickCount() - start >= kRemovalPatience) break;
    Sleep(kRemovalPause);
  }
  FormatText(g_MessageBuffer, kMessageBufferSize, GetMessageText(kMsgTempFolderLeft), folder);
  g_Platform.MessageBox(g_MessageBuffer, kBoxOk | kBoxIconExclamation);
}

int RunProgram(const char* folder) {
  char program[kPathSize];
  const char* arguments = nullptr;
  if (!SplitRunCommand(g_Settings.RunCommand, program, &arguments))
    return CannotStart(g_Settings.RunCommand);
  // The folder as a full path (the one typed into the dialog may be
  // relative): the program's path and its working folder.
  char full[kPathSize], systemForm[kPathSize];
  if (!Utf8ToSystemText(folder, systemForm, sizeof systemForm)) return CannotStart(program);
  DWORD length = GetFullPathNameA(systemForm, sizeof full, full, nullptr);
  if (length == 0 || length >= sizeof full) return CannotStart(program);
  folder = full;
  char path[kPathSize];
  TextCopy(path, folder, sizeof path);
  bool fits = IsSeparator(path[TextLength(path) - 1]) || TextAppend(path, "\\", sizeof path);
  // A command of flag 0x200000 is UTF-8, an older one in the ANSI code page.
  const char* name = program;
  char systemArguments[kPathSize];
  if (g_Settings.Config && (g_Settings.Config->Flags & kFlagUtf8Texts)) {
    if (!Utf8ToSystemText(program, systemForm, sizeof systemForm) ||
        !Utf8ToSystemText(arguments, systemArguments, sizeof systemArguments))
      return CannotStart(program);
    name = systemForm;
    arguments = systemArguments;
  }
  // Only the file that the run has just written is started: never one that
  // was there before and kept (a run that skips or keeps existing files).
  if (!fits || !TextAppend(path, name, sizeof path) || !g_Run.ProgramWritten)
    return CannotStart(program);

  const char* passOn = g_Settings.PassOnArguments ? g_Settings.PassOnArguments : "";
  uint32_t size = TextLength(path) + TextLength(arguments) + TextLength(passOn) + 8;
  char* commandLine = static_cast<char*>(g_Platform.Allocate(size));
  if (!commandLine) return CannotStart(program);
  FormatText(commandLine, size, "\"%s\"", path);
  if (arguments[0]) {
    TextAppend(commandLine, " ", size);
    TextAppend(commandLine, arguments, size);
  }
  if (passOn[0]) {
    TextAppend(commandLine, " ", size);
    TextAppend(commandLine, passOn, size);
  }

  STARTUPINFOA startup;
  MemFill(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  MemFill(&process, 0, sizeof process);
  // By its full path, in the extraction folder; no handle is inherited.
  BOOL started = CreateProcessA(path, commandLine, nullptr, nullptr, FALSE, 0, nullptr, folder,
                                &startup, &process);
  g_Platform.Release(commandLine);
  if (!started) return CannotStart(program);
  CloseHandle(process.hThread);
  while (WaitForSingleObject(process.hProcess, kWaitSlice) == WAIT_TIMEOUT)
    DispatchWaitingMessages();
  DWORD code = kRunFailed;
  if (!GetExitCodeProcess(process.hProcess, &code)) code = kRunFailed;
  CloseHandle(process.hProcess);
  return (int)code;
}
