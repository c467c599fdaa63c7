// The portable half of the text encodings: the strict UTF-8 reader and the
// UTF-8 <-> UTF-16 conversions, written without the C runtime.
#include "platform/text_convert.h"

#include "platform/text.h"

uint32_t NextCodePoint(const char* text, uint32_t length, uint32_t* at) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  uint32_t i = *at;
  uint32_t c = p[i++];
  *at = i;
  if (c < 0x80) return c;
  // The lead byte gives the count of continuation bytes and the smallest
  // value that needs that many (anything below it is an overlong form).
  uint32_t more, least;
  if (c >= 0xC2 && c <= 0xDF) {
    more = 1, least = 0x80, c &= 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    more = 2, least = 0x800, c &= 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    more = 3, least = 0x10000, c &= 0x07;
  } else {
    return kBadCodePoint;  // a continuation byte, C0/C1 (always overlong), F5-FF
  }
  for (; more; more--, i++) {
    if (i >= length || (p[i] & 0xC0) != 0x80) return kBadCodePoint;
    c = (c << 6) | (p[i] & 0x3F);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kBadCodePoint;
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
    if (bytes == 1) {
      out[n++] = (char)c;
      continue;
    }
    static const uint8_t kLeads[5] = {0, 0, 0xC0, 0xE0, 0xF0};
    for (uint32_t k = bytes; k-- > 1;)
      out[n + k] = (char)(0x80 | ((c >> (6 * (bytes - 1 - k))) & 0x3F));
    out[n] = (char)(kLeads[bytes] | (c >> (6 * (bytes - 1))));
    n += bytes;
  }
  out[n] = 0;
  return (int32_t)n;
}

void EscapeName(char* to, uint32_t size, const char* from) {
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
