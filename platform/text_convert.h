// Text encodings: a strict UTF-8 reader, UTF-8 <-> UTF-16, and the system's
// own code page (the ANSI code page on Windows, bytes as they are natively).
// Names and texts inside the engine are UTF-8; they are converted only at
// the edge, where the system takes them.
#ifndef QSFX_PLATFORM_TEXT_CONVERT_H
#define QSFX_PLATFORM_TEXT_CONVERT_H

#include <stdint.h>

// What NextCodePoint returns for a malformed sequence.
static const uint32_t kBadCodePoint = 0xFFFFFFFFu;

// Reads the character that starts at text[*at] (before `length`) and moves
// *at past it. Strict: an overlong form, a surrogate (U+D800-U+DFFF), a
// value over U+10FFFF, a stray continuation byte or a sequence cut short
// gives kBadCodePoint (and *at moves on by one byte).
uint32_t NextCodePoint(const char* text, uint32_t length, uint32_t* at);
// True when text[0..length) is well-formed UTF-8 in the sense above.
bool IsValidUtf8(const char* text, uint32_t length);
// The number of UTF-16 units a well-formed, terminated UTF-8 text takes
// (two for a character over U+FFFF): how Windows counts a path's length.
uint32_t Utf16Length(const char* text);

// Converts a terminated UTF-8 text to terminated UTF-16 in `out` (`size`
// units with the terminator). False when the text is not well-formed or
// does not fit; `out` then holds nothing useful.
bool Utf8ToUtf16(const char* text, uint16_t* out, uint32_t size);
// Converts `length` UTF-16 units to terminated UTF-8 in `out` (`size` bytes
// with the terminator) and returns the bytes written without it (a NUL unit
// is written as a NUL byte), or -1 when a surrogate is unpaired or the text
// does not fit.
int32_t Utf16ToUtf8(const uint16_t* text, uint32_t length, char* out, uint32_t size);

// The system's code page. Windows: the ANSI code page (bytes that the A
// functions take); natively: bytes as they are, so both directions copy.
// SystemTextToUtf8 converts `length` bytes into terminated UTF-8 (`out` may
// be `text`) and returns the bytes written without the terminator, or -1
// when they do not fit.
int32_t SystemTextToUtf8(const char* text, uint32_t length, char* out, uint32_t size);
// Converts terminated UTF-8 into the system's code page, exactly: false when
// a character has no exact form there (a best-fit stand-in, such as a plain
// backslash for a full-width one, counts as none), when the text is not
// well-formed, or when it does not fit `size` bytes with the terminator.
bool Utf8ToSystemText(const char* text, char* out, uint32_t size);
// True where files take names in UTF-16 (Windows NT and natively), false on
// Windows 95, 98 and Me, where names go through the ANSI code page.
bool SystemTakesUnicodeNames();

#endif
