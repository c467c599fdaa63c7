// Texts in windows, message boxes and the meter, converted at the edge:
// UTF-8 to UTF-16 for the W functions on NT, on to the ANSI code page on
// Windows 9x (where the W window functions exist but fail).
#include "platform/window_text_win32.h"

#include "platform/text_convert.h"

namespace {

// Every text the stub shows fits: the longest is a 1,533-byte information
// text converted from the ANSI code page, and a UTF-8 byte never makes more
// than one UTF-16 unit.
const int kWideUnits = 2048;
const int kTitleUnits = 200;  // the caption: 64 characters of any form
WCHAR g_WideText[kWideUnits];
WCHAR g_WideTitle[kTitleUnits];
char g_AnsiText[2 * kWideUnits];
char g_AnsiTitle[2 * kTitleUnits];

// UTF-16 of a UTF-8 text; null when it is not UTF-8 (bytes in the ANSI code
// page) or does not fit.
const WCHAR* ToWide(const char* text, WCHAR* out, int units) {
  return Utf8ToUtf16(text, reinterpret_cast<uint16_t*>(out), (uint32_t)units) ? out : nullptr;
}

// The ANSI form for Windows 9x: unchanged when the text is not UTF-8, else
// through UTF-16, a character the code page lacks shown as '?' (not as a
// best-fit look-alike where the system knows the flag that says so).
const char* ToAnsi(const char* text, WCHAR* wide, int units, char* out) {
  if (!ToWide(text, wide, units)) return text;
  for (DWORD flags = WC_NO_BEST_FIT_CHARS;; flags = 0) {
    if (WideCharToMultiByte(CP_ACP, flags, wide, -1, out, 2 * units, "?", nullptr)) return out;
    if (!flags) return text;
  }
}

}  // namespace

void SetWindowTextUtf8(HWND window, const char* text) {
  if (SystemTakesUnicodeNames()) {
    const WCHAR* wide = ToWide(text, g_WideText, kWideUnits);
    if (wide) {
      SetWindowTextW(window, wide);
      return;
    }
  } else {
    text = ToAnsi(text, g_WideText, kWideUnits, g_AnsiText);
  }
  SetWindowTextA(window, text);
}

void SetDlgItemTextUtf8(HWND dialog, int id, const char* text) {
  SetWindowTextUtf8(GetDlgItem(dialog, id), text);
}

int MessageBoxUtf8(HWND owner, const char* text, const char* title, UINT style) {
  if (SystemTakesUnicodeNames()) {
    const WCHAR* wideText = ToWide(text, g_WideText, kWideUnits);
    const WCHAR* wideTitle = ToWide(title, g_WideTitle, kTitleUnits);
    if (wideText && wideTitle) return MessageBoxW(owner, wideText, wideTitle, style);
  } else {
    text = ToAnsi(text, g_WideText, kWideUnits, g_AnsiText);
    title = ToAnsi(title, g_WideTitle, kTitleUnits, g_AnsiTitle);
  }
  return MessageBoxA(owner, text, title, style);
}

bool GetWindowTextUtf8(HWND window, char* out, uint32_t size) {
  if (SystemTakesUnicodeNames()) {
    int units = GetWindowTextW(window, g_WideText, kWideUnits);
    return Utf16ToUtf8(reinterpret_cast<uint16_t*>(g_WideText), (uint32_t)units, out, size) >= 0;
  }
  int length = (int)SendMessageA(window, WM_GETTEXT, sizeof g_AnsiText, (LPARAM)g_AnsiText);
  return SystemTextToUtf8(g_AnsiText, (uint32_t)length, out, size) >= 0;
}

int DrawingText(const char* text, WCHAR* out, int size) {
  if (Utf8ToUtf16(text, reinterpret_cast<uint16_t*>(out), (uint32_t)size))
    return (int)Utf16Length(text);
  int units = MultiByteToWideChar(CP_ACP, 0, text, -1, out, size);
  return units > 0 ? units - 1 : 0;
}
