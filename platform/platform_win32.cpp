// The Win32 platform table of the stub: files through the _l* handle
// functions, paths through the W functions on NT and the ANSI code page on
// 95, 98 and Me, folders and drives, zero-filled global memory, OEM-to-ANSI
// conversion and the process exit. The user-facing entries start as plain
// message boxes; the interface installs its own (InstallUiHooks).
#include <windows.h>

#include "platform/platform.h"
#include "platform/text.h"
#include "platform/text_convert.h"
#include "platform/window_text_win32.h"

namespace {

// Room for a path as the system takes it; the engine's target paths hold at
// most 260 UTF-16 units, and a folder in the ANSI code page at most as many
// bytes.
const uint32_t kSystemPathUnits = 400;

// A path as the system takes it: UTF-16 for the W functions on NT, the ANSI
// code page for the A functions on 95, 98 and Me (at the same address).
struct SystemPath {
  union {
    uint16_t wide[kSystemPathUnits];
    char ansi[kSystemPathUnits * 2];
  };
  bool unicode;
};

// Converts an engine path (UTF-8; or a folder still given in the ANSI code
// page, which is not well-formed UTF-8 and is taken as it is). False when
// the path does not fit or has no exact form in the ANSI code page.
bool ToSystemPath(const char* path, SystemPath* out) {
  bool unicode = out->unicode = SystemTakesUnicodeNames();
  uint32_t length = TextLength(path);
  if (IsValidUtf8(path, length))
    return unicode ? Utf8ToUtf16(path, out->wide, kSystemPathUnits)
                   : Utf8ToSystemText(path, out->ansi, sizeof out->ansi);
  if (unicode)
    return MultiByteToWideChar(CP_ACP, 0, path, -1, (LPWSTR)out->wide, kSystemPathUnits) > 0;
  TextCopy(out->ansi, path, sizeof out->ansi);
  return length < sizeof out->ansi;
}

// The W or the A form of a system function, as the path needs; both take
// the same arguments, the path's text at the same place.
template <class F>
F Pick(const SystemPath& p, F wide, F ansi) {
  return p.unicode ? wide : ansi;
}
typedef BOOL(WINAPI* PathFunction)(const void* path);
typedef HANDLE(WINAPI* PathPointerFunction)(const void* path, void* pointer);
typedef UINT(WINAPI* TempNameFunction)(const void* folder, const void* prefix, UINT unique,
                                       void* name);
typedef HANDLE(WINAPI* CreateFunction)(const void* path, DWORD access, DWORD share, void* security,
                                       DWORD disposition, DWORD attributes, HANDLE model);

FileHandle Win32Open(const char* path, ShareMode share) {
  int mode = OF_READ | (share == kShareDenyWrite ? OF_SHARE_DENY_WRITE : OF_SHARE_DENY_NONE);
  return (FileHandle)_lopen(path, mode);
}

bool Win32Delete(const char* path) {
  SystemPath p;
  return ToSystemPath(path, &p) &&
         Pick(p, (PathFunction)(void*)DeleteFileW, (PathFunction)(void*)DeleteFileA)(p.wide);
}

// GetTempFileName creates a new file with a unique name (it never opens an
// existing one) and returns the number in it; the file is then opened for
// writing. Its path for the engine is the folder as given and the name the
// system made of the number: "qsx", the number in hex and ".tmp".
FileHandle Win32CreateTemp(const char* target, char* tempPath) {
  uint32_t cut = 0, n = 0;
  for (; target[n] && n + 1 < kTempPathSize; n++) {
    tempPath[n] = target[n];
    if (IsSeparator(target[n])) cut = n + 1;
  }
  if (target[n]) return kNoFile;
  // The folder keeps its separator only where it is a drive's root ("C:\");
  // a bare name lies in the current folder.
  tempPath[cut > 3 ? cut - 1 : cut] = 0;
  if (cut == 0) tempPath[0] = '.', tempPath[1] = 0;
  SystemPath folder, made;
  if (!ToSystemPath(tempPath, &folder)) return kNoFile;
  made.unicode = folder.unicode;
  UINT number = Pick(folder, (TempNameFunction)(void*)GetTempFileNameW,
                     (TempNameFunction)(void*)GetTempFileNameA)(
      folder.wide, folder.unicode ? (const void*)L"qsx" : "qsx", 0, made.wide);
  if (!number) return kNoFile;
  HANDLE file = Pick(made, (CreateFunction)(void*)CreateFileW, (CreateFunction)(void*)CreateFileA)(
      made.wide, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  n = TextLength(tempPath);
  if (!IsSeparator(tempPath[n - 1])) tempPath[n++] = '\\';
  if (file != INVALID_HANDLE_VALUE &&
      FormatText(tempPath + n, kTempPathSize - n, "qsx%x.tmp", number) < kTempPathSize - n - 1)
    return (FileHandle)(INT_PTR)file;
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  Pick(made, (PathFunction)(void*)DeleteFileW, (PathFunction)(void*)DeleteFileA)(made.wide);
  return kNoFile;
}

typedef BOOL(WINAPI* MoveFileExFunction)(LPCWSTR, LPCWSTR, DWORD);

// NT renames over the old file in one step (MoveFileExW, looked up at run
// time). Windows 95, 98 and Me have no replacing rename: there the old
// file is deleted just before the rename, and only when it is in the way.
bool Win32Replace(const char* from, const char* to) {
  SystemPath source, target;
  if (!ToSystemPath(from, &source) || !ToSystemPath(to, &target)) return false;
  if (source.unicode) {
    MoveFileExFunction moveEx =
        (MoveFileExFunction)(void*)GetProcAddress(GetModuleHandleA("KERNEL32"), "MoveFileExW");
    return moveEx && moveEx((LPCWSTR)source.wide, (LPCWSTR)target.wide, MOVEFILE_REPLACE_EXISTING);
  }
  if (MoveFileA(source.ansi, target.ansi)) return true;
  return DeleteFileA(target.ansi) && MoveFileA(source.ansi, target.ansi);
}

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

void Win32SetFileUtcTime(FileHandle file, uint64_t fileTime) {
  FILETIME utc = {(DWORD)fileTime, (DWORD)(fileTime >> 32)};
  SetFileTime((HANDLE)(INT_PTR)file, &utc, &utc, &utc);
}

// A symbolic link or a junction is a reparse point whose tag (the search
// data's dwReserved0) has the name-surrogate bit: it stands for another
// path. Other reparse points, such as cloud placeholders, hold ordinary
// files and folders. A reparse point that gives no tag is taken as a link.
PathKind Win32QueryPath(const char* path) {
  SystemPath p;
  if (!ToSystemPath(path, &p)) return kPathMissing;
  // Both forms of the search data agree up to the name; a system that fills
  // in no tag leaves 0.
  WIN32_FIND_DATAW found = {};
  HANDLE search = Pick(p, (PathPointerFunction)(void*)FindFirstFileW,
                       (PathPointerFunction)(void*)FindFirstFileA)(p.wide, &found);
  if (search == INVALID_HANDLE_VALUE) return kPathMissing;
  FindClose(search);
  const DWORD kReparsePoint = 0x400, kNameSurrogate = 0x20000000;
  if ((found.dwFileAttributes & kReparsePoint) &&
      (found.dwReserved0 == 0 || (found.dwReserved0 & kNameSurrogate)))
    return kPathOther;
  return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? kPathFolder : kPathFile;
}

bool Win32CreateFolder(const char* path) {
  SystemPath p;
  return ToSystemPath(path, &p) &&
         Pick(p, (PathPointerFunction)(void*)CreateDirectoryW,
              (PathPointerFunction)(void*)CreateDirectoryA)(p.wide, nullptr) != nullptr;
}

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
// One entry a line, in the order of PlatformTable.
// clang-format off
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
    Win32SetFileUtcTime,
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
// clang-format on
