// Fuzz target: the whole extraction run over an archive made of the input,
// through the POSIX table into a scratch folder, every question answered
// (Yes, Yes, No in turn, with or without a password and overwriting). Traps
// when a file or folder would be created outside the destination, when the
// run returns anything but 0, 1 or 2, when an output file is left open, when
// AbortRun is reached outside the run, when a local record is read at or
// before the previous one, when an entry writes more than its declared
// size, when a file takes a name that the directory of the input's last end
// record (the one ZIP tools read) does not list, or when a temporary file is
// left behind.
//
// The first input byte chooses the settings (password, overwriting, meter,
// and whether a configuration names the input's first end record as a
// self-extractor's does); the rest is the archive.
#include <fcntl.h>
#include <ftw.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "archive/zip_signatures.h"
#include "archive/current_entry.h"
#include "decode/decoder.h"
#include "platform/platform.h"
#include "platform/platform_posix.h"
#include "platform/text.h"
#include "core/messages.h"
#include "core/report.h"
#include "archive/run_control.h"
#include "core/settings.h"

namespace {

std::string g_Scratch;      // private folder of this process
std::string g_Destination;  // <scratch>/out
std::string g_ArchivePath;  // <scratch>/archive.zip
int g_ArchiveFd = -1;
unsigned g_Questions = 0;
const uint8_t* g_Input = nullptr;  // the archive's bytes in this run
size_t g_InputSize = 0;
int64_t g_LastLocalRecord = -1;  // where the last local header signature was read
uint64_t g_EntryBytes = 0;       // written to the current output file
std::set<std::string> g_Listed;  // names ZIP tools would list
StubConfig g_Config;             // a self-extractor's configuration, as the run sees it

uint32_t Le16(const uint8_t* p) { return p[0] | p[1] << 8; }

// The names ZIP tools would list: those of the central headers inside the
// directory that the input's last end record gives (it ends where that
// record begins), found without the engine's help. A superset of what the
// run may write.
void CollectListedNames() {
  g_Listed.clear();
  if (g_InputSize < 22) return;
  size_t end = g_InputSize - 4;
  for (;; end--) {
    const uint8_t* e = g_Input + end;
    if (e[0] == 'P' && e[1] == 'K' && e[2] == 5 && e[3] == 6) break;
    if (end == 0) return;
  }
  if (end + 22 > g_InputSize) return;
  uint32_t size = Le16(g_Input + end + 12) | Le16(g_Input + end + 14) << 16;
  size_t start = size <= end ? end - size : 0;
  for (size_t i = start; i + 46 <= end; i++) {
    const uint8_t* h = g_Input + i;
    if (h[0] != 'P' || h[1] != 'K' || h[2] != 1 || h[3] != 2) continue;
    size_t length = Le16(h + 28);
    if (i + 46 + length > end) continue;
    std::string name(reinterpret_cast<const char*>(h + 46), length);
    for (char& c : name)
      if (c == '\\') c = '/';
    while (!name.empty() && name[0] == '/') name.erase(0, 1);
    g_Listed.insert(name);
  }
}

// The path as the POSIX table will use it: '\' is a separator.
std::string Native(const char* path) {
  std::string native(path);
  for (char& c : native)
    if (c == '\\') c = '/';
  return native;
}

// Inside the destination: below it, and no component leads back up.
bool InsideDestination(const char* path) {
  std::string p = Native(path);
  if (p.compare(0, g_Destination.size(), g_Destination) != 0) return false;
  if (p.size() > g_Destination.size() && p[g_Destination.size()] != '/') return false;
  std::string rest = p.substr(g_Destination.size()) + "/";
  return rest.find("/../") == std::string::npos;
}

FileHandle GuardedCreateTemp(const char* target, char* tempPath) {
  if (!InsideDestination(target)) __builtin_trap();
  return kPosixPlatform.CreateTempFile(target, tempPath);
}

int32_t WatchedRead(FileHandle file, void* buffer, uint32_t count) {
  off_t at = lseek(file, 0, SEEK_CUR);
  int32_t got = kPosixPlatform.ReadFile(file, buffer, count);
  const uint8_t* b = static_cast<const uint8_t*>(buffer);
  if (file == g_ArchiveFd && count == 4 && got == 4 && b[0] == 'P' && b[1] == 'K' && b[2] == 3 &&
      b[3] == 4) {
    if (at <= g_LastLocalRecord) __builtin_trap();  // the walk went back or stood still
    g_LastLocalRecord = at;
  }
  return got;
}

int32_t WatchedWrite(FileHandle file, const void* buffer, uint32_t count) {
  if (file != g_ArchiveFd) {
    g_EntryBytes += count;
    if (g_EntryBytes > g_Entry.UncompressedSize) __builtin_trap();  // past the declared size
  }
  return kPosixPlatform.WriteFile(file, buffer, count);
}

FileHandle WatchedCreateTemp(const char* target, char* tempPath) {
  g_EntryBytes = 0;
  return GuardedCreateTemp(target, tempPath);
}

bool WatchedReplace(const char* from, const char* to) {
  std::string name = Native(to).substr(g_Destination.size() + 1);
  if (!g_Listed.count(name)) __builtin_trap();  // a name no directory lists
  return kPosixPlatform.ReplaceFile(from, to);
}

int CountTemporary(const char* path, const struct stat*, int, struct FTW*) {
  return strstr(path, "/.qsfx-") ? 1 : 0;
}

bool GuardedCreateFolder(const char* path) {
  // The destination's own parents exist already; anything created must be
  // the destination or below it.
  if (!InsideDestination(path)) __builtin_trap();
  return kPosixPlatform.CreateFolder(path);
}

int AnswerEverything(const char*, uint32_t style) {
  switch (style & 0xF) {
    case kBoxYesNoCancel:
      return (g_Questions++ % 3 == 2) ? kAnswerNo : kAnswerYes;
    case kBoxOkCancel:
      return kAnswerOk;
    case kBoxAbortRetryIgnore:
      return kAnswerAbort;
    case kBoxYesNo:
      return kAnswerNo;
    default:
      return kAnswerOk;
  }
}

[[noreturn]] void NoExitInsideTheTarget(int) { __builtin_trap(); }

int RemoveOne(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

void ClearDestination() {
  nftw(g_Destination.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
  mkdir(g_Destination.c_str(), 0755);
}

bool Setup() {
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = std::string(base) + "/qsfx_fuzz_walk_XXXXXX";
  std::string buffer = pattern;
  if (!mkdtemp(&buffer[0])) abort();
  g_Scratch = buffer;
  g_Destination = g_Scratch + "/out";
  g_ArchivePath = g_Scratch + "/archive.zip";
  g_ArchiveFd = open(g_ArchivePath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (g_ArchiveFd < 0) abort();

  InstallPosixPlatform();
  g_Platform.CreateTempFile = WatchedCreateTemp;
  g_Platform.ReplaceFile = WatchedReplace;
  g_Platform.ReadFile = WatchedRead;
  g_Platform.WriteFile = WatchedWrite;
  g_Platform.CreateFolder = GuardedCreateFolder;
  g_PosixUser.MessageBox = AnswerEverything;
  g_PosixUser.ExitProgram = NoExitInsideTheTarget;
  if (!PrepareEngine()) abort();
  TextCopy(g_Settings.SelfPath, g_ArchivePath.c_str(), kPathSize);
  TextCopy(g_Settings.DestinationFolder, g_Destination.c_str(), kPathSize);
  g_Settings.CurrentDisk = 1;
  g_Settings.Config = &g_Config;
  g_Decoder.Source.Archive = g_ArchiveFd;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Setup();
  (void)ready;
  if (size < 1) return 0;
  uint8_t settings = data[0];
  if (ftruncate(g_ArchiveFd, 0) != 0 ||
      pwrite(g_ArchiveFd, data + 1, size - 1, 0) != (ssize_t)(size - 1))
    abort();
  ClearDestination();
  g_Input = data + 1;
  g_InputSize = size - 1;
  CollectListedNames();
  g_LastLocalRecord = -1;

  // The first end-record signature, named as a self-extractor's builder
  // names its end record; any later one must then end the run.
  g_Config.EocdOffset = 0;
  for (size_t i = 0; (settings & 8) && i + 4 <= g_InputSize; i++) {
    const uint8_t* e = g_Input + i;
    if (e[0] == 'P' && e[1] == 'K' && e[2] == 5 && e[3] == 6) {
      g_Config.EocdOffset = (uint32_t)i;
      break;
    }
  }
  g_Settings.PasswordText = (settings & 1) ? "fuzz" : nullptr;
  g_Settings.OverwriteWithoutPrompt = (settings & 2) != 0;
  g_Decoder.Sink.Meter = Progress{0, 0, (settings & 4) ? 0u : 100000u};
  g_Questions = 0;

  int result = ExtractionRun();
  if (result < kRunCompleted || result > kRunFailed) __builtin_trap();
  if (g_Decoder.Sink.Output != kNoFile || g_Run.RunInProgress || g_Run.AbortPointSet)
    __builtin_trap();
  if (nftw(g_Destination.c_str(), CountTemporary, 16, FTW_PHYS) != 0) __builtin_trap();
  return 0;
}
