// The few C library routines GCC may call on its own in the stub (block
// copies and fills of structures and arrays). There is no C runtime, so they
// are ours; loops here must not be turned back into calls to themselves.
#include <stddef.h>

#define QSFX_PLAIN_LOOPS __attribute__((optimize("no-tree-loop-distribute-patterns"), used))

extern "C" {

QSFX_PLAIN_LOOPS void* memcpy(void* to, const void* from, size_t count) {
  unsigned char* d = static_cast<unsigned char*>(to);
  const unsigned char* s = static_cast<const unsigned char*>(from);
  while (count--) *d++ = *s++;
  return to;
}

QSFX_PLAIN_LOOPS void* memmove(void* to, const void* from, size_t count) {
  unsigned char* d = static_cast<unsigned char*>(to);
  const unsigned char* s = static_cast<const unsigned char*>(from);
  if (d < s) {
    while (count--) *d++ = *s++;
  } else {
    while (count--) d[count] = s[count];
  }
  return to;
}

QSFX_PLAIN_LOOPS void* memset(void* to, int value, size_t count) {
  unsigned char* d = static_cast<unsigned char*>(to);
  while (count--) *d++ = (unsigned char)value;
  return to;
}

QSFX_PLAIN_LOOPS int memcmp(const void* a, const void* b, size_t count) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  for (; count; count--, x++, y++)
    if (*x != *y) return *x < *y ? -1 : 1;
  return 0;
}

}  // extern "C"
