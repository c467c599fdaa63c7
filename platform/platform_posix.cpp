// The POSIX platform table: files through file descriptors, memory through
// calloc, and a user who answers through settings (used by qsfx and tests).
#include "platform/platform_posix.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "platform/text.h"

PosixUser g_PosixUser;
int g_PosixLastError;

namespace {

// Remembers why a file operation failed, for the message that reports it.
template <class T>
T Failed(T result) {
  g_PosixLastError = errno;
  return result;
}

// The engine builds its paths with '\' as the Win32 stub does; here every
// '\' in a path the table receives is a separator and becomes '/'.
struct NativePath {
  char text[4096];
  bool fits;
  explicit NativePath(const char* path) {
    uint32_t n = 0;
    for (; path[n] && n + 1 < sizeof text; n++) text[n] = path[n] == '\\' ? '/' : path[n];
    text[n] = 0;
    fits = path[n] == 0;
  }
};

FileHandle PosixOpen(const char* path, ShareMode) {
  NativePath native(path);
  int fd = native.fits ? open(native.text, O_RDONLY | O_CLOEXEC) : -1;
  return fd < 0 ? kNoFile : fd;
}

// A new file named ".qsfx-" and twelve random letters in the target's
// folder: created exclusively (O_EXCL also refuses a link at that name), so
// no existing path is ever opened for writing.
FileHandle PosixCreateTemp(const char* target, char* tempPath) {
  NativePath native(target);
  if (!native.fits) return kNoFile;
  char* slash = strrchr(native.text, '/');
  size_t folderLength = slash ? (size_t)(slash - native.text) + 1 : 0;
  static const char kPrefix[] = ".qsfx-";
  static const size_t kRandomLetters = 12;
  if (folderLength + sizeof kPrefix + kRandomLetters + 4 > kTempPathSize) {
    errno = ENAMETOOLONG;
    return Failed(kNoFile);
  }
  for (int attempt = 0; attempt < 100; attempt++) {
    uint8_t noise[kRandomLetters];
    if (getrandom(noise, sizeof noise, 0) != (ssize_t)sizeof noise) return Failed(kNoFile);
    char* p = tempPath;
    memcpy(p, native.text, folderLength);
    p += folderLength;
    memcpy(p, kPrefix, sizeof kPrefix - 1);
    p += sizeof kPrefix - 1;
    for (uint8_t n : noise) *p++ = "abcdefghijklmnopqrstuvwxyz0123456789"[n % 36];
    memcpy(p, ".tmp", 5);
    int fd = open(tempPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
  }
  return Failed(kNoFile);
}

// rename() replaces the directory entry `to` itself: a file there is
// replaced, never written through, and another file sharing its data (a
// hard link) keeps its contents.
bool PosixReplace(const char* from, const char* to) {
  NativePath source(from), target(to);
  if (!source.fits || !target.fits) return false;
  return rename(source.text, target.text) == 0 || Failed(false);
}

bool PosixDelete(const char* path) {
  NativePath native(path);
  return native.fits && unlink(native.text) == 0;
}

int32_t PosixRead(FileHandle file, void* buffer, uint32_t count) {
  uint32_t done = 0;
  while (done < count) {
    ssize_t n = read(file, static_cast<char*>(buffer) + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += (uint32_t)n;
  }
  return (int32_t)done;
}

int32_t PosixWrite(FileHandle file, const void* buffer, uint32_t count) {
  uint32_t done = 0;
  while (done < count) {
    ssize_t n = write(file, static_cast<const char*>(buffer) + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      g_PosixLastError = errno;
      return done ? (int32_t)done : -1;
    }
    done += (uint32_t)n;
  }
  return (int32_t)done;
}

int32_t PosixSeek(FileHandle file, int32_t offset, SeekOrigin origin) {
  int whence = origin == kSeekSet ? SEEK_SET : origin == kSeekCur ? SEEK_CUR : SEEK_END;
  off_t pos = lseek(file, offset, whence);
  if (pos < 0 || pos > 0x7FFFFFFF) return -1;
  return (int32_t)pos;
}

void PosixClose(FileHandle file) { close(file); }

// DOS date and time as local time; a date that does not exist leaves the file
// as it is.
void PosixSetFileDosTime(FileHandle file, uint16_t dosDate, uint16_t dosTime) {
  struct tm t = {};
  t.tm_year = 80 + (dosDate >> 9);
  t.tm_mon = ((dosDate >> 5) & 15) - 1;
  t.tm_mday = dosDate & 31;
  t.tm_hour = dosTime >> 11;
  t.tm_min = (dosTime >> 5) & 63;
  t.tm_sec = (dosTime & 31) * 2;
  t.tm_isdst = -1;
  static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_mday > kDays[t.tm_mon]) return;
  int year = 1900 + t.tm_year;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (t.tm_mon == 1 && t.tm_mday == 29 && !leap) return;
  if (t.tm_hour > 23 || t.tm_min > 59 || t.tm_sec > 59) return;
  time_t when = mktime(&t);
  if (when == (time_t)-1) return;
  struct timespec times[2] = {{when, 0}, {when, 0}};
  futimens(file, times);
}

// 100-nanosecond units since 1601 to seconds and nanoseconds since 1970.
void PosixSetFileUtcTime(FileHandle file, uint64_t fileTime) {
  const int64_t kUnixEpoch = 116444736000000000LL, kPerSecond = 10000000;
  int64_t units = (int64_t)(fileTime - (uint64_t)kUnixEpoch);
  int64_t seconds = units / kPerSecond, rest = units % kPerSecond;
  if (rest < 0) seconds--, rest += kPerSecond;
  struct timespec times[2] = {{(time_t)seconds, (long)(rest * 100)},
                              {(time_t)seconds, (long)(rest * 100)}};
  futimens(file, times);
}

PathKind PosixQueryPath(const char* path) {
  NativePath native(path);
  struct stat st;
  if (!native.fits || lstat(native.text, &st) != 0) return kPathMissing;
  if (S_ISREG(st.st_mode)) return kPathFile;
  if (S_ISDIR(st.st_mode)) return kPathFolder;
  return kPathOther;
}

bool PosixCreateFolder(const char* path) {
  NativePath native(path);
  return native.fits && (mkdir(native.text, 0755) == 0 || Failed(false));
}

uint32_t PosixDriveType(const char*) { return 3; }  // every "drive" is a fixed disk

bool PosixReadVolumeLabel(const char* root, char* label, uint32_t size) {
  if (!g_PosixUser.ReadVolumeLabel) return false;
  return g_PosixUser.ReadVolumeLabel(root, label, size);
}

void* PosixAllocate(uint32_t size) { return calloc(1, size ? size : 1); }
void PosixRelease(void* block) { free(block); }

int PosixMessageBox(const char* text, uint32_t style) {
  if (g_PosixUser.MessageBox) return g_PosixUser.MessageBox(text, style);
  fprintf(stderr, "%s\n", text);
  switch (style & 0xF) {
    case kBoxOkCancel:
      return kAnswerCancel;
    case kBoxAbortRetryIgnore:
      return kAnswerAbort;
    case kBoxYesNoCancel:
      return kAnswerCancel;
    case kBoxYesNo:
      return kAnswerNo;
    default:
      return kAnswerOk;
  }
}

bool PosixPump() { return g_PosixUser.PumpMessages ? g_PosixUser.PumpMessages() : false; }
void PosixShowStatus(const char* text) {
  if (g_PosixUser.ShowStatus) g_PosixUser.ShowStatus(text);
}
void PosixUpdateMeter(uint16_t percent) {
  if (g_PosixUser.UpdateMeter) g_PosixUser.UpdateMeter(percent);
}
void PosixSetBusyCursor(bool) {}
void PosixOemToAnsi(char*, uint32_t) {}  // the texts are ASCII
[[noreturn]] void PosixExit(int status) {
  if (g_PosixUser.ExitProgram) g_PosixUser.ExitProgram(status);
  exit(status);
}

// Linux and the BSDs save the SSE registers on every processor that has them.
bool PosixVectorRegistersSaved() { return true; }

}  // namespace

// One entry a line, in the order of PlatformTable.
// clang-format off
const PlatformTable kPosixPlatform = {
    PosixOpen,
    PosixCreateTemp,
    PosixReplace,
    PosixDelete,
    PosixRead,
    PosixWrite,
    PosixSeek,
    PosixClose,
    PosixSetFileDosTime,
    PosixSetFileUtcTime,
    PosixQueryPath,
    PosixCreateFolder,
    PosixDriveType,
    PosixReadVolumeLabel,
    PosixAllocate,
    PosixRelease,
    PosixMessageBox,
    PosixPump,
    PosixShowStatus,
    PosixUpdateMeter,
    PosixSetBusyCursor,
    PosixOemToAnsi,
    PosixExit,
    PosixVectorRegistersSaved,
};
// clang-format on

PlatformTable g_Platform = kPosixPlatform;

void InstallPosixPlatform() {
  g_Platform = kPosixPlatform;
  g_PosixUser = PosixUser{};
  g_PosixLastError = 0;
}
