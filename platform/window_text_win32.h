// Texts in windows, message boxes and the meter: the stub's texts are UTF-8
// and reach the system through the W functions on NT and through the ANSI
// code page on Windows 95, 98 and Me.
#ifndef QSFX_PLATFORM_WINDOW_TEXT_WIN32_H
#define QSFX_PLATFORM_WINDOW_TEXT_WIN32_H

#include <windows.h>

#include <stdint.h>

// Shows `text` as a window's text. On Windows 9x a character the ANSI code
// page cannot hold is shown as '?': these texts are for display only (a path
// is read back from its window, never taken from a display). A text that is
// not well-formed UTF-8 is taken as bytes in the ANSI code page, as the
// system gave them, and shown unchanged.
void SetWindowTextUtf8(HWND window, const char* text);
void SetDlgItemTextUtf8(HWND dialog, int id, const char* text);
// MessageBox with a text and title taken as above.
int MessageBoxUtf8(HWND owner, const char* text, const char* title, UINT style);
// A window's text as terminated UTF-8 in `out` (`size` bytes); false when it
// does not fit (or cannot be converted); `out` then holds nothing useful.
bool GetWindowTextUtf8(HWND window, char* out, uint32_t size);
// `text` in UTF-16 for GDI's W functions (which Windows 9x has too): returns
// the number of units written to `out` (`size` units, not terminated).
int DrawingText(const char* text, WCHAR* out, int size);

#endif
