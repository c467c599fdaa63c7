// The message pump that runs after every output write: painting and timers
// go through, the wait cursor stays, and any key press or left click aimed at
// the main dialog asks whether to abort the run.
#include "ui/ui.h"
#include "ui/ui_parts.h"

#include "core/messages.h"

namespace {

enum Disposition { kDispatch, kDrop, kAbortRequest };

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
