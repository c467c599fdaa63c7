// qsfx extract and qsfx test: the stub's own extraction engine run natively
// on a self-extractor or a plain ZIP, through the POSIX platform table, with
// the user's questions answered from the command line and every message the
// stub would show printed to stderr.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archive/zip_signatures.h"
#include "archive/current_entry.h"
#include "builder/commands.h"
#include "builder/volume_drive.h"
#include "decode/decoder.h"
#include "platform/platform.h"
#include "platform/platform_posix.h"
#include "platform/text.h"
#include "core/messages.h"
#include "core/report.h"
#include "archive/run_control.h"
#include "core/settings.h"
#include "core/stub_config.h"

namespace {

enum ExitCode { kExitCompleted = 0, kExitCancelled = 1, kExitError = 2 };

struct Options {
  std::string File;
  std::string Destination = ".";
  bool Overwrite = false;
  bool SkipExisting = false;
  bool HasPassword = false;
  std::string Password;
  std::vector<std::string> Volumes;  // a spanned set's disk folders, in order
};

// What the command-line "user" answers to an overwrite question.
bool g_SkipExisting = false;

int Fail(const std::string& text) {
  fprintf(stderr, "qsfx: %s\n", text.c_str());
  return kExitError;
}

// What a native message says: the engine builds paths with '\\' as the stub
// does, shown here with '/'; control characters are shown escaped (a name
// could otherwise hide itself or drive the terminal); and where a file
// operation failed, the system's reason follows.
bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

std::string NativeMessage(const char* message, uint32_t style) {
  // A separator becomes '/'; the engine's own escapes (\xHH) stay as they are.
  std::string slashed(message);
  for (size_t i = 0; i < slashed.size(); i++) {
    bool escape = i + 3 < slashed.size() && slashed[i + 1] == 'x' &&
                  IsUpperHex(slashed[i + 2]) && IsUpperHex(slashed[i + 3]);
    if (slashed[i] == '\\' && !escape) slashed[i] = '/';
  }
  std::string escaped(slashed.size() * 4 + 1, '\0');
  EscapeControls(&escaped[0], (uint32_t)escaped.size(), slashed.c_str());
  std::string shown(escaped.c_str());
  if ((style & kBoxIconStop) && g_PosixLastError) {
    shown += " (";
    shown += strerror(g_PosixLastError);
    shown += ")";
    g_PosixLastError = 0;
  }
  return shown;
}

// Message boxes: printed, and answered as the options say.
int AnswerMessageBox(const char* message, uint32_t style) {
  std::string shown = NativeMessage(message, style);
  const char* text = shown.c_str();
  switch (style & 0xF) {
    case kBoxYesNoCancel:
      if (g_SkipExisting) {
        fprintf(stderr, "qsfx: %s No (skipped)\n", text);
        return kAnswerNo;
      }
      fprintf(stderr, "qsfx: %s Cancel (use --overwrite or --skip-existing)\n", text);
      return kAnswerCancel;
    case kBoxOkCancel: fprintf(stderr, "qsfx: %s Cancel\n", text); return kAnswerCancel;
    case kBoxAbortRetryIgnore: fprintf(stderr, "qsfx: %s Abort\n", text); return kAnswerAbort;
    case kBoxYesNo: fprintf(stderr, "qsfx: %s No\n", text); return kAnswerNo;
    default: fprintf(stderr, "qsfx: %s\n", text); return kAnswerOk;
  }
}

// ---- reading the archive ahead ----------------------------------------------
// The engine reads the archive in small exact pieces (headers, names, 2048-
// byte data blocks). Natively they are served from a larger window read with
// pread, which gives the same bytes and results with far fewer system calls.
const uint32_t kReadAheadSize = 256 * 1024;

struct ReadAhead {
  FileHandle File = kNoFile;
  uint8_t* Buffer = nullptr;
  uint64_t BufferStart = 0;   // file offset of Buffer[0]
  uint32_t BufferLength = 0;
  uint64_t Position = 0;      // the handle's position as the engine sees it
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

void InstallReadAhead(FileHandle archive) {
  g_ReadAhead = ReadAhead();
  g_ReadAhead.File = archive;
  g_ReadAhead.Buffer = static_cast<uint8_t*>(malloc(kReadAheadSize));
  if (!g_ReadAhead.Buffer) return;  // plain reads then
  g_Platform.ReadFile = ReadAheadRead;
  g_Platform.SeekFile = ReadAheadSeek;
}

void RemoveReadAhead() {
  free(g_ReadAhead.Buffer);
  g_ReadAhead = ReadAhead();
  g_Platform.ReadFile = kPosixPlatform.ReadFile;
  g_Platform.SeekFile = kPosixPlatform.SeekFile;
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

void WriteBehindSetTime(FileHandle file, uint16_t dosDate, uint16_t dosTime) {
  if (file == g_WriteBehind.File && !FlushWriteBehind()) {
    FormatText(g_MessageBuffer, kMessageBufferSize, GetMessageText(kMsgWriteError),
               g_Entry.DisplayPath);
    ShowErrorAndAbort(g_MessageBuffer);  // the run closes the file
  }
  kPosixPlatform.SetFileDosTime(file, dosDate, dosTime);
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

void InstallWriteBehind() {
  g_WriteBehind = WriteBehind();
  g_WriteBehind.Buffer = static_cast<uint8_t*>(malloc(kWriteBehindSize));
  if (!g_WriteBehind.Buffer) return;  // plain writes then
  g_Platform.WriteFile = WriteBehindWrite;
  g_Platform.SetFileDosTime = WriteBehindSetTime;
  g_Platform.CloseFile = WriteBehindClose;
}

void RemoveWriteBehind() {
  free(g_WriteBehind.Buffer);
  g_WriteBehind = WriteBehind();
}

// ---- qsfx test: a table that writes to nowhere ----------------------------
// Output files are never created: their handles are counted tokens, their
// writes are counted and dropped, and no path exists yet, so nothing is asked.
const FileHandle kFirstNowhereHandle = 0x40000000;
FileHandle g_NextNowhere = kFirstNowhereHandle;
uint64_t g_NowhereBytes = 0;

bool IsNowhere(FileHandle file) { return file >= kFirstNowhereHandle; }

FileHandle NowhereCreate(const char* target, char* tempPath) {
  // Target paths are the destination "." joined with the stored name.
  const char* name = target[0] == '.' && IsSeparator(target[1]) ? target + 2 : target;
  std::string shown = NativeMessage(name, 0);
  printf("  testing: %s\n", shown.c_str());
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
bool NowhereReplace(const char*, const char*) { return true; }
bool NowhereDelete(const char*) { return true; }
PathKind NowhereQueryPath(const char*) { return kPathMissing; }
bool NowhereCreateFolder(const char*) { return true; }

void InstallNowhereTable() {
  g_Platform.CreateTempFile = NowhereCreate;
  g_Platform.ReplaceFile = NowhereReplace;
  g_Platform.DeleteFile = NowhereDelete;
  g_Platform.WriteFile = NowhereWrite;
  g_Platform.CloseFile = NowhereClose;
  g_Platform.SetFileDosTime = NowhereSetTime;
  g_Platform.QueryPath = NowhereQueryPath;
  g_Platform.CreateFolder = NowhereCreateFolder;
}

// ---- reading the input -----------------------------------------------------

StubConfig g_Config;

// Finds the StubConfig of a self-extractor (a file that starts "MZ"); a file
// that does not is taken as a plain ZIP archive starting at its first byte.
bool ReadConfiguration(int fd, std::string* why) {
  g_Config = StubConfig();
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *why = strerror(errno);
    return false;
  }
  uint8_t head[4] = {0, 0, 0, 0};
  ssize_t headLength = pread(fd, head, 4, 0);
  // The first .ZIP volume of a spanned set begins with the spanning marker.
  if (headLength == 4 && memcmp(head, "PK\7\10", 4) == 0) {
    g_Config.Flags = kFlagSpanned;
    return true;
  }
  if (headLength < 2 || head[0] != 'M' || head[1] != 'Z') return true;

  const size_t kPiece = 1 << 16;
  std::string piece(kPiece + sizeof kConfigSignature, '\0');
  uint64_t offset = 0;
  for (;;) {
    ssize_t got = pread(fd, &piece[0], piece.size(), (off_t)offset);
    if (got < (ssize_t)sizeof kConfigSignature) break;
    for (ssize_t i = 0; i + (ssize_t)sizeof kConfigSignature <= got; i++) {
      if (memcmp(&piece[i], kConfigSignature, sizeof kConfigSignature) != 0) continue;
      if (pread(fd, &g_Config, sizeof g_Config, (off_t)(offset + i)) != sizeof g_Config) break;
      if (g_Config.ArchiveStart <= offset + i || g_Config.ArchiveStart >= (uint64_t)st.st_size) {
        *why = "its configuration block names no archive inside the file";
        return false;
      }
      return true;
    }
    if (got < (ssize_t)piece.size()) break;
    offset += kPiece;
  }
  *why = "it is a program, but not a self-extractor made by qsfx";
  return false;
}

// mkdir -p.
bool MakeFolders(const std::string& path, std::string* why) {
  std::string partial;
  for (size_t i = 0; i <= path.size(); i++) {
    if (i == path.size() || path[i] == '/') {
      if (!partial.empty() && mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
        *why = partial + ": " + strerror(errno);
        return false;
      }
    }
    if (i < path.size()) partial += path[i];
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *why = path + ": not a folder";
    return false;
  }
  return true;
}

const char kUsage[] =
    "usage: qsfx extract FILE [-d DIR] [--overwrite | --skip-existing] [--password P]\n"
    "                         [--volume DISKDIR ...]\n"
    "       qsfx test FILE [--password P] [--volume DISKDIR ...]\n"
    "A spanned set reads its volumes from one folder per disk, in order: --volume\n"
    "for each disk, or asked for on the terminal.\n";

// Parses the arguments after the command name; false (with a message) when
// they make no sense.
bool ParseOptions(int argc, char** argv, bool extract, Options* options) {
  for (int i = 2; i < argc; i++) {
    std::string arg = argv[i];
    bool hasValue = i + 1 < argc;
    if (extract && arg == "-d" && hasValue) {
      options->Destination = argv[++i];
    } else if (extract && arg == "--overwrite") {
      options->Overwrite = true;
    } else if (extract && arg == "--skip-existing") {
      options->SkipExisting = true;
    } else if (arg == "--volume" && hasValue) {
      options->Volumes.push_back(argv[++i]);
    } else if ((arg == "--password" || arg == "-p") && hasValue) {
      options->HasPassword = true;
      options->Password = argv[++i];
    } else if (!arg.empty() && arg[0] != '-' && options->File.empty()) {
      options->File = arg;
    } else {
      fprintf(stderr, "qsfx: unexpected argument '%s'\n%s", arg.c_str(), kUsage);
      return false;
    }
  }
  if (options->File.empty()) {
    fprintf(stderr, "%s", kUsage);
    return false;
  }
  if (options->Overwrite && options->SkipExisting) {
    fprintf(stderr, "qsfx: --overwrite and --skip-existing exclude each other\n");
    return false;
  }
  if (options->HasPassword && (options->Password.empty() || options->Password.size() > 254)) {
    fprintf(stderr, "qsfx: a password has 1 to 254 characters\n");
    return false;
  }
  if (options->Destination.empty() || options->Destination.size() >= kPathSize) {
    fprintf(stderr, "qsfx: the destination folder needs 1 to %u characters\n", kPathSize - 1);
    return false;
  }
  return true;
}

int RunEngine(int argc, char** argv, bool extract) {
  Options options;
  if (!ParseOptions(argc, argv, extract, &options)) return kExitError;

  InstallPosixPlatform();
  g_PosixUser.MessageBox = AnswerMessageBox;
  if (extract) {
    InstallWriteBehind();
  } else {
    InstallNowhereTable();
  }
  g_SkipExisting = options.SkipExisting;

  int fd = open(options.File.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("cannot open " + options.File + ": " + strerror(errno));
  std::string why;
  if (!ReadConfiguration(fd, &why)) {
    close(fd);
    return Fail("cannot extract " + options.File + ": " + why);
  }
  if (extract && !MakeFolders(options.Destination, &why)) {
    close(fd);
    return Fail("cannot create the destination folder " + why);
  }

  char resolved[PATH_MAX];
  const char* self = realpath(options.File.c_str(), resolved) ? resolved : options.File.c_str();
  TextCopy(g_Settings.SelfPath, self, kPathSize);
  TextCopy(g_Settings.DestinationFolder, options.Destination.c_str(), kPathSize);
  g_Settings.Config = &g_Config;
  g_Settings.OverwriteWithoutPrompt = options.Overwrite;
  g_Settings.Spanned = (g_Config.Flags & kFlagSpanned) != 0;
  g_Settings.FirstVolumeIsExe = (g_Config.Flags & kFlagFirstVolumeIsExe) != 0;
  g_Settings.CurrentDisk = 1;
  if (!g_Settings.Spanned && !options.Volumes.empty()) {
    close(fd);
    return Fail(options.File + " is not a spanned set; --volume is for spanned sets");
  }
  g_Settings.PasswordText = options.HasPassword ? options.Password.c_str() : nullptr;
  CompleteZipSignatures();
  BuildCrc32Table();
  if (!AllocateWorkBuffers()) {
    close(fd);
    return Fail(kNotEnoughMemoryText);
  }
  LoadMessageTable();

  if (g_Settings.Spanned) {
    // The run opens every volume itself, disk 1 first, from the drive.
    close(fd);
    fd = kNoFile;
    VolumeDriveSetup drive;
    drive.Folders = options.Volumes;
    drive.SelfPath = g_Settings.SelfPath;
    drive.Interactive = isatty(0) != 0;
    InstallVolumeDrive(drive);
  } else {
    InstallReadAhead(fd);
  }
  g_Decoder.Source.Archive = fd;
  g_Decoder.Sink.Output = kNoFile;
  g_Decoder.Sink.Meter = Progress{0, 0, g_Config.TotalSize};
  int result = ExtractionRun();

  if (result == kRunCompleted) {
    char text[kMessageBufferSize];
    if (extract) {
      FormatText(text, sizeof text, GetMessageText(kMsgFilesUnzipped), (int32_t)g_Run.FilesUnzipped);
      printf("%s\n", text);
    } else {
      printf("%u file(s) OK\n", g_Run.FilesUnzipped);
    }
  } else {
    fprintf(stderr, "qsfx: %s\n", GetMessageText(kMsgUnzipAborted));
  }
  fflush(stdout);
  RemoveReadAhead();
  RemoveWriteBehind();
  RemoveVolumeDrive();
  if (g_Decoder.Source.Archive != kNoFile) close(g_Decoder.Source.Archive);
  g_Decoder.Source.Archive = kNoFile;
  FreeMessageTable();
  ReleaseWorkBuffers();
  return result == kRunCompleted ? kExitCompleted
                                 : result == kRunCancelled ? kExitCancelled : kExitError;
}

}  // namespace

int RunExtractCommand(int argc, char** argv) { return RunEngine(argc, argv, true); }

int RunTestCommand(int argc, char** argv) { return RunEngine(argc, argv, false); }
