// The Meter control: a progress bar whose centred "Unzipping name" text
// changes colour exactly where the fill ends. Range and position live in the
// window's four extra bytes.
#include "ui/ui.h"
#include "ui/ui_parts.h"

#include "archive/current_entry.h"
#include "platform/text.h"
#include "platform/window_text_win32.h"
#include "core/messages.h"

namespace {

const int kRangeOffset = 0;           // word at byte 0
const int kPositionOffset = 2;        // word at byte 2
const uint32_t kMeterTextSize = 264;  // message 34 with a 200-character name fits

void StoreWordAndRepaint(HWND window, int offset, WPARAM value) {
  SetWindowWord(window, offset, (WORD)(value & 0xFFFF));
  InvalidateRect(window, nullptr, FALSE);
  UpdateWindow(window);
}

void PaintMeter(HWND window) {
  uint32_t range = (uint16_t)SendMessageA(window, MTR_GETRANGE, 0, 0);
  uint32_t position = (uint16_t)SendMessageA(window, MTR_GETPOS, 0, 0);
  if (range == 0) {
    range = 1;
    position = 0;
  }

  char text[kMeterTextSize];
  FormatText(text, sizeof text, GetMessageText(kMsgUnzipping),
             LastPathComponent(g_Entry.DisplayPath));
  // GDI draws UTF-16 (ExtTextOutW exists on Windows 9x too).
  WCHAR wide[kMeterTextSize];
  int length = DrawingText(text, wide, kMeterTextSize);

  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  HGDIOBJ previous = SelectMeterFont(dc, nullptr, true);
  SetTextAlign(dc, TA_CENTER | TA_TOP);

  RECT client;
  GetClientRect(window, &client);
  int32_t split = (int32_t)((uint32_t)client.right * position / range);
  RECT filled = {0, 0, split, client.bottom};
  RECT rest = {split, 0, client.right, client.bottom};

  SIZE extent = {0, 0};
  bool measured = GetTextExtentPoint32A(dc, "X", 1, &extent) != 0;
  int x = client.right / 2;
  int y = (client.bottom - extent.cy) >> 2;  // a quarter of the free height
  if (!measured) y = 0;

  if (measured) {
    SetBkColor(dc, GetSysColor(COLOR_HIGHLIGHT));
    SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    ExtTextOutW(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, &filled, wide, length, nullptr);
  }
  SetBkColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
  SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHT));
  ExtTextOutW(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, &rest, wide, length, nullptr);

  SelectMeterFont(dc, previous, false);
  EndPaint(window, &paint);
}

}  // namespace

HGDIOBJ SelectMeterFont(HDC dc, HGDIOBJ previous, bool create) {
  if (!create) {
    if (previous) DeleteObject(SelectObject(dc, previous));
    return nullptr;
  }
  LOGFONTA font;
  MemFill(&font, 0, sizeof font);
  HDC display = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  // A 6-point character height; C++ division truncates toward zero.
  if (display) font.lfHeight = -6 * GetDeviceCaps(display, LOGPIXELSY) / 72;
  font.lfCharSet = 128;
  TextCopy(font.lfFaceName, "MS Sans Serif", sizeof font.lfFaceName);
  HFONT made = CreateFontIndirectA(&font);
  if (display) DeleteDC(display);
  if (!made) return nullptr;
  return SelectObject(dc, made);
}

LRESULT CALLBACK MeterWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      SendMessageA(window, MTR_SETRANGE, 100, 0);
      SendMessageA(window, MTR_SETPOS, 50, 0);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    case MTR_SETRANGE:
      StoreWordAndRepaint(window, kRangeOffset, wParam);
      return 0;
    case MTR_GETRANGE:
      return (LRESULT)(WORD)GetWindowWord(window, kRangeOffset);
    case MTR_SETPOS:
      StoreWordAndRepaint(window, kPositionOffset, wParam);
      return 0;
    case MTR_GETPOS:
      return (LRESULT)(WORD)GetWindowWord(window, kPositionOffset);
    case WM_PAINT:
      PaintMeter(window);
      return 0;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

void RegisterMeterClass(HINSTANCE instance) {
  WNDCLASSA meter;
  MemFill(&meter, 0, sizeof meter);
  meter.style = CS_HREDRAW | CS_VREDRAW;
  meter.lpfnWndProc = MeterWndProc;
  meter.cbWndExtra = 4;
  meter.hInstance = instance;
  meter.hCursor = LoadCursorA(nullptr, (LPCSTR)IDC_ARROW);
  meter.lpszClassName = kMeterClass;
  RegisterClassA(&meter);
}
