// Output files: each entry is written under a temporary name in its target's
// folder, and only once it has come out whole is it dated (from the exact
// time of its extra fields, else its DOS time) and renamed over the target;
// a file that did not come out whole is removed. Also the check after every
// write.
#include "archive/current_entry.h"
#include "core/messages.h"
#include "core/report.h"
#include "core/settings.h"
#include "decode/decoder.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace {

[[noreturn]] void ReportWithPath(int id) { ReportMessage(id, g_Entry.DisplayPath); }

// Installer mode: notes that this run wrote the command's program (the only
// file it will start), its target path being the destination folder and
// the program's name, in any case.
void NoteProgramWritten() {
  const char* program = g_Settings.RunProgram;
  if (!program[0]) return;
  const char* folder = g_Settings.DestinationFolder;
  uint32_t n = TextLength(folder);
  if (n && !IsSeparator(folder[n - 1])) n++;
  const char* name = g_Entry.EntryPath;
  if (TextLength(name) <= n) return;
  for (name += n; UpperAscii(*name) == UpperAscii(*program); name++, program++)
    if (!*name) {
      g_Run.ProgramWritten = true;
      return;
    }
}

}  // namespace

// The output file under a temporary name in the target's folder; the target
// itself is not touched until the entry has come out whole.
void CreateOutputFile() {
  TextCopy(g_Entry.DisplayPath, g_Entry.EntryPath, kEntryPathSize);
  FileHandle file = g_Platform.CreateTempFile(g_Entry.DisplayPath, g_Entry.TempPath);
  if (file == kNoFile) {
    g_Entry.TempPath[0] = 0;
    ReportWithPath(kMsgCannotCreate);
  }
  g_Decoder.Sink.Output = file;
}

// Sets the date, closes, and gives the file its real name, replacing an
// existing file there.
void CommitOutputFile() {
  RestoreFileTime();
  g_Platform.CloseFile(g_Decoder.Sink.Output);
  g_Decoder.Sink.Output = kNoFile;
  if (!g_Platform.ReplaceFile(g_Entry.TempPath, g_Entry.DisplayPath)) {
    DiscardOutputFile();
    ReportWithPath(kMsgCannotCreate);
  }
  g_Entry.TempPath[0] = 0;
  NoteProgramWritten();
}

void RestoreFileTime() {
  if (g_Entry.UtcTime) {
    g_Platform.SetFileUtcTime(g_Decoder.Sink.Output, g_Entry.UtcTime);
    return;
  }
  uint16_t time = g_Entry.DosTime;
  uint16_t seconds2 = time & 0x1F, minutes = (time >> 5) & 0x3F, hours = time >> 11;
  if (seconds2 > 29) seconds2 = 29;
  if (minutes > 59) minutes = 59;
  if (hours > 23) hours = 23;
  uint16_t date = g_Entry.DosDate;
  uint16_t day = date & 0x1F, month = (date >> 5) & 0xF, year = date >> 9;
  if (day == 0) day = 1;
  if (month == 0) month = 1;
  if (month > 12) month = 12;
  g_Platform.SetFileDosTime(g_Decoder.Sink.Output, (uint16_t)((year << 9) | (month << 5) | day),
                            (uint16_t)((hours << 11) | (minutes << 5) | seconds2));
}

uint64_t ReadExactTime(const uint8_t* extra, uint32_t length) {
  uint64_t fromSeconds = 0;
  for (uint32_t at = 0; at + 4 <= length;) {
    const uint8_t* data = extra + at + 4;
    uint32_t tag = ReadLe16(data - 4), size = ReadLe16(data - 2);
    at += 4 + size;
    if (at > length) break;
    // NTFS: four reserved bytes, then attribute 1 (the only one there is:
    // its tag and size, then the modification, access and creation times).
    // A field of 16 bytes holds the first time whatever the size says.
    uint32_t attribute = size >= 16 ? ReadLe32(data + 4) : 0;
    if (tag == 0x000A && (attribute & 0xFFFF) == 1) {
      uint64_t fileTime = ReadLe32(data + 8) | (uint64_t)ReadLe32(data + 12) << 32;
      if (fileTime) return fileTime;
    }
    // Extended timestamp: flags, then (bit 0) seconds since 1970 (UTC),
    // taken as unsigned.
    if (tag == 0x5455 && size >= 5 && (data[0] & 1))
      fromSeconds = (ReadLe32(data + 1) + 11644473600ull) * 10000000u;
  }
  return fromSeconds;
}

void CheckWrite(int32_t written, int32_t expected) {
  if (written == -1 || written != expected) ReportWithPath(kMsgWriteError);
  if (g_Platform.PumpMessages()) AbortRun(kRunFailed);
}

void DiscardOutputFile() {
  if (g_Decoder.Sink.Output != kNoFile) {
    g_Platform.CloseFile(g_Decoder.Sink.Output);
    g_Decoder.Sink.Output = kNoFile;
  }
  if (g_Entry.TempPath[0]) {
    g_Platform.DeleteFile(g_Entry.TempPath);
    g_Entry.TempPath[0] = 0;
  }
}
