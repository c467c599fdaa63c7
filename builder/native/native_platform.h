// The native platform overlays of qsfx extract and qsfx test, laid over the
// POSIX table one by one and taken off together by RestoreNativePlatform, and
// the decoder laid over for a run of its own; disk labels of spanned sets.
#ifndef QSFX_BUILDER_NATIVE_NATIVE_PLATFORM_H
#define QSFX_BUILDER_NATIVE_NATIVE_PLATFORM_H

#include <stdio.h>

#include <string>
#include <vector>

#include "decode/decoder.h"
#include "platform/platform.h"

// Reads the archive `archive` ahead in 256 KiB windows with pread: the same
// bytes and results as plain reads, with far fewer system calls.
void InstallReadAhead(FileHandle archive);
// Gathers each output file's 2048-byte blocks into 256 KiB writes, written
// at the latest when the file's time is set (a failure there is message 35).
void InstallWriteBehind();
// qsfx test: output files are counted tokens whose bytes go nowhere, no
// path exists yet and every folder is there; each file is listed on stdout
// (unless `listFiles` is false: qsfx test --quiet).
void InstallNowhereTable(bool listFiles = true);

// The volume drive of spanned sets: its disks are folders, one per disk and
// in order (given with --volume DIR, or asked for on the terminal). The
// folder "in the drive" gives the label (its .windows-label file, else
// "PKBACK# 00N" by its place in the list), the disk questions are answered
// by putting the next folder in, and the volume file is opened from the
// folder in the drive.
struct VolumeDriveSetup {
  std::vector<std::string> Folders;  // the disks; empty: the self-extractor's folder is disk 1
  std::string SelfPath;              // as the engine has it (g_Settings.SelfPath)
  bool Interactive = false;          // ask on the terminal when the folders run out
  FILE* Input = nullptr;             // where answers are read (stdin when null)
};

// Installs the drive over the POSIX platform (label, volume opening, disk
// questions; other questions go to the MessageBox answerer installed before).
void InstallVolumeDrive(const VolumeDriveSetup& setup);

// The decoder laid over for one run of its own, such as testing an entry's
// data: the POSIX table with `read` and `write` in place of reading and
// writing files and no meter, and a fresh decoder with its work buffers.
// The platform table and the decoder are put back as they were when the
// scope ends.
class DecoderScope {
 public:
  DecoderScope(int32_t (*read)(FileHandle file, void* buffer, uint32_t count),
               int32_t (*write)(FileHandle file, const void* buffer, uint32_t count));
  ~DecoderScope();
  DecoderScope(const DecoderScope&) = delete;
  DecoderScope& operator=(const DecoderScope&) = delete;
  // False when the work buffers could not be had.
  bool Ok() const { return ok_; }

 private:
  PlatformTable platform_;
  DecoderState decoder_;
  bool ok_ = false;
};

// Puts back the tables as they were before the first overlay and frees
// what the overlays held.
void RestoreNativePlatform();

// A message as qsfx prints it: separators shown as '/', control characters
// escaped (the engine's own \xHH escapes kept), and with `withReason` the
// system's reason for the last failed file operation appended.
std::string NativeText(const char* message, bool withReason);

// The label of disk `disk` (1, 2, ...): "PKBACK# 001".
std::string DiskLabel(int disk);

// The label a disk folder carries: its .windows-label file (trailing blanks
// and line ends dropped), or "PKBACK# 00N" for the N-th folder.
std::string FolderLabel(const std::string& folder, int position);

#endif
