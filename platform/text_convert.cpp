// The portable half of the text encodings: the strict UTF-8 reader, the
// UTF-8 <-> UTF-16 conversions and the escaping of names shown to the user,
// written without the C runtime.
#include "platform/text_convert.h"

#include "platform/text.h"

uint32_t NextCodePoint(const char* text, uint32_t length, uint32_t* at) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  uint32_t i = *at, c = p[i++];
  *at = i;
  if (c < 0x80) return c;
  // The lead byte gives the count of continuation bytes (none for a stray
  // continuation byte; F5-FF lead nothing) and, by that count, the smallest
  // value that needs them: anything below it (C0, C1 included) is overlong.
  uint32_t more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  if (!more || c > 0xF4) return kBadCodePoint;
  static const uint32_t kLeast[4] = {0, 0x80, 0x800, 0x10000};
  uint32_t least = kLeast[more];
  c &= 0x3F >> more;
  for (; more; more--, i++) {
    if (i >= length || (p[i] & 0xC0) != 0x80) return kBadCodePoint;
    c = (c << 6) | (p[i] & 0x3F);
  }
  if (c < least || c > 0x10FFFF || (c >> 11) == 0x1B) return kBadCodePoint;  // 0x1B: surrogates
  *at = i;
  return c;
}

bool IsValidUtf8(const char* text, uint32_t length) {
  for (uint32_t at = 0; at < length;)
    if (NextCodePoint(text, length, &at) == kBadCodePoint) return false;
  return true;
}

uint32_t Utf16Length(const char* text) {
  uint32_t length = TextLength(text), units = 0;
  for (uint32_t at = 0; at < length;) units += NextCodePoint(text, length, &at) > 0xFFFF ? 2 : 1;
  return units;
}

bool Utf8ToUtf16(const char* text, uint16_t* out, uint32_t size) {
  uint32_t length = TextLength(text), n = 0;
  for (uint32_t at = 0; at < length;) {
    uint32_t c = NextCodePoint(text, length, &at);
    if (c == kBadCodePoint || n + 2 >= size + (c <= 0xFFFF)) return false;
    if (c > 0xFFFF) {
      c -= 0x10000;
      out[n++] = (uint16_t)(0xD800 | (c >> 10));
      c = 0xDC00 | (c & 0x3FF);
    }
    out[n++] = (uint16_t)c;
  }
  if (n >= size) return false;
  out[n] = 0;
  return true;
}

int32_t Utf16ToUtf8(const uint16_t* text, uint32_t length, char* out, uint32_t size) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < length; i++) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDFFF) {
      if (c > 0xDBFF || i + 1 >= length || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return -1;
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    uint32_t bytes = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    if (n + bytes >= size) return -1;
    // The lead byte's marker (none, C0, E0, F0 by length; one byte each in
    // the constant), then six bits a byte from the top.
    uint32_t shift = 6 * (bytes - 1);
    out[n++] = (char)(((0xF0E0C000u >> (8 * (bytes - 1))) & 0xFF) | (c >> shift));
    while (shift) {
      shift -= 6;
      out[n++] = (char)(0x80 | ((c >> shift) & 0x3F));
    }
  }
  out[n] = 0;
  return (int32_t)n;
}

void EscapeControls(char* to, uint32_t size, const char* from) {
  uint32_t length = TextLength(from), n = 0;
  for (uint32_t at = 0; at < length;) {
    uint32_t start = at;
    uint32_t c = NextCodePoint(from, length, &at);
    bool escaped = c == kBadCodePoint || c < 32 || c == 127;
    uint32_t need = escaped ? 4 : at - start;
    if (n + need >= size) break;
    if (escaped) {
      uint8_t b = (uint8_t)from[start];
      to[n++] = '\\';
      to[n++] = 'x';
      to[n++] = "0123456789ABCDEF"[b >> 4];
      to[n++] = "0123456789ABCDEF"[b & 15];
    } else {
      for (uint32_t k = start; k < at; k++) to[n++] = from[k];
    }
  }
  to[n] = 0;
}
