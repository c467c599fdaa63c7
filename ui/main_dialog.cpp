// The main dialog: the destination folder, the overwrite choice, the Unzip
// command with its run (in installer mode: Install, the run, the program and
// the temporary folder's removal), the result in the status line, and the
// commands Close, Help, About, Run Quillo and Browse.
#include "ui/ui.h"
#include "ui/ui_parts.h"

#include "archive/current_entry.h"
#include "decode/decoder.h"
#include "launch/launch.h"
#include "platform/text.h"
#include "platform/text_convert.h"
#include "platform/window_text_win32.h"
#include "core/messages.h"
#include "core/report.h"
#include "archive/run_control.h"
#include "core/settings.h"

namespace {

const uint32_t kIntroNameLimit = 24;  // longer names are not spelled out in the intro
const uint32_t kMainTemplateSize = 1024;
const uint32_t kTitleSize = kPathSize + sizeof kTitle + 4;
const uint32_t kHelpSize = 1024;  // message 38 with a file name of any length

bool DbcsFontExists() { return g_Ui.HasDbcsFont && g_Ui.DbcsDialogFont; }

void SendDbcsFont(HWND control) {
  if (control) SendMessageA(control, WM_SETFONT, (WPARAM)g_Ui.DbcsDialogFont, TRUE);
}

void ShowOkBox(const char* text) { g_Platform.MessageBox(text, kBoxOk); }
void ShowErrorBox(const char* text) { g_Platform.MessageBox(text, kBoxOk | kBoxIconStop); }

const char* SelfFileName() { return LastPathComponent(g_Settings.SelfPath); }

bool InstallerMode() { return (ConfigFlags() & kFlagRunProgram) != 0; }
bool InTempFolder() { return (ConfigFlags() & kFlagRunInTemp) != 0; }

void SetIntroText(HWND dialog) {
  const char* name = SelfFileName();
  if (TextLength(name) > kIntroNameLimit) name = GetMessageText(kMsgThisFile);
  FormatText(g_MessageBuffer, kMessageBufferSize,
             GetMessageText(InstallerMode() ? kMsgInstallIntro : kMsgIntro), name);
  SetDlgItemTextUtf8(dialog, kIdIntroText, g_MessageBuffer);
}

void SetTitle(HWND dialog) {
  char title[kTitleSize];
  FormatText(title, sizeof title, "%s - %s", kTitle, SelfFileName());
  if (ConfigFlags() & kFlagCaptionTitle)
    SetWindowTextUtf8(
        dialog, g_Settings.CaptionText[0] ? g_Settings.CaptionText : GetMessageText(kMsgSetup));
  else
    SetWindowTextUtf8(dialog, title);
}

// The folder box is a path: on Windows 9x a folder whose name the ANSI code
// page cannot hold exactly is refused (message 58) rather than shown with a
// '?' that would then be read back as part of the path.
void ProposeFolder(HWND dialog) {
  char* folder = g_Settings.DestinationFolder;
  if (folder[0] == 0) {
    FindDefaultFolder(folder);
  } else if (TextEquals(folder, ".")) {
    // Start-up made the self-extractor's folder the current one.
    char current[kPathSize];
    DWORD length = GetCurrentDirectoryA(kPathSize, current);
    if (length == 0 || length >= kPathSize ||
        SystemTextToUtf8(current, length, folder, kPathSize) < 0)
      folder[0] = 0;
  }
  char systemForm[kPathSize];
  if (!SystemTakesUnicodeNames() && !Utf8ToSystemText(folder, systemForm, sizeof systemForm)) {
    FormatText(g_MessageBuffer, kMessageBufferSize, GetMessageText(kMsgFolderNotInCodePage),
               folder);
    ShowErrorBox(g_MessageBuffer);
    folder[0] = 0;
  }
  SetDlgItemTextUtf8(dialog, kIdFolderEdit, folder);
}

// Where no archiver is meant: the Run Quillo button goes, and the buttons
// below it move up a place each.
void RemoveArchiverButton(HWND dialog) {
  HWND button = GetDlgItem(dialog, kIdRunArchiver);
  if (!button) return;
  RECT place;
  GetWindowRect(button, &place);
  DestroyWindow(button);
  static const int kBelow[] = {kIdClose, kIdAbout, kIdHelp};
  for (int id : kBelow) {
    HWND next = GetDlgItem(dialog, id);
    if (!next) continue;
    RECT here;
    GetWindowRect(next, &here);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&place), 1);
    SetWindowPos(next, nullptr, place.left, place.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    place = here;
  }
}

