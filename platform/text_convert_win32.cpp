// The system's code page on Windows: the ANSI code page, reached through
// the system's own conversions (which Windows 95 has), and whether names
// are taken in UTF-16 (NT) or only through that code page (95, 98, Me).
#include <windows.h>

#include "platform/text.h"
#include "platform/text_convert.h"

namespace {

const uint32_t kUnits = 800;  // any text these conversions are asked for

}  // namespace

int32_t SystemTextToUtf8(const char* text, uint32_t length, char* out, uint32_t size) {
  uint16_t wide[kUnits];
  int units = 0;
  if (length) {
    units = MultiByteToWideChar(CP_ACP, 0, text, (int)length, (LPWSTR)wide, kUnits);
    if (units <= 0) return -1;
  }
  return Utf16ToUtf8(wide, (uint32_t)units, out, size);
}

// The round trip back to UTF-16 must give the same characters: a character
// that the code page lacks comes back as its default character or as a
// best-fit stand-in, and both differ from the original.
bool Utf8ToSystemText(const char* text, char* out, uint32_t size) {
  uint16_t wide[kUnits], back[kUnits];
  if (!Utf8ToUtf16(text, wide, kUnits)) return false;
  int bytes = WideCharToMultiByte(CP_ACP, 0, (LPCWSTR)wide, -1, out, (int)size, nullptr, nullptr);
  if (bytes <= 0) return false;
  int units = MultiByteToWideChar(CP_ACP, 0, out, bytes, (LPWSTR)back, kUnits);
  return units > 0 && MemCompare(wide, back, (uint32_t)units * 2) == 0 && wide[units - 1] == 0;
}

// GetVersion sets its top bit on Windows 95, 98 and Me.
bool SystemTakesUnicodeNames() { return (GetVersion() & 0x80000000u) == 0; }
