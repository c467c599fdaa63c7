// One extraction run: the decode hooks, the abort point, the wait cursor,
// the central directory, the positioning on the archive's first record, the
// walk, and the tidy-up that every way out of the run passes through.
#include "archive/run_control.h"

#include "archive/current_entry.h"
#include "archive/zip_signatures.h"
#include "decode/decoder.h"
#include "platform/platform.h"
#include "core/messages.h"
#include "core/report.h"
#include "core/settings.h"

namespace {

void DataReadFailed(int code) { ReportReadError(code); }

void NextVolume() {
  SwitchVolume((uint16_t)(g_Settings.CurrentDisk + 1), g_Settings.FirstVolumeIsExe);
}

void TableMemoryExhausted() { ShowErrorAndAbort(kNotEnoughMemoryText); }

void OutputOverrun() { ReportDataMismatch(); }

void InstallDecodeHooks() {
  DecodeHooks& hooks = g_Decoder.Hooks;
  hooks.ReadFailed = DataReadFailed;
  hooks.VolumeEnded = g_Settings.Spanned ? NextVolume : nullptr;
  hooks.CheckWrite = CheckWrite;
  hooks.OutOfMemory = TableMemoryExhausted;
  hooks.OutputOverrun = OutputOverrun;
  g_Decoder.Source.Spanned = g_Settings.Spanned;
}

// Puts g_Decoder.Source.Archive on the archive's first record.
void PositionOnFirstRecord() {
  if (g_Settings.Spanned) {
    SwitchVolume(1, g_Settings.FirstVolumeIsExe);
    if (!g_Settings.FirstVolumeIsExe) return;  // a .ZIP volume starts at its first byte
  }
  uint32_t start = g_Settings.Config ? g_Settings.Config->ArchiveStart : 0;
  if (g_Platform.SeekFile(g_Decoder.Source.Archive, (int32_t)start, kSeekSet) != (int32_t)start)
    ShowErrorAndAbort(GetMessageText(kMsgIoError));
}

}  // namespace

bool PrepareEngine() {
  CompleteZipSignatures();
  BuildCrc32Table();
  g_Decoder.Sink.Output = kNoFile;
  if (!AllocateWorkBuffers()) return false;
  LoadMessageTable();
  return true;
}

void ReleaseEngine() {
  ReleaseWorkBuffers();
  FreeMessageTable();
  if (g_Decoder.Source.Archive != kNoFile) g_Platform.CloseFile(g_Decoder.Source.Archive);
  if (g_Decoder.Sink.Output != kNoFile) g_Platform.CloseFile(g_Decoder.Sink.Output);
  g_Decoder.Source.Archive = kNoFile;
  g_Decoder.Sink.Output = kNoFile;
}

int ExtractionRun() {
  g_Run.RunInProgress = true;
  InstallDecodeHooks();
  g_Decoder.Sink.Output = kNoFile;  // no output file is open between entries
  g_Entry.TempPath[0] = 0;
  ForgetCheckedFolders();
  g_Run.FilesUnzipped = 0;
  g_Run.ProgramWritten = false;
  g_Decoder.Sink.Meter.BytesDone = 0;
  g_Decoder.Sink.Meter.MeterMark = 0;
  g_Run.AbortCode = kRunCompleted;
  // Everything the abort path needs is read back from the records, never
  // from locals changed after this point.
  if (SET_ABORT_POINT(g_Run.AbortPoint) == 0) {
    g_Run.AbortPointSet = true;
    g_Platform.SetBusyCursor(true);
    if (!g_Settings.Spanned) LoadCentralDirectory();
    PositionOnFirstRecord();
    WalkArchive();
    g_Run.AbortCode = kRunCompleted;
  } else {
    // A file that did not come out whole is removed; a file it was to
    // replace stays as it was.
    DiscardOutputFile();
  }
  ReleaseCentralDirectory();
  g_Run.AbortPointSet = false;
  g_Platform.SetBusyCursor(false);
  g_Run.RunInProgress = false;
  return g_Run.AbortCode;
}
