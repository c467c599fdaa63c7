// Spanned volumes: the disk number from a drive's "PKBACK#" volume label, the
// switch to the volume file on the next disk with its prompts, and the reads
// and skips of the walker that follow an archive across a volume's end.
#include "archive/current_entry.h"
#include "decode/decoder.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "core/messages.h"
#include "core/report.h"
#include "core/settings.h"

namespace {

const uint32_t kLabelSize = 32;  // at most 31 characters and a NUL
const char kLabelPrefix[] = "PKBACK#";
const uint32_t kLabelPrefixLength = 7;
const uint32_t kSkipPiece = 512;
// Room for SelfPath and an extension appended to a name without one.
const uint32_t kVolumePathSize = kPathSize + 4;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

FileHandle& Archive() { return g_Decoder.Source.Archive; }

void CloseArchive() {
  if (Archive() != kNoFile) {
    g_Platform.CloseFile(Archive());
    Archive() = kNoFile;
  }
}

// The volume file's path: SelfPath with everything from the last '.' of its
// file name replaced by ".EXE" or ".ZIP"; a name without a '.' gets the
// extension appended. False when the result does not fit.
bool BuildVolumePath(char* path, bool exeVolumes) {
  TextCopy(path, g_Settings.SelfPath, kVolumePathSize);
  uint32_t length = TextLength(path);
  uint32_t dot = length;
  for (uint32_t i = length; i-- > 0;) {
    if (IsSeparator(path[i])) break;
    if (path[i] == '.') {
      dot = i;
      break;
    }
  }
  path[dot] = 0;
  return TextAppend(path, exeVolumes ? ".EXE" : ".ZIP", kVolumePathSize);
}

// Message 4 until the drive holds a disk with a usable label, or the user
// takes the disk as it is (Ignore): the disk number to go on with. Only
// Retry asks again; Abort, or a box that could not be shown, ends the run.
uint16_t AskForLabelledDisk(const char* drive, uint16_t wanted) {
  uint16_t number = ReadDiskNumber(drive);
  while (number == kNoDiskNumber) {
    FormatText(g_MessageBuffer, kMessageBufferSize, GetMessageText(kMsgBadLabel), (int)wanted);
    int answer = g_Platform.MessageBox(g_MessageBuffer, kBoxAbortRetryIgnore | kBoxIconQuestion);
    if (answer == kAnswerIgnore) return wanted;
    if (answer != kAnswerRetry) AbortRun(kRunFailed);
    number = ReadDiskNumber(drive);
  }
  return number;
}

// Message 1 (or 2 for the last disk) with OK and Cancel; only OK goes on.
void AskForDisk(const char* drive, uint16_t wanted) {
  if (wanted == 0) {
    FormatText(g_MessageBuffer, kMessageBufferSize, GetMessageText(kMsgInsertLastDisk), drive);
  } else {
    FormatText(g_MessageBuffer, kMessageBufferSize, GetMessageText(kMsgInsertDisk), (int)wanted,
               drive);
  }
  if (!AskOkCancel(g_MessageBuffer, false)) AbortRun(kRunFailed);
}

void NextVolume() {
  SwitchVolume((uint16_t)(g_Settings.CurrentDisk + 1), g_Settings.FirstVolumeIsExe);
}

}  // namespace

uint16_t ReadDiskNumber(const char* drive) {
  char root[4] = {drive[0], drive[1], '\\', 0};
  char label[kLabelSize];
  MemFill(label, 0, sizeof label);
  if (!g_Platform.ReadVolumeLabel(root, label, sizeof label)) return kNoDiskNumber;
  label[kLabelSize - 1] = 0;
  if (MemCompare(label, kLabelPrefix, kLabelPrefixLength) != 0) return kNoDiskNumber;
  // A '.' or blank must separate the number ("PKBACK#2" is no disk label).
  const char* p = label;
  while (*p && *p != '.' && *p != ' ') p++;
  if (!*p) return kNoDiskNumber;
  while (*p && !IsDigit(*p)) p++;
  // Prefix and separator without a number: no usable label either.
  if (!*p) return kNoDiskNumber;
  uint16_t number = 0;
  for (; IsDigit(*p); p++) number = (uint16_t)(number * 10 + (*p - '0'));
  return number;
}

void SwitchVolume(uint16_t wantedDisk, bool exeVolumes) {
  CloseArchive();
  char drive[3] = {g_Settings.SelfPath[0], ':', 0};
  for (;;) {
    uint16_t number = AskForLabelledDisk(drive, wantedDisk);
    g_Settings.CurrentDisk = number;
    if (number == wantedDisk) break;
    AskForDisk(drive, wantedDisk);
  }
  char path[kVolumePathSize];
  if (!BuildVolumePath(path, exeVolumes)) ReportHeaderCorrupt();
  Archive() = g_Platform.OpenFile(path, kShareDenyWrite);
  if (Archive() == kNoFile) ReportHeaderCorrupt();
}

bool ReadAcrossVolumes(void* buffer, uint32_t count) {
  int32_t got = g_Platform.ReadFile(Archive(), buffer, count);
  if (got == (int32_t)count) return true;
  if (!g_Settings.Spanned) return false;
  // The volume ended inside the record: what came is kept, and the rest is
  // the start of the next volume.
  uint32_t have = got > 0 ? (uint32_t)got : 0;
  NextVolume();
  uint32_t rest = count - have;
  return g_Platform.ReadFile(Archive(), static_cast<uint8_t*>(buffer) + have, rest) ==
         (int32_t)rest;
}

void SkipAcrossVolumes(uint32_t count) {
  uint8_t* scratch = g_Decoder.Source.InputBuffer;
  uint32_t scratchSize = kInputBufferSize;
  uint8_t local[kSkipPiece];
  if (!scratch) {
    scratch = local;
    scratchSize = sizeof local;
  }
  bool freshVolume = false;
  while (count) {
    uint32_t piece = count < scratchSize ? count : scratchSize;
    int32_t got = g_Platform.ReadFile(Archive(), scratch, piece);
    if (got == (int32_t)piece) {
      count -= piece;
      freshVolume = false;
      continue;
    }
    if (got > 0) {
      count -= (uint32_t)got;
    } else if (freshVolume) {
      // Nothing on the new volume either: the skipped data end here, and the
      // next record read reports what is missing.
      return;
    }
    NextVolume();
    freshVolume = true;
  }
}