BOOL InitMainDialog(HWND dialog) {
  if (DbcsFontExists()) SendMessageA(dialog, WM_SETFONT, (WPARAM)g_Ui.DbcsDialogFont, TRUE);
  CentreOnScreen(dialog);
  // The shell's folder browser exists from Windows 95 and NT 4 on; Shell32
  // itself is loaded only when Browse is pressed.
  if (!g_Ui.NewShell) {
    HWND browse = GetDlgItem(dialog, kIdBrowse);
    if (browse) DestroyWindow(browse);
  }
  if (ConfigFlags() & kFlagHideArchiverButton) RemoveArchiverButton(dialog);
  CheckDlgButton(dialog, kIdOverwrite,
                 g_Settings.OverwriteWithoutPrompt ? BST_CHECKED : BST_UNCHECKED);
  HWND meter = GetDlgItem(dialog, kIdMeter);
  if (meter) ShowWindow(meter, SW_HIDE);
  g_Run.RunInProgress = false;
  SetIntroText(dialog);
  SetTitle(dialog);
  SendDlgItemMessageA(dialog, kIdFolderEdit, EM_LIMITTEXT, kFolderLimit, 0);
  ProposeFolder(dialog);
  g_Ui.MainWindow = dialog;
  HWND hidden = GetDlgItem(dialog, kIdHiddenCheck);
  if (hidden) ShowWindow(hidden, SW_HIDE);
  SetDlgItemTextUtf8(dialog, kIdStatusLine, "");
  if (InstallerMode()) {
    SetDlgItemTextUtf8(dialog, kIdUnzip, GetMessageText(kMsgInstallButton));
    // A temporary folder is made for the run: nothing to choose.
    if (InTempFolder()) {
      static const int kFolderControls[] = {kIdFolderEdit, kIdBrowse, kIdOverwrite};
      for (int id : kFolderControls) EnableWindow(GetDlgItem(dialog, id), FALSE);
    }
  }
  if (g_Settings.AutoExtract) PostMessageA(dialog, WM_COMMAND, kIdUnzip, 0);
  SetForegroundWindow(dialog);
  SetActiveWindow(dialog);
  return TRUE;
}

