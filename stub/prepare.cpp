// PrepareStub: everything a run needs, from the completed signatures to the end
// record; and ReleaseWorkState, its counterpart at the end of the program.
#include "archive/zip_signatures.h"
#include "archive/current_entry.h"
#include "archive/run_control.h"
#include "decode/decoder.h"
#include "platform/platform.h"
#include "core/messages.h"
#include "core/report.h"
#include "core/settings.h"
#include "stub/startup.h"

void PrepareStub() {
  const StubConfig& config = *g_Settings.Config;
  if (!PrepareEngine()) ReportHeaderCorrupt();
  g_Decoder.Source.Archive = g_Platform.OpenFile(g_Settings.SelfPath, kShareDenyWrite);
  if (g_Decoder.Source.Archive == kNoFile) ReportHeaderCorrupt();
  if (config.StubCrc != 0) CheckStubCrc(config.ArchiveStart, config.StubCrc, config.Signature);
  g_Settings.Spanned = (config.Flags & kFlagSpanned) != 0;
  g_Settings.FirstVolumeIsExe = (config.Flags & kFlagFirstVolumeIsExe) != 0;
  g_Settings.CurrentDisk = 1;
  g_Decoder.Source.Spanned = g_Settings.Spanned;
  g_Decoder.Sink.Meter.TotalSize = config.TotalSize;  // the meter's 100 %
  // The header texts are read from the ".EXE" file of disk 1.
  if (g_Settings.Spanned) SwitchVolume(1, true);
  ReadHeaderTexts();
  if (!g_Settings.Spanned && config.EocdOffset != 0) CheckEndRecord();
}

void ReleaseWorkState() {
  ReleaseWorkBuffers();
  if (g_Decoder.Source.Archive != kNoFile) {
    g_Platform.CloseFile(g_Decoder.Source.Archive);
    g_Decoder.Source.Archive = kNoFile;
  }
  if (g_Decoder.Sink.Output != kNoFile) {
    g_Platform.CloseFile(g_Decoder.Sink.Output);
    g_Decoder.Sink.Output = kNoFile;
  }
}
