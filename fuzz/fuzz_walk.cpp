// Fuzz target: the whole extraction run over an archive made of the input,
// through the POSIX table into a scratch folder, every question answered
// (Yes, Yes, No in turn, with or without a password and overwriting). Traps
// when a file or folder would be created outside the destination, when the
// run returns anything but 0, 1 or 2, when an output file is left open, or
// when AbortRun is reached outside the run.
//
// The first input byte chooses the settings; the rest is the archive.
#include <fcntl.h>
#include <ftw.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "archive/current_entry.h"
#include "decode/decoder.h"
#include "platform/platform.h"
#include "platform/platform_posix.h"
#include "platform/text.h"
#include "stub/messages.h"
#include "stub/report.h"
#include "stub/run_control.h"
#include "stub/session.h"

namespace {

std::string g_Scratch;      // private folder of this process
std::string g_Destination;  // <scratch>/out
std::string g_ArchivePath;  // <scratch>/archive.zip
int g_ArchiveFd = -1;
unsigned g_Questions = 0;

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

bool GuardedCreateFolder(const char* path) {
  // The destination's own parents exist already; anything created must be
  // the destination or below it.
  if (!InsideDestination(path)) __builtin_trap();
  return kPosixPlatform.CreateFolder(path);
}

int AnswerEverything(const char*, uint32_t style) {
  switch (style & 0xF) {
    case kBoxYesNoCancel: return (g_Questions++ % 3 == 2) ? kAnswerNo : kAnswerYes;
    case kBoxOkCancel: return kAnswerOk;
    case kBoxAbortRetryIgnore: return kAnswerAbort;
    case kBoxYesNo: return kAnswerNo;
    default: return kAnswerOk;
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
  g_Platform.CreateTempFile = GuardedCreateTemp;
  g_Platform.CreateFolder = GuardedCreateFolder;
  g_PosixUser.MessageBox = AnswerEverything;
  g_PosixUser.ExitProgram = NoExitInsideTheTarget;
  CompleteZipSignatures();
  BuildCrc32Table();
  if (!AllocateWorkBuffers()) abort();
  LoadMessageTable();
  TextCopy(g_Session.SelfPath, g_ArchivePath.c_str(), kPathSize);
  TextCopy(g_Session.DestinationFolder, g_Destination.c_str(), kPathSize);
  g_Session.CurrentDisk = 1;
  static StubConfig config;
  g_Session.Config = &config;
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

  g_Session.PasswordText = (settings & 1) ? "fuzz" : nullptr;
  g_Session.OverwriteWithoutPrompt = (settings & 2) != 0;
  g_Decoder.Sink.Meter = Progress{0, 0, (settings & 4) ? 0u : 100000u, (settings & 8) != 0};
  g_Run.FilesUnzipped = 0;
  g_Questions = 0;

  int result = ExtractionRun();
  if (result < kRunCompleted || result > kRunFailed) __builtin_trap();
  if (g_Decoder.Sink.Output != kNoFile || g_Run.RunInProgress || g_Run.AbortPointSet)
    __builtin_trap();
  return 0;
}
