// The native platform overlays that qsfx extract and qsfx test lay over the
// POSIX table: reading the archive ahead, writing output behind, the table
// that writes to nowhere for qsfx test, and the volume drive of spanned sets
// (disk folders in place of removable disks, and a "user" who swaps them when
// the engine asks). Every overlay changes entries of g_Platform (and of
// g_PosixUser); RestoreNativePlatform puts back the table saved when the
// first one was laid. DecoderScope, for the decoder's runs of its own (the
// builder's test of an entry's data), saves and puts back its own.
#include "builder/native/native_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <errno.h>
#include <sys/stat.h>

#include "archive/current_entry.h"
#include "builder/native/shown_text.h"
#include "core/report.h"
#include "decode/decoder.h"
#include "platform/platform.h"
#include "platform/platform_posix.h"
#include "platform/text.h"
#include "core/messages.h"

namespace {

// The tables as they were before the first overlay.
struct SavedTables {
  bool Saved = false;
  PlatformTable Platform;
  PosixUser User;
};
SavedTables g_Saved;

void SaveTables() {
  if (g_Saved.Saved) return;
  g_Saved.Platform = g_Platform;
  g_Saved.User = g_PosixUser;
  g_Saved.Saved = true;
}

// ---- reading the archive ahead ----------------------------------------------
// The engine reads the archive in small exact pieces (headers, names, 2048-
// byte data blocks). Natively they are served from a larger window read with
// pread, which gives the same bytes and results with far fewer system calls.
const uint32_t kReadAheadSize = 256 * 1024;

struct ReadAhead {
  FileHandle File = kNoFile;
  uint8_t* Buffer = nullptr;
  uint64_t BufferStart = 0;  // file offset of Buffer[0]
  uint32_t BufferLength = 0;
  uint64_t Position = 0;  // the handle's position as the engine sees it
};
ReadAhead g_ReadAhead;

int32_t ReadAheadRead(FileHandle file, void* buffer, uint32_t count) {
  if (file != g_ReadAhead.File) return kPosixPlatform.ReadFile(file, buffer, count);
  ReadAhead& r = g_ReadAhead;
  uint8_t* to = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    if (r.Position >= r.BufferStart && r.Position < r.BufferStart + r.BufferLength) {
      uint32_t at = (uint32_t)(r.Position - r.BufferStart);
      uint32_t piece = r.BufferLength - at;
      if (piece > count - done) piece = count - done;
      memcpy(to + done, r.Buffer + at, piece);
      done += piece;
      r.Position += piece;
      continue;
    }
    ssize_t got;
    do {
      got = pread(file, r.Buffer, kReadAheadSize, (off_t)r.Position);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return done ? (int32_t)done : -1;
    r.BufferStart = r.Position;
    r.BufferLength = (uint32_t)got;
    if (got == 0) break;
  }
  return (int32_t)done;
}

int32_t ReadAheadSeek(FileHandle file, int32_t offset, SeekOrigin origin) {
  if (file != g_ReadAhead.File) return kPosixPlatform.SeekFile(file, offset, origin);
  int64_t base = 0;
  if (origin == kSeekCur) base = (int64_t)g_ReadAhead.Position;
  if (origin == kSeekEnd) {
    struct stat st;
    if (fstat(file, &st) != 0) return -1;
    base = st.st_size;
  }
  int64_t position = base + offset;
  if (position < 0 || position > 0x7FFFFFFF) return -1;
  g_ReadAhead.Position = (uint64_t)position;
  return (int32_t)position;
}

// ---- writing behind -----------------------------------------------------------
// The engine writes its output in 2048-byte blocks. Natively they are gathered
// into a larger buffer per output file and written when it fills, and at the
// latest when the engine sets the file's time, which it does once per file
// after its last write and before closing it. A write that fails there is
// reported as the stub reports it (message 35 with the file's path), so no
// failed write goes unreported; the blocks gathered before it count as
// written, as they would have been.
const uint32_t kWriteBehindSize = 256 * 1024;

struct WriteBehind {
  FileHandle File = kNoFile;
  uint8_t* Buffer = nullptr;
  uint32_t Length = 0;
};
WriteBehind g_WriteBehind;

// Writes what is gathered; false when the file took less than all of it.
bool FlushWriteBehind() {
  WriteBehind& w = g_WriteBehind;
  uint32_t length = w.Length;
  w.Length = 0;
  if (length == 0 || w.File == kNoFile) return true;
  return kPosixPlatform.WriteFile(w.File, w.Buffer, length) == (int32_t)length;
}

int32_t WriteBehindWrite(FileHandle file, const void* buffer, uint32_t count) {
  WriteBehind& w = g_WriteBehind;
  if (file != w.File) {
    if (!FlushWriteBehind()) return -1;
    w.File = file;
  }
  if (count > kWriteBehindSize - w.Length && !FlushWriteBehind()) return -1;
  if (count > kWriteBehindSize) return kPosixPlatform.WriteFile(file, buffer, count);
  memcpy(w.Buffer + w.Length, buffer, count);
  w.Length += count;
  return (int32_t)count;
}

// A file is dated once it is whole: what is still gathered is written first.
void FlushBeforeDating(FileHandle file) {
  if (file == g_WriteBehind.File && !FlushWriteBehind()) {
    ReportMessage(kMsgWriteError, g_Entry.DisplayPath);  // the run removes the file
  }
}

void WriteBehindSetTime(FileHandle file, uint16_t dosDate, uint16_t dosTime) {
  FlushBeforeDating(file);
  kPosixPlatform.SetFileDosTime(file, dosDate, dosTime);
}

void WriteBehindSetUtcTime(FileHandle file, uint64_t fileTime) {
  FlushBeforeDating(file);
  kPosixPlatform.SetFileUtcTime(file, fileTime);
}

void WriteBehindClose(FileHandle file) {
  if (file == g_WriteBehind.File) {
    // Only a run that already ends with an error closes a file with blocks
    // still gathered; they are written as far as they go.
    FlushWriteBehind();
    g_WriteBehind.File = kNoFile;
  }
  kPosixPlatform.CloseFile(file);
}

// ---- qsfx test: a table that writes to nowhere ----------------------------
// Output files are never created: their handles are counted tokens, their
// writes are counted and dropped, and no path exists yet, so nothing is asked.
const FileHandle kFirstNowhereHandle = 0x40000000;
FileHandle g_NextNowhere = kFirstNowhereHandle;
uint64_t g_NowhereBytes = 0;
bool g_NowhereListed = true;

bool IsNowhere(FileHandle file) { return file >= kFirstNowhereHandle; }

FileHandle NowhereCreate(const char* target, char* tempPath) {
  // Target paths are the destination "." joined with the stored name.
  const char* name = target[0] == '.' && IsSeparator(target[1]) ? target + 2 : target;
  std::string shown = NativeText(name, false);
  if (g_NowhereListed) printf("  testing: %s\n", shown.c_str());
  TextCopy(tempPath, target, kTempPathSize);
  return g_NextNowhere++;
}

int32_t NowhereWrite(FileHandle file, const void* buffer, uint32_t count) {
  if (!IsNowhere(file)) return kPosixPlatform.WriteFile(file, buffer, count);
  g_NowhereBytes += count;
  return (int32_t)count;
}

void NowhereClose(FileHandle file) {
  if (!IsNowhere(file)) kPosixPlatform.CloseFile(file);
}

void NowhereSetTime(FileHandle, uint16_t, uint16_t) {}
void NowhereSetUtcTime(FileHandle, uint64_t) {}
bool NowhereReplace(const char*, const char*) { return true; }
bool NowhereDelete(const char*) { return true; }
PathKind NowhereQueryPath(const char*) { return kPathMissing; }
bool NowhereCreateFolder(const char*) { return true; }

enum Question { kOtherQuestion, kInsertDiskQuestion, kInsertLastQuestion, kBadLabelQuestion };

struct Drive {
  std::vector<std::string> Folders;
  size_t Current = 0;                // the folder in the drive
  size_t Moves = 0;                  // folders put in since a volume was last opened
  std::string VolumeExe, VolumeZip;  // the volume paths the engine opens
  bool Interactive = false;
  FILE* Input = nullptr;
  int (*NextAnswerer)(const char*, uint32_t) = nullptr;
};
Drive g_Drive;

// SelfPath with everything from the last '.' of its name replaced (or the
// extension appended), as the engine forms a volume's path.
std::string VolumePath(const std::string& self, const char* extension) {
  size_t slash = self.find_last_of("/\\");
  size_t dot = self.rfind('.');
  size_t cut =
      dot != std::string::npos && (slash == std::string::npos || dot > slash) ? dot : self.size();
  return self.substr(0, cut) + extension;
}

std::string NameOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The message text up to its first argument.
std::string TemplateHead(int id) {
  std::string text = GetMessageText(id);
  size_t percent = text.find('%');
  return percent == std::string::npos ? text : text.substr(0, percent);
}

Question Classify(const char* text, long* wanted) {
  struct Kind {
    int Id;
    Question What;
  };
  const Kind kinds[] = {{kMsgInsertLastDisk, kInsertLastQuestion},
                        {kMsgInsertDisk, kInsertDiskQuestion},
                        {kMsgBadLabel, kBadLabelQuestion}};
  for (const Kind& k : kinds) {
    std::string head = TemplateHead(k.Id);
    if (head.empty() || strncmp(text, head.c_str(), head.size()) != 0) continue;
    *wanted = k.What == kInsertLastQuestion ? 0 : strtol(text + head.size(), nullptr, 10);
    return k.What;
  }
  return kOtherQuestion;
}

std::string OneLine(const char* text) {
  std::string line(text);
  for (char& c : line)
    if (c == '\n') c = ' ';
  return ShownPath(line);
}

// Asks on the terminal for the folder of disk `wanted`; false when the user
// gives up (an empty line or the end of the input).
bool AskForFolder(const std::string& question, long wanted) {
  if (wanted == 0) {
    fprintf(stderr,
            "qsfx: %s\nqsfx: folder of the last disk (empty line: give up): ", question.c_str());
  } else {
    fprintf(stderr, "qsfx: %s\nqsfx: folder of disk %ld (empty line: give up): ", question.c_str(),
            wanted);
  }
  fflush(stderr);
  char line[4096];
  if (!fgets(line, sizeof line, g_Drive.Input ? g_Drive.Input : stdin)) return false;
  size_t n = strlen(line);
  while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
  if (n == 0) return false;
  g_Drive.Folders.push_back(line);
  g_Drive.Current = g_Drive.Folders.size() - 1;
  g_Drive.Moves = 0;
  return true;
}

int AnswerDiskQuestion(Question what, long wanted, const char* text) {
  Drive& d = g_Drive;
  std::string question = OneLine(text);
  // A folder given for this disk whose label is no disk label: taken as it is.
  if (what == kBadLabelQuestion && wanted >= 1 && d.Current == (size_t)(wanted - 1)) {
    fprintf(stderr, "qsfx: %s Ignore (%s is disk %ld)\n", question.c_str(),
            ShownPath(d.Folders[d.Current]).c_str(), wanted);
    return kAnswerIgnore;
  }
  int goOn = what == kBadLabelQuestion ? kAnswerRetry : kAnswerOk;
  if (d.Moves + 1 < d.Folders.size()) {
    d.Current = (d.Current + 1) % d.Folders.size();
    d.Moves++;
    fprintf(stderr, "qsfx: %s %s (%s)\n", question.c_str(), goOn == kAnswerOk ? "OK" : "Retry",
            ShownPath(d.Folders[d.Current]).c_str());
    return goOn;
  }
  if (d.Interactive && AskForFolder(question, wanted)) return goOn;
  fprintf(stderr,
          "qsfx: %s %s (no folder holds that disk; name each disk's folder with --volume DIR)\n",
          question.c_str(), what == kBadLabelQuestion ? "Abort" : "Cancel");
  return what == kBadLabelQuestion ? kAnswerAbort : kAnswerCancel;
}

int DriveMessageBox(const char* text, uint32_t style) {
  long wanted = 0;
  Question what = Classify(text, &wanted);
  uint32_t buttons = style & 0xF;
  bool asks = (what == kBadLabelQuestion && buttons == kBoxAbortRetryIgnore) ||
              (what != kOtherQuestion && what != kBadLabelQuestion && buttons == kBoxOkCancel);
  if (asks) return AnswerDiskQuestion(what, wanted, text);
  return g_Drive.NextAnswerer ? g_Drive.NextAnswerer(text, style) : kAnswerCancel;
}

bool DriveLabel(const char*, char* label, uint32_t size) {
  const Drive& d = g_Drive;
  if (d.Current >= d.Folders.size()) return false;
  TextCopy(label, FolderLabel(d.Folders[d.Current], (int)d.Current + 1).c_str(), size);
  return true;
}

// The volume file from the folder in the drive (its name matched without
// regard to case, as on the disks it stands for).
FileHandle DriveOpen(const char* path, ShareMode share) {
  Drive& d = g_Drive;
  if (path != d.VolumeExe && path != d.VolumeZip) return g_Saved.Platform.OpenFile(path, share);
  if (d.Current >= d.Folders.size()) return kNoFile;
  const std::string& folder = d.Folders[d.Current];
  std::string wanted = NameOf(path), found;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (strcmp(entry->d_name, wanted.c_str()) == 0) {
        found = entry->d_name;
        break;
      }
      if (found.empty() && strcasecmp(entry->d_name, wanted.c_str()) == 0) found = entry->d_name;
    }
    closedir(dir);
  }
  if (found.empty()) return kNoFile;
  int fd = open((folder + "/" + found).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kNoFile;
  d.Moves = 0;
  return fd;
}

