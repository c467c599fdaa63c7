// Interface state and the preparations start-up makes for the dialog (the
// DBCS font, cursors), the shell's browse functions, and the user-facing
// hooks of the platform table: message boxes, the pump, status line, meter.
#include "ui/ui.h"
#include "ui/ui_parts.h"

#include "decode/decoder.h"
#include "platform/text.h"
#include "platform/text_convert.h"
#include "platform/window_text_win32.h"
#include "core/report.h"

UiState g_Ui;

namespace {

const char kShellLibrary[] = "\\Shell32.dll";

bool IsDbcsCodePage(UINT codePage) {
  return codePage == 874 || codePage == 932 || codePage == 936 || codePage == 949 ||
         codePage == 950;
}

int UiMessageBox(const char* text, uint32_t style) {
  HWND owner = (style & kBoxNoOwner) ? nullptr : g_Ui.MainWindow;
  return MessageBoxUtf8(owner, text, kTitle, style & ~kBoxNoOwner);
}

// "Unzipping name" in the status line, only while the meter is hidden.
void UiShowStatus(const char* text) {
  if (!g_Ui.MainWindow || g_Ui.MeterShown) return;
  HWND status = GetDlgItem(g_Ui.MainWindow, kIdStatusLine);
  if (!status) return;
  SetWindowTextUtf8(status, text);
  InvalidateRect(status, nullptr, FALSE);
}

// The meter repaints itself when the new position or its text shows; while
// it is hidden the status line is brought up to date.
void UiUpdateMeter(uint16_t percent) {
  if (!g_Ui.MainWindow) return;
  HWND meter = GetDlgItem(g_Ui.MainWindow, kIdMeter);
  if (!meter) return;
  if (g_Ui.MeterShown) {
    SendMessageA(meter, MTR_SETPOS, percent, 0);
    return;
  }
  UpdateWindow(g_Ui.MainWindow);
}

void UiSetBusyCursor(bool busy) { SetCursor(busy ? g_Ui.WaitCursor : g_Ui.ArrowCursor); }

}  // namespace

void SelectDbcsDialogFont() {
  g_Ui.HasDbcsFont = IsDbcsCodePage(GetACP());
  if (!g_Ui.HasDbcsFont) return;
  g_Ui.DbcsDialogFont = CreateFontA(14, 0, 0, 0, 0, FALSE, FALSE, FALSE, 128, 0, 18, 2, 2, "Helv");
}

void LoadCursors() {
  g_Ui.WaitCursor = LoadCursorA(nullptr, (LPCSTR)IDC_WAIT);
  g_Ui.ArrowCursor = LoadCursorA(nullptr, (LPCSTR)IDC_ARROW);
}

// Loaded from the system folder by its full path, never through the DLL
// search path (which starts with the self-extractor's own folder), and only
// when the user asks for the folder browser: Shell32 brings in DLLs of its
// own, which old systems still look for beside the self-extractor first.
bool LoadShellBrowseFunctions() {
  if (!g_Ui.Shell32) {
    char path[MAX_PATH + sizeof kShellLibrary];
    UINT length = GetSystemDirectoryA(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return false;
    TextAppend(path, kShellLibrary, sizeof path);
    g_Ui.Shell32 = LoadLibraryA(path);
    if (!g_Ui.Shell32) return false;
    g_Ui.BrowseForFolder = (void*)GetProcAddress(g_Ui.Shell32, "SHBrowseForFolder");
    g_Ui.GetMalloc = (void*)GetProcAddress(g_Ui.Shell32, "SHGetMalloc");
    g_Ui.PathFromIdList = (void*)GetProcAddress(g_Ui.Shell32, "SHGetPathFromIDList");
    if (SystemTakesUnicodeNames())
      g_Ui.PathFromIdListW = (void*)GetProcAddress(g_Ui.Shell32, "SHGetPathFromIDListW");
  }
  return g_Ui.BrowseForFolder && g_Ui.GetMalloc && g_Ui.PathFromIdList;
}

void UnloadShellBrowseFunctions() {
  if (g_Ui.Shell32) FreeLibrary(g_Ui.Shell32);
  g_Ui.Shell32 = nullptr;
  g_Ui.BrowseForFolder = g_Ui.GetMalloc = g_Ui.PathFromIdList = g_Ui.PathFromIdListW = nullptr;
}

void InstallUiHooks(PlatformTable* table) {
  table->MessageBox = UiMessageBox;
  table->PumpMessages = PumpMessages;
  table->ShowStatus = UiShowStatus;
  table->UpdateMeter = UiUpdateMeter;
  table->SetBusyCursor = UiSetBusyCursor;
}
