// Output files: each entry is written under a temporary name in its target's
// folder, and only once it has come out whole is it dated and renamed over
// the target; a file that did not come out whole is removed. Also the check
// after every write.
#include "archive/current_entry.h"
#include "core/messages.h"
#include "core/report.h"
#include "decode/decoder.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace {

[[noreturn]] void ReportWithPath(int id) { ReportMessage(id, g_Entry.DisplayPath); }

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
}

void RestoreFileTime() {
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
