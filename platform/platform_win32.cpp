// The Win32 platform table of the stub: files through the _l* handle
// functions, folders and drives, zero-filled global memory, OEM-to-ANSI
// conversion and the process exit. The user-facing entries start as plain
// message boxes; the interface installs its own (InstallUiHooks).
#include <windows.h>

#include "platform/platform.h"
#include "stub/report.h"

namespace {

FileHandle Win32Open(const char* path, ShareMode share) {
  int mode = OF_READ | (share == kShareDenyWrite ? OF_SHARE_DENY_WRITE : OF_SHARE_DENY_NONE);
  return (FileHandle)_lopen(path, mode);
}

FileHandle Win32Create(const char* path) { return (FileHandle)_lcreat(path, 0); }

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

bool Win32PathExists(const char* path) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(path, &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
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
  return MessageBoxA(nullptr, text, kTitle, style & ~(uint32_t)kBoxNoOwner);
}

bool Win32Pump() { return false; }
void Win32ShowStatus(const char*) {}
void Win32UpdateMeter(bool, uint16_t) {}
void Win32SetBusyCursor(bool) {}

void Win32OemToAnsi(char* text, uint32_t length) { OemToCharBuffA(text, text, length); }

void Win32Exit(int status) { ExitProcess((UINT)status); }

}  // namespace

// Constant-initialised: the stub runs no constructors.
PlatformTable g_Platform = {
    Win32Open, Win32Create, Win32Read, Win32Write, Win32Seek, Win32Close, Win32SetFileDosTime,
    Win32PathExists, Win32CreateFolder, Win32DriveType, Win32ReadVolumeLabel,
    Win32Allocate, Win32Release,
    Win32MessageBox, Win32Pump, Win32ShowStatus, Win32UpdateMeter, Win32SetBusyCursor,
    Win32OemToAnsi, Win32Exit,
};
