// Byte and text helpers: copies, comparisons, little-endian access and a
// bounded formatter, written without the C runtime.
#include "platform/text.h"

void MemCopy(void* to, const void* from, uint32_t count) {
  uint8_t* d = static_cast<uint8_t*>(to);
  const uint8_t* s = static_cast<const uint8_t*>(from);
  while (count--) *d++ = *s++;
}

void MemFill(void* to, uint8_t value, uint32_t count) {
  uint8_t* d = static_cast<uint8_t*>(to);
  while (count--) *d++ = value;
}

// Bytes compare as unsigned values and the sign of the first difference decides: 0x80 against 0x7F
// gives 1.
int MemCompare(const void* a, const void* b, uint32_t count) {
  const uint8_t* x = static_cast<const uint8_t*>(a);
  const uint8_t* y = static_cast<const uint8_t*>(b);
  for (uint32_t i = 0; i < count; i++)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

uint32_t TextLength(const char* text) {
  uint32_t n = 0;
  while (text[n]) n++;
  return n;
}

void TextCopy(char* to, const char* from, uint32_t size) {
  uint32_t i = 0;
  // The loop stops one short of size so the terminator still fits: size 4 and "hello" leave "hel".
  for (; i + 1 < size && from[i]; i++) to[i] = from[i];
  to[i] = 0;
}

// Both the full and the cut result stay terminated; a cut keeps the prefix that fits, so size 6,
// "abc" and "def" give "abcde" and false.
bool TextAppend(char* to, const char* from, uint32_t size) {
  uint32_t n = TextLength(to);
  while (*from) {
    if (n + 1 >= size) {
      to[n] = 0;
      return false;
    }
    to[n++] = *from++;
  }
  to[n] = 0;
  return true;
}

bool TextEquals(const char* a, const char* b) {
  // This stops at the end of a or at the first difference; the final comparison then tells a
  // shorter prefix from an equal text.
  while (*a && *a == *b) {
    a++;
    b++;
  }
  return *a == *b;
}

// The first byte is the low one: 0x34, 0x12 reads as 0x1234.
uint16_t ReadLe16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
uint32_t ReadLe32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
void WriteLe16(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
void WriteLe32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

namespace {

// Holds the bytes written so far in n; Put drops characters once one byte is left, saving it for
// the terminator.
struct Writer {
  char* out;
  uint32_t size;
  uint32_t n;
  void Put(char c) {
    if (n + 1 < size) out[n++] = c;
  }
};

// Digits are gathered lowest first, then written back in reverse; width counts the sign, so -42 at
// width 5 gives "-0042" with zero and "  -42" without.
void PutNumber(Writer& w, uint32_t value, bool negative, unsigned base, bool zero, unsigned width) {
  char digits[12];
  unsigned count = 0;
  do {
    unsigned d = value % base;
    digits[count++] = (char)(d < 10 ? '0' + d : 'a' + d - 10);
    value /= base;
  } while (value);
  unsigned length = count + (negative ? 1 : 0);
  if (negative && zero) w.Put('-');
  for (; length < width; width--) w.Put(zero ? '0' : ' ');
  if (negative && !zero) w.Put('-');
  while (count) w.Put(digits[--count]);
}

}  // namespace

uint32_t FormatTextV(char* out, uint32_t size, const char* format, va_list args) {
  Writer w{out, size, 0};
  if (size == 0) return 0;
  for (const char* f = format; *f; f++) {
    if (*f != '%') {
      w.Put(*f);
      continue;
    }
    f++;
    bool zero = false;
    unsigned width = 0;
    if (*f == '0') {
      zero = true;
      f++;
    }
    while (*f >= '0' && *f <= '9') width = width * 10 + (unsigned)(*f++ - '0');
    // 'l' is skipped, so %lu reads the same uint32_t as %u.
    if (*f == 'l') f++;
    switch (*f) {
      case 's': {
        const char* s = va_arg(args, const char*);
        if (!s) s = "";
        unsigned len = TextLength(s);
        for (; len < width; width--) w.Put(' ');
        while (*s) w.Put(*s++);
        break;
      }
      case 'd': {
        int32_t v = va_arg(args, int32_t);
        bool neg = v < 0;
        // The value is negated as unsigned, so INT32_MIN becomes 2147483648 without overflow.
        PutNumber(w, neg ? 0u - (uint32_t)v : (uint32_t)v, neg, 10, zero, width);
        break;
      }
      case 'u':
        PutNumber(w, va_arg(args, uint32_t), false, 10, zero, width);
        break;
      case 'x':
        PutNumber(w, va_arg(args, uint32_t), false, 16, zero, width);
        break;
      case 'c':
        w.Put((char)va_arg(args, int));
        break;
      case '%':
        w.Put('%');
        break;
      case 0:
        // A '%' at the end of the format steps back, so the loop's increment lands on the
        // terminator and stops.
        f--;
        break;
      default:
        // An unknown conversion is echoed with its '%' and takes no argument.
        w.Put('%');
        w.Put(*f);
        break;
    }
  }
  out[w.n] = 0;
  return w.n;
}

uint32_t FormatText(char* out, uint32_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  uint32_t n = FormatTextV(out, size, format, args);
  va_end(args);
  return n;
}
