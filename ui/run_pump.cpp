// The message pump that runs after output writes: painting and timers go
// through, the wait cursor stays, and any key press or left click aimed at
// the main dialog asks whether to abort the run. It looks at the queue at
// most every few tens of milliseconds, which keeps the dialog as responsive
// as before at a small part of the system calls.
#include "ui/ui.h"
#include "ui/ui_parts.h"

#include "core/messages.h"

namespace {

enum Disposition { kDispatch, kDrop, kAbortRequest };

// Milliseconds between two looks at the queue; the tick count of the last.
const DWORD kPumpInterval = 30;
DWORD g_LastPump;
bool g_Pumped;

const UINT kVKeyToItem = 0x2E;  // WM_VKEYTOITEM

Disposition Classify(const MSG& message) {
  switch (message.message) {
    case WM_SETCURSOR:
    case WM_NCMOUSEMOVE:
    case WM_MOUSEMOVE:
      SetCursor(g_Ui.WaitCursor);
      return kDrop;
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
    case kVKeyToItem:
      return kAbortRequest;
    case WM_CHAR:
      return (message.lParam & 0x80000000) ? kAbortRequest : kDrop;
    default:
      return kDispatch;
  }
}

bool AimedAtMainWindow(HWND window) {
  if (!g_Ui.MainWindow || !window) return false;
  return window == g_Ui.MainWindow || GetParent(window) == g_Ui.MainWindow;
}

}  // namespace

bool PumpMessages() {
  DWORD now = GetTickCount();
  if (g_Pumped && now - g_LastPump < kPumpInterval) return false;
  g_Pumped = true;
  g_LastPump = now;
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    switch (Classify(message)) {
      case kDispatch:
        TranslateMessage(&message);
        DispatchMessageA(&message);
        break;
      case kDrop:
        break;
      case kAbortRequest:
        if (!AimedAtMainWindow(message.hwnd)) break;
        return g_Platform.MessageBox(GetMessageText(kMsgAbortQuestion),
                                     kBoxYesNo | kBoxIconQuestion | kBoxDefault2) == kAnswerYes;
    }
  }
  return false;
}
