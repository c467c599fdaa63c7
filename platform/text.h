// Byte and text helpers shared by every layer. The stub has no C runtime, so
// these are ours, and the same code runs natively.
#ifndef QSFX_PLATFORM_TEXT_H
#define QSFX_PLATFORM_TEXT_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

void MemCopy(void* to, const void* from, uint32_t count);
void MemFill(void* to, uint8_t value, uint32_t count);
int MemCompare(const void* a, const void* b, uint32_t count);
uint32_t TextLength(const char* text);
// Copies at most size-1 bytes and always terminates (size > 0).
void TextCopy(char* to, const char* from, uint32_t size);
// Appends within a buffer of size bytes; returns false when the text was cut.
bool TextAppend(char* to, const char* from, uint32_t size);
bool TextEquals(const char* a, const char* b);
// Copies `from` with every control character (1-31, 127), and every byte
// that is not part of a well-formed UTF-8 character, written as \xHH, so
// that a name shown to the user is readable text that can neither hide
// itself nor drive a terminal; cut between characters to fit `size` (> 0)
// and always terminated. (With the UTF-8 reader, platform/text_convert.cpp.)
void EscapeControls(char* to, uint32_t size, const char* from);
inline bool IsSeparator(char c) { return c == '/' || c == '\\'; }
inline char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }

uint16_t ReadLe16(const uint8_t* p);
uint32_t ReadLe32(const uint8_t* p);
void WriteLe16(uint8_t* p, uint16_t v);
void WriteLe32(uint8_t* p, uint32_t v);

// Formats into a buffer of size bytes, never past it. Understands %s, %d, %u,
// %lu, %ld, %x, %lx, %c and %%, with an optional '0' flag and width (as in
// %08lx). Returns the length written.
uint32_t FormatText(char* out, uint32_t size, const char* format, ...);
uint32_t FormatTextV(char* out, uint32_t size, const char* format, va_list args);

#endif