void MakeCloseTheDefault(HWND dialog) {
  SendMessageA(dialog, DM_SETDEFID, kIdClose, 0);
  SendDlgItemMessageA(dialog, kIdUnzip, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
  SendDlgItemMessageA(dialog, kIdClose, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
}

// Hides the status line and shows the meter in its place.
void RevealMeter(HWND dialog, HWND meter) {
  ShowWindow(GetDlgItem(dialog, kIdStatusLine), SW_HIDE);
  g_Ui.MeterShown = true;
  ShowWindow(meter, SW_SHOW);
}

void PrepareMeter(HWND dialog) {
  g_Ui.MeterShown = false;
  HWND meter = GetDlgItem(dialog, kIdMeter);
  if (!meter) return;
  SendMessageA(meter, MTR_SETPOS, 0, 0);
  SendMessageA(meter, MTR_SETRANGE, 100, 0);
  g_Ui.RevealTimerId = 0;
  uint32_t eocd = g_Settings.Config ? g_Settings.Config->EocdOffset : 0;
  if (eocd < kRevealEocdLimit && !(ConfigFlags() & kFlagSpanned))
    g_Ui.RevealTimerId = (UINT)SetTimer(dialog, kRevealTimer, kRevealPeriod, nullptr);
  if (g_Ui.RevealTimerId == 0) RevealMeter(dialog, meter);
}

void StopRevealTimer(HWND dialog) {
  if (g_Ui.RevealTimerId != 0) KillTimer(dialog, kRevealTimer);
  g_Ui.RevealTimerId = 0;
}

void RepaintNow(HWND dialog) {
  InvalidateRect(dialog, nullptr, FALSE);
  UpdateWindow(dialog);
}

void FinishMeter(HWND dialog) {
  HWND meter = GetDlgItem(dialog, kIdMeter);
  if (meter) SendMessageA(meter, MTR_SETPOS, 100, 0);
  RepaintNow(dialog);
  if (meter && g_Ui.MeterShown) {
    ShowWindow(meter, SW_HIDE);
    RepaintNow(dialog);
  }
}

void ReportResult(HWND dialog, int result) {
  SetDlgItemTextUtf8(dialog, kIdStatusLine, "");
  if (result != kRunCompleted) {
    SetDlgItemTextUtf8(dialog, kIdStatusLine, GetMessageText(kMsgUnzipAborted));
    EndDialog(dialog, 1);
    return;
  }
  FormatText(g_MessageBuffer, kMessageBufferSize, GetMessageText(kMsgFilesUnzipped),
             (int)g_Run.FilesUnzipped);
  SetDlgItemTextUtf8(dialog, kIdStatusLine, g_MessageBuffer);
  if (!g_Settings.AutoExtract) ShowOkBox(g_MessageBuffer);
  if (g_Settings.AutoExtract) PostMessageA(dialog, WM_COMMAND, kIdClose, 0);
}

// Installer mode, after the run: the program is started in the folder and
// waited for with the dialog hidden; its exit status becomes the dialog's.
// The temporary folder goes whatever happened, and the dialog ends.
void FinishInstallation(HWND dialog, int result) {
  if (result == kRunCompleted) {
    ShowWindow(dialog, SW_HIDE);
    g_Ui.LastRunResult = RunProgram(g_Settings.DestinationFolder);
  }
  if (InTempFolder()) RemoveTempFolder(g_Settings.DestinationFolder);
  EndDialog(dialog, 1);
}

// Installer mode with a temporary folder: makes it the destination. On
// failure says so and ends the dialog with status 2 (nothing was run).
bool EnterTempFolder(HWND dialog) {
  if (CreateTempFolder(g_Settings.DestinationFolder)) return true;
  FormatText(g_MessageBuffer, kMessageBufferSize, GetMessageText(kMsgCannotCreateFolder),
             GetMessageText(kMsgTemp));
  ShowErrorBox(g_MessageBuffer);
  g_Ui.LastRunResult = kRunFailed;
  EndDialog(dialog, 1);
  return false;
}

// The Unzip command. Returns what the dialog procedure returns.
BOOL Unzip(HWND dialog) {
  HWND unzipButton = GetDlgItem(dialog, kIdUnzip);
  MakeCloseTheDefault(dialog);
  EnableWindow(unzipButton, FALSE);
  g_Settings.OverwriteWithoutPrompt = IsDlgButtonChecked(dialog, kIdOverwrite) == BST_CHECKED;
  // The folder box's text in UTF-8 (through the W function on NT, so that
  // every character counts as typed).
  char* folder = g_Settings.DestinationFolder;
  bool fits = GetWindowTextUtf8(GetDlgItem(dialog, kIdFolderEdit), folder, kPathSize);

  // With a temporary folder the folder box does not count.
  if (!InTempFolder() && !fits) {
    ShowErrorBox(GetMessageText(kMsgFolderTooLong));
  } else if (!InTempFolder() && folder[0] == 0) {
    ShowErrorBox(GetMessageText(kMsgNoFolder));
  } else {
    SetDlgItemTextUtf8(dialog, kIdStatusLine, "");
    if (!PromptForPassword(dialog)) {
      EnableWindow(unzipButton, TRUE);
      return TRUE;
    }
    if (InTempFolder() && !EnterTempFolder(dialog)) return TRUE;
    PrepareMeter(dialog);
    int result = ExtractionRun();
    g_Ui.LastRunResult = result;
    StopRevealTimer(dialog);
    FinishMeter(dialog);
    if (InstallerMode()) {
      FinishInstallation(dialog, result);
      return TRUE;
    }
    ReportResult(dialog, result);
  }
  EnableWindow(unzipButton, TRUE);
  return FALSE;
}

// The reveal timer: shows the meter when a small archive is still far from
// done after half a second, unless a message box or other popup is up.
BOOL RevealTimerFired(HWND dialog, WPARAM id) {
  if (id != kRevealTimer || GetLastActivePopup(dialog) != dialog) return FALSE;
  StopRevealTimer(dialog);
  HWND meter = GetDlgItem(dialog, kIdMeter);
  const Progress& progress = g_Decoder.Sink.Meter;
  if (!meter || !g_Run.RunInProgress || progress.BytesDone >= progress.TotalSize / 3) return FALSE;
  RevealMeter(dialog, meter);
  InvalidateRect(meter, nullptr, FALSE);
  return FALSE;
}

BOOL Command(HWND dialog, WPARAM command) {
  switch (command) {
    case kIdUnzip:
      return Unzip(dialog);
    case kIdClose:
      EndDialog(dialog, 1);
      return TRUE;
    case kIdHelp:
      ShowHelp();
      return FALSE;
    case kIdAbout:
      ShowOkBox(GetMessageText(kMsgAbout));
      return FALSE;
    case kIdRunArchiver:
      if (!(ConfigFlags() & kFlagHideArchiverButton) && RunArchiver()) EndDialog(dialog, 1);
      return FALSE;
    case kIdBrowse:
      BrowseForDestination(dialog);
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

uint32_t ConfigFlags() { return g_Settings.Config ? g_Settings.Config->Flags : 0; }

void CentreOnScreen(HWND window) {
  RECT frame;
  GetWindowRect(window, &frame);
  int x = (GetSystemMetrics(SM_CXSCREEN) - (frame.right - frame.left)) / 2;
  int y = (GetSystemMetrics(SM_CYSCREEN) - (frame.bottom - frame.top)) / 2;
  SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
}

void ShowHelp() {
  // Message 38 with a long file name does not fit the shared message buffer.
  char help[kHelpSize];
  FormatText(help, sizeof help, GetMessageText(kMsgHelp), SelfFileName());
  ShowOkBox(help);
}

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      return InitMainDialog(dialog);
    case WM_SETFONT:
      if (DbcsFontExists()) {
        SendDbcsFont(GetDlgItem(dialog, kIdIntroText));
        SendDbcsFont(GetDlgItem(dialog, kIdStatusLine));
      }
      return FALSE;
    case WM_COMMAND:
      return Command(dialog, wParam);
    case WM_TIMER:
      return RevealTimerFired(dialog, wParam);
    default:
      return FALSE;
  }
}

int RunMainDialog() {
  HINSTANCE instance = g_Ui.Instance ? g_Ui.Instance : GetModuleHandleA(nullptr);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, kMainTemplateSize);
  if (!block) return kRunFailed;
  void* dialogTemplate = GlobalLock(block);
  if (!dialogTemplate) {
    GlobalFree(block);
    return kRunFailed;
  }
  // The template and the zeros after it in the table block; never past the block.
  uint32_t available = kMessageTableAllocation - g_MessageOffsets[kMsgMainDialog];
  MemCopy(dialogTemplate, GetMessageText(kMsgMainDialog),
          available < kMainTemplateSize ? available : kMainTemplateSize);
  // Closed without a run: a normal end, but in installer mode nothing was
  // installed, which a package manager must not take for success.
  g_Ui.LastRunResult = g_Settings.RunProgram[0] ? kRunCancelled : kRunCompleted;
  // On NT a Unicode dialog, whose controls keep every character of their
  // texts (an ANSI one would pass them through the code page); the
  // template is the same for both.
  INT_PTR ended = SystemTakesUnicodeNames()
                      ? DialogBoxIndirectParamW(instance, (LPCDLGTEMPLATEW)dialogTemplate, nullptr,
                                                MainDialogProc, 0)
                      : DialogBoxIndirectParamA(instance, (LPCDLGTEMPLATEA)dialogTemplate, nullptr,
                                                MainDialogProc, 0);
  GlobalUnlock(block);
  GlobalFree(block);
  g_Ui.MainWindow = nullptr;
  // A dialog that could not be created at all is a failure, not a success.
  if (ended == -1) return kRunFailed;
  return g_Ui.LastRunResult;
}
