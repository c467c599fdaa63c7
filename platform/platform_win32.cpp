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
// code page for the A functions on 95, 98 and Me (at the same address). Two
// are needed at most at a time (a rename's); the stub runs one thread.
union SystemPath {
  uint16_t wide[kSystemPathUnits];
  char ansi[kSystemPathUnits * 2];
};
SystemPath g_SystemPaths[2];

// Whether the paths ToSystemPath last made are UTF-16 (NT) or ANSI.
bool g_Unicode;

// Converts an engine path (UTF-8; or a folder still given in the ANSI code
// page, which is not well-formed UTF-8 and is taken as it is) into
// g_SystemPaths[slot]; null when the path does not fit or has no exact form
// in the ANSI code page.
const void* ToSystemPath(const char* path, int slot = 0) {
  SystemPath* out = &g_SystemPaths[slot];
  uint32_t length = TextLength(path);
  bool utf8 = IsValidUtf8(path, length), done;
  if ((g_Unicode = SystemTakesUnicodeNames())) {
    done = utf8 ? Utf8ToUtf16(path, out->wide, kSystemPathUnits)
                : MultiByteToWideChar(CP_ACP, 0, path, -1, (LPWSTR)out->wide, kSystemPathUnits) > 0;
  } else if (utf8) {
    done = Utf8ToSystemText(path, out->ansi, sizeof out->ansi);
  } else {
    TextCopy(out->ansi, path, sizeof out->ansi);
    done = length < sizeof out->ansi;
  }
  return done ? out : nullptr;
}

// The W and the A form of a system function take the same arguments, the
// path's text at the same place: the one the system takes is called.
typedef BOOL(WINAPI* PathFunction)(const void* path);
typedef HANDLE(WINAPI* PathPointerFunction)(const void* path, void* pointer);
typedef HANDLE(WINAPI* CreateFunction)(const void* path, DWORD access, DWORD share, void* security,
                                       DWORD disposition, DWORD attributes, HANDLE model);
#define QSFX_PICK(type, name) ((type)(g_Unicode ? (void*)name##W : (void*)name##A))

// As _lopen opens for reading, by the path's system form.
FileHandle Win32Open(const char* path, ShareMode share) {
  const void* p = ToSystemPath(path);
  if (!p) return kNoFile;
  DWORD others = share == kShareDenyWrite ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE file = QSFX_PICK(CreateFunction, CreateFile)(
      p, GENERIC_READ, others, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return (FileHandle)(INT_PTR)file;
}

bool Win32Delete(const char* path) {
  const void* p = ToSystemPath(path);
  return p && QSFX_PICK(PathFunction, DeleteFile)(p);
}

// A new file named "qsx", hex digits and ".tmp" in the target's folder,
// created exclusively (CREATE_NEW fails on any existing name, a link
// included), so no existing path is ever opened for writing; up to 100
// names are tried.
FileHandle Win32CreateTemp(const char* target, char* tempPath) {
  uint32_t cut = 0, n = 0;
  for (; target[n] && n + 1 < kTempPathSize; n++) {
    tempPath[n] = target[n];
    if (IsSeparator(target[n])) cut = n + 1;
  }
  if (target[n]) return kNoFile;
  // A bare name lies in the current folder.
  if (cut == 0) tempPath[0] = '.', tempPath[1] = '\\', cut = 2;
  uint32_t seed = GetTickCount();
  for (uint32_t attempt = 0; attempt < 100; attempt++) {
    FormatText(tempPath + cut, kTempPathSize - cut, "qsx%x.tmp", seed + attempt);
    const void* p = ToSystemPath(tempPath);
    if (!p) break;
    HANDLE file = QSFX_PICK(CreateFunction, CreateFile)(p, GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                                        CREATE_NEW, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) return (FileHandle)(INT_PTR)file;
  }
  return kNoFile;
}

typedef BOOL(WINAPI* MoveFileExFunction)(LPCWSTR, LPCWSTR, DWORD);

// NT renames over the old file in one step (MoveFileExW, looked up at run
// time). Windows 95, 98 and Me have no replacing rename: there the old
// file is deleted just before the rename, and only when the rename failed
// because it is in the way (any other failure leaves it alone).
bool Win32Replace(const char* from, const char* to) {
  const void* source = ToSystemPath(from, 0);
  const void* target = ToSystemPath(to, 1);
  if (!source || !target) return false;
  if (g_Unicode) {
    MoveFileExFunction moveEx =
        (MoveFileExFunction)(void*)GetProcAddress(GetModuleHandleA("KERNEL32"), "MoveFileExW");
    return moveEx && moveEx((LPCWSTR)source, (LPCWSTR)target, MOVEFILE_REPLACE_EXISTING);
  }
  if (MoveFileA((LPCSTR)source, (LPCSTR)target)) return true;
  return GetLastError() == ERROR_ALREADY_EXISTS && DeleteFileA((LPCSTR)target) &&
         MoveFileA((LPCSTR)source, (LPCSTR)target);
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

void Win32SetFileUtcTime(FileHandle file, uint64_t fileTime) {
  FILETIME utc = {(DWORD)fileTime, (DWORD)(fileTime >> 32)};
  SetFileTime((HANDLE)(INT_PTR)file, &utc, &utc, &utc);
}

void Win32SetFileDosTime(FileHandle file, uint16_t dosDate, uint16_t dosTime) {
  FILETIME local, utc;
  if (DosDateTimeToFileTime(dosDate, dosTime, &local) && LocalFileTimeToFileTime(&local, &utc))
    Win32SetFileUtcTime(file, (uint64_t)utc.dwHighDateTime << 32 | utc.dwLowDateTime);
}

// A symbolic link or a junction is a reparse point whose tag (the search
// data's dwReserved0) has the name-surrogate bit: it stands for another
// path. Other reparse points, such as cloud placeholders, hold ordinary
// files and folders. A reparse point that gives no tag is taken as a link.
PathKind Win32QueryPath(const char* path) {
  const void* p = ToSystemPath(path);
  // Both forms of the search data agree up to the name; a system that fills
  // in no tag leaves 0.
  WIN32_FIND_DATAW found;
  found.dwReserved0 = 0;
  HANDLE search =
      p ? QSFX_PICK(PathPointerFunction, FindFirstFile)(p, &found) : INVALID_HANDLE_VALUE;
  if (search == INVALID_HANDLE_VALUE) return kPathMissing;
  FindClose(search);
  const DWORD kReparsePoint = 0x400, kNameSurrogate = 0x20000000;
  if ((found.dwFileAttributes & kReparsePoint) &&
      (found.dwReserved0 == 0 || (found.dwReserved0 & kNameSurrogate)))
    return kPathOther;
  return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? kPathFolder : kPathFile;
}

bool Win32CreateFolder(const char* path) {
  const void* p = ToSystemPath(path);
  return p && QSFX_PICK(PathPointerFunction, CreateDirectory)(p, nullptr);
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

// NT 4 and later answer through IsProcessorFeaturePresent (SSE2 present and
// enabled); 95 lacks the function and never saves the registers.
bool Win32VectorRegistersSaved() {
  typedef BOOL(WINAPI * FeatureFunction)(DWORD feature);
  const DWORD kSse2Enabled = 10;  // PF_XMMI64_INSTRUCTIONS_AVAILABLE
  FeatureFunction present = (FeatureFunction)(void*)GetProcAddress(GetModuleHandleA("KERNEL32"),
                                                                   "IsProcessorFeaturePresent");
  return present && present(kSse2Enabled);
}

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
    Win32VectorRegistersSaved,
};
// clang-format on
