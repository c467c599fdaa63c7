// Interface state and the user-facing platform hooks: message boxes owned by
// the main window, cursors, and (until the dialog lands) minimal stand-ins.
#include "ui/ui.h"

#include "stub/report.h"

UiState g_Ui;

void SelectDbcsDialogFont() {}

void LoadCursors() {
  g_Ui.WaitCursor = LoadCursorA(nullptr, (LPCSTR)IDC_WAIT);
  g_Ui.ArrowCursor = LoadCursorA(nullptr, (LPCSTR)IDC_ARROW);
}

void LoadShellBrowseFunctions() {}
void UnloadShellBrowseFunctions() {}
void RegisterMeterClass(HINSTANCE) {}
int RunMainDialog() { return 0; }

namespace {

int UiMessageBox(const char* text, uint32_t style) {
  HWND owner = (style & kBoxNoOwner) ? nullptr : g_Ui.MainWindow;
  return MessageBoxA(owner, text, kTitle, style & ~kBoxNoOwner);
}

bool UiPump() { return false; }
void UiShowStatus(const char*) {}
void UiUpdateMeter(bool, uint16_t) {}
void UiSetBusyCursor(bool busy) { SetCursor(busy ? g_Ui.WaitCursor : g_Ui.ArrowCursor); }

}  // namespace

void InstallUiHooks(PlatformTable* table) {
  table->MessageBox = UiMessageBox;
  table->PumpMessages = UiPump;
  table->ShowStatus = UiShowStatus;
  table->UpdateMeter = UiUpdateMeter;
  table->SetBusyCursor = UiSetBusyCursor;
}