// ---- the decoder on its own -------------------------------------------------
void NoMeter(uint16_t) {}

}  // namespace

// What a native message says: the engine builds paths with '\\' as the stub
// does, shown here with '/'; control characters are shown escaped (a name
// could otherwise hide itself or drive the terminal); and where a file
// operation failed, the system's reason follows.
bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

std::string NativeText(const char* message, bool withReason) {
  // A separator becomes '/'; the engine's own escapes (\xHH) stay as they are.
  std::string slashed(message);
  for (size_t i = 0; i < slashed.size(); i++) {
    bool escape = i + 3 < slashed.size() && slashed[i + 1] == 'x' && IsUpperHex(slashed[i + 2]) &&
                  IsUpperHex(slashed[i + 3]);
    if (slashed[i] == '\\' && !escape) slashed[i] = '/';
  }
  std::string escaped(slashed.size() * 4 + 1, '\0');
  EscapeControls(&escaped[0], (uint32_t)escaped.size(), slashed.c_str());
  std::string shown(escaped.c_str());
  if (withReason && g_PosixLastError) {
    shown += " (";
    shown += strerror(g_PosixLastError);
    shown += ")";
    g_PosixLastError = 0;
  }
  return shown;
}

std::string DiskLabel(int disk) {
  char label[32];
  snprintf(label, sizeof label, "PKBACK# %03d", disk);
  return label;
}

