// The Win32 platform table of the stub: files through the _l* handle
// functions, folders and drives, zero-filled global memory, OEM-to-ANSI
// conversion and the process exit. The user-facing entries start as plain
// message boxes; the interface installs its own (InstallUiHooks).
#include <windows.h>

#include "platform/platform.h"
#include "platform/window_text_win32.h"

namespace {

FileHandle Win32Open(const char* path, ShareMode share) {
  int mode = OF_READ | (share == kShareDenyWrite ? OF_SHARE_DENY_WRITE : OF_SHARE_DENY_NONE);
  return (FileHandle)_lopen(path, mode);
}

// GetTempFileNameA creates a new file with a unique name (it never opens an
// existing one); it is then opened for writing.
FileHandle Win32CreateTemp(const char* target, char* tempPath) {
  char folder[kTempPathSize];
  uint32_t cut = 0, n = 0;
  for (; target[n] && n + 1 < kTempPathSize; n++) {
    folder[n] = target[n];
    if (target[n] == '\\' || target[n] == '/') cut = n + 1;
  }
  if (target[n]) return kNoFile;
  // The folder keeps its separator only where it is a drive's root ("C:\");
  // a bare name lies in the current folder.
  folder[cut > 3 ? cut - 1 : cut] = 0;
  if (cut == 0) folder[0] = '.', folder[1] = 0;
  if (!GetTempFileNameA(folder, "qsx", 0, tempPath)) return kNoFile;
  HFILE file = _lopen(tempPath, OF_WRITE | OF_SHARE_DENY_WRITE);
  if (file == HFILE_ERROR) DeleteFileA(tempPath);
  return (FileHandle)file;
}

typedef BOOL(WINAPI* MoveFileExFunction)(LPCSTR, LPCSTR, DWORD);

// NT renames over the old file in one step (MoveFileExA, looked up at run
// time). Windows 95 and 98 have no replacing rename: there the old file is
// deleted first, and only when the system says it cannot do better.
bool Win32Replace(const char* from, const char* to) {
  MoveFileExFunction moveEx =
      (MoveFileExFunction)(void*)GetProcAddress(GetModuleHandleA("KERNEL32"), "MoveFileExA");
  if (moveEx) {
    if (moveEx(from, to, MOVEFILE_REPLACE_EXISTING)) return true;
    if (GetLastError() != ERROR_CALL_NOT_IMPLEMENTED) return false;
  }
  if (MoveFileA(from, to)) return true;
  return DeleteFileA(to) && MoveFileA(from, to);
}

bool Win32Delete(const char* path) { return DeleteFileA(path) != 0; }

int32_t Win32Read(FileHandle file, void* buffer, uint32_t count) {
  return (int32_t)_lread((HFILE)file, buffer, count);
}

int32_t Win32Write(FileHandle file, const void* buffer, uint32_t count) {
  return (int32_t)_lwrite((HFILE)file, static_cast<const char*>(buffer), count);
}

int32_t Win32Seek(FileHandle file, int32_t offset, SeekOrigin origin) {
  return (int32_t)_llseek((HFILE)file, offset, (int)origin);
}

void Win32Close(FileHandle file) { _lclose((HFILE)file); }

void Win32SetFileDosTime(FileHandle file, uint16_t dosDate, uint16_t dosTime) {
  FILETIME local, utc;
  if (!DosDateTimeToFileTime(dosDate, dosTime, &local)) return;
  if (!LocalFileTimeToFileTime(&local, &utc)) return;
  SetFileTime((HANDLE)(INT_PTR)file, &utc, &utc, &utc);
}

// A symbolic link or a junction is a reparse point whose tag (the search
// data's dwReserved0) has the name-surrogate bit: it stands for another
// path. Other reparse points, such as cloud placeholders, hold ordinary
// files and folders. A reparse point that gives no tag is taken as a link.
PathKind Win32QueryPath(const char* path) {
  WIN32_FIND_DATAA found = {};  // a system that fills in no tag leaves 0
  HANDLE search = FindFirstFileA(path, &found);
  if (search == INVALID_HANDLE_VALUE) return kPathMissing;
  FindClose(search);
  const DWORD kReparsePoint = 0x400, kNameSurrogate = 0x20000000;
  if ((found.dwFileAttributes & kReparsePoint) &&
      (found.dwReserved0 == 0 || (found.dwReserved0 & kNameSurrogate)))
    return kPathOther;
  return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? kPathFolder : kPathFile;
}

bool Win32CreateFolder(const char* path) { return CreateDirectoryA(path, nullptr) != 0; }

uint32_t Win32DriveType(const char* root) { return GetDriveTypeA(root); }

bool Win32ReadVolumeLabel(const char* root, char* label, uint32_t size) {
  return GetVolumeInformationA(root, label, size, nullptr, nullptr, nullptr, nullptr, 0) != 0;
}

void* Win32Allocate(uint32_t size) { return (void*)GlobalAlloc(GPTR, size ? size : 1); }

void Win32Release(void* block) {
  if (block) GlobalFree((HGLOBAL)block);
}

// Until the interface installs its hooks: a box without owner.
int Win32MessageBox(const char* text, uint32_t style) {
  return MessageBoxUtf8(nullptr, text, kTitle, style & ~(uint32_t)kBoxNoOwner);
}

bool Win32Pump() { return false; }
void Win32ShowStatus(const char*) {}
void Win32UpdateMeter(uint16_t) {}
void Win32SetBusyCursor(bool) {}

void Win32OemToAnsi(char* text, uint32_t length) { OemToCharBuffA(text, text, length); }

void Win32Exit(int status) { ExitProcess((UINT)status); }

}  // namespace

// Constant-initialised: the stub runs no constructors.
PlatformTable g_Platform = {
    Win32Open,
    Win32CreateTemp,
    Win32Replace,
    Win32Delete,
    Win32Read,
    Win32Write,
    Win32Seek,
    Win32Close,
    Win32SetFileDosTime,
    Win32QueryPath,
    Win32CreateFolder,
    Win32DriveType,
    Win32ReadVolumeLabel,
    Win32Allocate,
    Win32Release,
    Win32MessageBox,
    Win32Pump,
    Win32ShowStatus,
    Win32UpdateMeter,
    Win32SetBusyCursor,
    Win32OemToAnsi,
    Win32Exit,
};
