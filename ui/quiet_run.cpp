// The quiet run: the extraction without a window or a box, into the folder
// the dialog would have proposed (or -auto's), ending with the run's status;
// in installer mode the program runs after it. Every message goes through the
// message log (core/report.cpp), which answers in place of the user.
#include "ui/ui.h"
#include "ui/ui_parts.h"

#include "archive/run_control.h"
#include "launch/launch.h"
#include "platform/text.h"
#include "core/messages.h"
#include "core/report.h"
#include "core/settings.h"

int RunQuietly() {
  uint32_t flags = ConfigFlags();
  bool inTemp = (flags & kFlagRunInTemp) != 0;
  // The folder the dialog would propose ("." stays the self-extractor's
  // folder, the current one), or a new temporary folder in installer mode.
  char* folder = g_Settings.DestinationFolder;
  bool ready = inTemp ? CreateTempFolder(folder) : folder[0] || FindDefaultFolder(folder);
  if (!ready) {
    g_Platform.MessageBox(GetMessageText(kMsgNoFolder), kBoxOk | kBoxIconStop);
    return kRunFailed;
  }
  int result = ExtractionRun();
  // What the dialog would have said in a box at the end; an error has been
  // logged already.
  if (result == kRunCompleted) {
    FormatText(g_MessageBuffer, kMessageBufferSize, GetMessageText(kMsgFilesUnzipped),
               (int)g_Run.FilesUnzipped);
    LogLine(g_MessageBuffer);
  }
  if (flags & kFlagRunProgram) {
    if (result == kRunCompleted) result = RunProgram(folder);
    if (inTemp) RemoveTempFolder(folder);
  }
  return result;
}