std::string FolderLabel(const std::string& folder, int position) {
  std::string path = folder + "/.windows-label";
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return DiskLabel(position);
  char buffer[256];
  size_t n = fread(buffer, 1, sizeof buffer - 1, f);
  fclose(f);
  while (n && (buffer[n - 1] == ' ' || buffer[n - 1] == '\r' || buffer[n - 1] == '\n')) n--;
  return std::string(buffer, n);
}

void InstallVolumeDrive(const VolumeDriveSetup& setup) {
  SaveTables();
  Drive& d = g_Drive;
  d = Drive();
  d.Folders = setup.Folders;
  if (d.Folders.empty()) {
    size_t slash = setup.SelfPath.rfind('/');
    d.Folders.push_back(slash == std::string::npos ? "."
                        : slash == 0               ? "/"
                                                   : setup.SelfPath.substr(0, slash));
  }
  d.VolumeExe = VolumePath(setup.SelfPath, ".EXE");
  d.VolumeZip = VolumePath(setup.SelfPath, ".ZIP");
  d.Interactive = setup.Interactive;
  d.Input = setup.Input;
  d.NextAnswerer = g_PosixUser.MessageBox;
  g_PosixUser.MessageBox = DriveMessageBox;
  g_PosixUser.ReadVolumeLabel = DriveLabel;
  g_Platform.OpenFile = DriveOpen;
}

