// The Meter control: a progress bar whose centred "Unzipping name" text
// changes colour exactly where the fill ends. Range and position live in the
// window's four extra bytes; a new position repaints it only when the fill's
// width in pixels or the text differs from what was painted last.
#include "ui/ui.h"
#include "ui/ui_parts.h"

#include "archive/current_entry.h"
#include "platform/text.h"
#include "core/messages.h"
#include "platform/window_text_win32.h"

namespace {

const int kRangeOffset = 0;           // word at byte 0
const int kPositionOffset = 2;        // word at byte 2
const uint32_t kMeterTextSize = 264;  // message 34 with a 200-character name fits

// What the last paint showed: the fill's width and the text.
struct PaintedMeter {
  bool Valid;
  int32_t Split;
  char Text[kMeterTextSize];
};
PaintedMeter g_Painted;

void MeterText(char* text) {
  FormatText(text, kMeterTextSize, GetMessageText(kMsgUnzipping),
             LastPathComponent(g_Entry.DisplayPath));
}

// The fill's width in pixels for the stored range and position.
int32_t SplitOf(HWND window, const RECT& client) {
  uint32_t range = (uint16_t)GetWindowWord(window, kRangeOffset);
  uint32_t position = (uint16_t)GetWindowWord(window, kPositionOffset);
  if (range == 0) return 0;
  return (int32_t)((uint32_t)client.right * position / range);
}

void Repaint(HWND window) {
  InvalidateRect(window, nullptr, FALSE);
  UpdateWindow(window);
}

void StoreWordAndRepaint(HWND window, int offset, WPARAM value) {
  SetWindowWord(window, offset, (WORD)(value & 0xFFFF));
  Repaint(window);
}

// A new position: painted when it moves the fill by a pixel or the text
// has changed since the last paint.
void StorePosition(HWND window, WPARAM value) {
  SetWindowWord(window, kPositionOffset, (WORD)(value & 0xFFFF));
  RECT client;
  GetClientRect(window, &client);
  char text[kMeterTextSize];
  MeterText(text);
  if (!g_Painted.Valid || SplitOf(window, client) != g_Painted.Split ||
      !TextEquals(text, g_Painted.Text))
    Repaint(window);
}

void PaintMeter(HWND window) {
  char text[kMeterTextSize];
  MeterText(text);
  // GDI draws UTF-16 (ExtTextOutW exists on Windows 9x too).
  WCHAR wide[kMeterTextSize];
  int length = DrawingText(text, wide, kMeterTextSize);

  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  HGDIOBJ previous = SelectMeterFont(dc, nullptr, true);
  SetTextAlign(dc, TA_CENTER | TA_TOP);

  RECT client;
  GetClientRect(window, &client);
  int32_t split = SplitOf(window, client);
  g_Painted.Valid = true;
  g_Painted.Split = split;
  TextCopy(g_Painted.Text, text, kMeterTextSize);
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
  static HFONT made;  // one font for every paint
  if (!create) {
    if (previous) SelectObject(dc, previous);
    return nullptr;
  }
  if (made) return SelectObject(dc, made);
  LOGFONTA font;
  MemFill(&font, 0, sizeof font);
  HDC display = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  // A 6-point character height; C++ division truncates toward zero.
  if (display) font.lfHeight = -6 * GetDeviceCaps(display, LOGPIXELSY) / 72;
  font.lfCharSet = 128;
  TextCopy(font.lfFaceName, "MS Sans Serif", sizeof font.lfFaceName);
  made = CreateFontIndirectA(&font);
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
      StorePosition(window, wParam);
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
