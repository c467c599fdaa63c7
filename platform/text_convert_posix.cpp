// The system's code page natively: file names are bytes, taken as they are.
#include "platform/text.h"
#include "platform/text_convert.h"

int32_t SystemTextToUtf8(const char* text, uint32_t length, char* out, uint32_t size) {
  if (length >= size) return -1;
  MemCopy(out, text, length);
  out[length] = 0;
  return (int32_t)length;
}

bool Utf8ToSystemText(const char* text, char* out, uint32_t size) {
  uint32_t length = TextLength(text);
  if (length >= size || !IsValidUtf8(text, length)) return false;
  MemCopy(out, text, length + 1);
  return true;
}

bool SystemTakesUnicodeNames() { return true; }