void InstallReadAhead(FileHandle archive) {
  SaveTables();
  g_ReadAhead = ReadAhead();
  g_ReadAhead.File = archive;
  g_ReadAhead.Buffer = static_cast<uint8_t*>(malloc(kReadAheadSize));
  if (!g_ReadAhead.Buffer) return;  // plain reads then
  g_Platform.ReadFile = ReadAheadRead;
  g_Platform.SeekFile = ReadAheadSeek;
}

void InstallWriteBehind() {
  SaveTables();
  g_WriteBehind = WriteBehind();
  g_WriteBehind.Buffer = static_cast<uint8_t*>(malloc(kWriteBehindSize));
  if (!g_WriteBehind.Buffer) return;  // plain writes then
  g_Platform.WriteFile = WriteBehindWrite;
  g_Platform.SetFileDosTime = WriteBehindSetTime;
  g_Platform.SetFileUtcTime = WriteBehindSetUtcTime;
  g_Platform.CloseFile = WriteBehindClose;
}

void InstallNowhereTable(bool listFiles) {
  SaveTables();
  g_NowhereListed = listFiles;
  g_Platform.CreateTempFile = NowhereCreate;
  g_Platform.ReplaceFile = NowhereReplace;
  g_Platform.DeleteFile = NowhereDelete;
  g_Platform.WriteFile = NowhereWrite;
  g_Platform.CloseFile = NowhereClose;
  g_Platform.SetFileDosTime = NowhereSetTime;
  g_Platform.SetFileUtcTime = NowhereSetUtcTime;
  g_Platform.QueryPath = NowhereQueryPath;
  g_Platform.CreateFolder = NowhereCreateFolder;
}

DecoderScope::DecoderScope(int32_t (*read)(FileHandle file, void* buffer, uint32_t count),
                           int32_t (*write)(FileHandle file, const void* buffer, uint32_t count))
    : platform_(g_Platform), decoder_(g_Decoder) {
  g_Platform = kPosixPlatform;
  g_Platform.ReadFile = read;
  g_Platform.WriteFile = write;
  g_Platform.UpdateMeter = NoMeter;
  g_Decoder = DecoderState();
  BuildCrc32Table();
  ok_ = AllocateWorkBuffers();
}

DecoderScope::~DecoderScope() {
  ReleaseWorkBuffers();
  g_Decoder = decoder_;
  g_Platform = platform_;
}

void RestoreNativePlatform() {
  if (!g_Saved.Saved) return;
  g_Platform = g_Saved.Platform;
  g_PosixUser = g_Saved.User;
  g_Saved.Saved = false;
  free(g_ReadAhead.Buffer);
  g_ReadAhead = ReadAhead();
  free(g_WriteBehind.Buffer);
  g_WriteBehind = WriteBehind();
  g_Drive = Drive();
}
