// The strict UTF-8 reader, the UTF-8 <-> UTF-16 conversions and the escaping
// of names shown to the user.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/text_convert.h"

namespace {

TEST(PlatformUtf8, ReaderTakesWellFormedAndRefusesTheRest) {
  struct Case {
    const char* what;
    std::string bytes;
    uint32_t codePoint;  // of the first character; kBadCodePoint when refused
  } cases[] = {
      {"ASCII", "A", 'A'},
      {"two bytes", "\xC3\xA9", 0xE9},
      {"three bytes", "\xE6\x97\xA5", 0x65E5},
      {"four bytes", "\xF0\x9F\x98\x80", 0x1F600},
      {"largest", "\xF4\x8F\xBF\xBF", 0x10FFFF},
      {"last before surrogates", "\xED\x9F\xBF", 0xD7FF},
      {"first after surrogates", "\xEE\x80\x80", 0xE000},
      {"overlong slash (C0)", "\xC0\xAF", kBadCodePoint},
      {"overlong NUL (C0 80)", std::string("\xC0\x80", 2), kBadCodePoint},
      {"overlong dot (C1)", "\xC1\xAE", kBadCodePoint},
      {"overlong three bytes", "\xE0\x80\xAE", kBadCodePoint},
      {"overlong backslash in three", "\xE0\x81\x9C", kBadCodePoint},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", kBadCodePoint},
      {"high surrogate", "\xED\xA0\x80", kBadCodePoint},
      {"low surrogate", "\xED\xBF\xBF", kBadCodePoint},
      {"over U+10FFFF", "\xF4\x90\x80\x80", kBadCodePoint},
      {"lead F5", "\xF5\x80\x80\x80", kBadCodePoint},
      {"lead FF", "\xFF", kBadCodePoint},
      {"stray continuation", "\x80", kBadCodePoint},
      {"cut after lead", "\xE6", kBadCodePoint},
      {"cut in the middle", "\xE6\x97", kBadCodePoint},
      {"continuation missing",
       "\xC3"
       "A",
       kBadCodePoint},
      {"cut four", "\xF0\x9F\x98", kBadCodePoint},
  };
  for (const Case& c : cases) {
    uint32_t at = 0;
    // NextCodePoint reads from the offset held in `at` and moves it forward, so callers can walk a
    // string by calling it repeatedly.
    EXPECT_EQ(NextCodePoint(c.bytes.data(), (uint32_t)c.bytes.size(), &at), c.codePoint) << c.what;
    bool good = c.codePoint != kBadCodePoint;
    // An accepted character moves `at` past all its bytes; a refused one moves it by exactly one
    // byte, so the next call starts again at the following byte. For example, "\xE6\x97" is
    // refused and leaves `at` at 1, not 2.
    EXPECT_EQ(at, good ? c.bytes.size() : 1u) << c.what;
    EXPECT_EQ(IsValidUtf8(c.bytes.data(), (uint32_t)c.bytes.size()), good) << c.what;
    // Whole names: a bad sequence anywhere makes the name bad.
    std::string name = "dir/" + c.bytes + ".txt";
    // Slash, dot and backslash hidden in overlong forms must also fail inside a full name, or a
    // name could carry a path separator past a byte-level check.
    EXPECT_EQ(IsValidUtf8(name.data(), (uint32_t)name.size()), good) << c.what;
  }
  // The length bounds the reader: a sequence that runs past it is cut.
  EXPECT_FALSE(IsValidUtf8("\xC3\xA9", 1));
}

TEST(PlatformUtf8, ConvertsToUtf16AndBack) {
  struct Case {
    const char* utf8;
    std::vector<uint16_t> utf16;
  } cases[] = {
      {"", {}},
      {"caf\xC3\xA9.txt", {'c', 'a', 'f', 0xE9, '.', 't', 'x', 't'}},
      {"\xE6\x97\xA5\xE6\x9C\xAC", {0x65E5, 0x672C}},
      {"smile\xF0\x9F\x98\x80", {'s', 'm', 'i', 'l', 'e', 0xD83D, 0xDE00}},
      {"\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
      {"\xEF\xBC\xBC", {0xFF3C}},  // full-width reverse solidus stays itself
  };
  for (const Case& c : cases) {
    uint16_t wide[32];
    ASSERT_TRUE(Utf8ToUtf16(c.utf8, wide, 32)) << c.utf8;
    // One element beyond the expected units is compared too, so this also checks that the
    // terminating zero was written.
    std::vector<uint16_t> got(wide, wide + c.utf16.size() + 1);
    std::vector<uint16_t> want = c.utf16;
    want.push_back(0);
    EXPECT_EQ(got, want) << c.utf8;
    // Utf16Length counts UTF-16 units, not characters: "smile" plus U+1F600 gives 7, because the
    // emoji takes a surrogate pair.
    EXPECT_EQ(Utf16Length(c.utf8), c.utf16.size()) << c.utf8;
    char back[64];
    // The return value is the UTF-8 byte count without the terminator: the eight units of
    // "café.txt" give 9 bytes, since U+00E9 takes two.
    EXPECT_EQ(Utf16ToUtf8(c.utf16.data(), (uint32_t)c.utf16.size(), back, sizeof back),
              (int32_t)std::string(c.utf8).size());
    EXPECT_STREQ(back, c.utf8);
  }
}

// Each case gives one sequence to the reader alone, and again inside a path, so a refusal must not
// depend on where the sequence sits.
TEST(PlatformUtf8, ConversionsRefuseWhatTheyCannotHold) {
  uint16_t wide[8];
  EXPECT_FALSE(Utf8ToUtf16("caf\xC3", wide, 8));       // cut
  EXPECT_FALSE(Utf8ToUtf16("\xC0\xAF", wide, 8));      // overlong
  EXPECT_FALSE(Utf8ToUtf16("\xED\xA0\x80", wide, 8));  // surrogate
  // Room: the terminator and both halves of a pair must fit.
  EXPECT_TRUE(Utf8ToUtf16("abc", wide, 4));
  // The capacity counts the terminator: "abcd" needs 5 units, and only 4 are given.
  EXPECT_FALSE(Utf8ToUtf16("abcd", wide, 4));
  EXPECT_TRUE(Utf8ToUtf16("ab\xF0\x9F\x98\x80", wide, 5));
  // Two ASCII units, a surrogate pair and the terminator need 5 units; with 4 the call is refused
  // rather than writing half a pair.
  EXPECT_FALSE(Utf8ToUtf16("ab\xF0\x9F\x98\x80", wide, 4));

  char out[16];
  const uint16_t lonelyHigh[] = {'a', 0xD83D}, lonelyLow[] = {0xDE00, 'a'},
                 reversed[] = {0xDE00, 0xD83D}, euro[] = {0x20AC, 0x20AC};
  // A surrogate without its partner, or a low surrogate before a high one, cannot be encoded, so
  // each call returns -1.
  EXPECT_EQ(Utf16ToUtf8(lonelyHigh, 2, out, sizeof out), -1);
  EXPECT_EQ(Utf16ToUtf8(lonelyLow, 2, out, sizeof out), -1);
  EXPECT_EQ(Utf16ToUtf8(reversed, 2, out, sizeof out), -1);
  // Each U+20AC takes three UTF-8 bytes, so two of them need 6 bytes plus 1 for the terminator.
  EXPECT_EQ(Utf16ToUtf8(euro, 2, out, 7), 6);  // six bytes and the terminator
  EXPECT_EQ(Utf16ToUtf8(euro, 2, out, 6), -1);
  const uint16_t withNul[] = {'a', 0, 'b'};
  // The input is bounded by its count, not by a zero, so the embedded NUL is converted as a byte
  // and counted.
  EXPECT_EQ(Utf16ToUtf8(withNul, 3, out, sizeof out), 3);  // the NUL is kept, to be seen
  EXPECT_EQ(out[1], 0);
}

// Well-formed multibyte characters pass through unchanged, while control bytes and every byte of a
// malformed sequence become \xNN with uppercase hex digits.
TEST(PlatformUtf8, EscapedNamesAreReadableText) {
  struct Case {
    const char* name;
    const char* shown;
  } cases[] = {
      {"caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},
      {"a\x01"
       "b\x7F",
       "a\\x01b\\x7F"},
      {"caf\x82.txt", "caf\\x82.txt"},  // code page 437's e-acute, not UTF-8
      {"\xC0\xAF..", "\\xC0\\xAF.."},
      {"\xE6\x97", "\\xE6\\x97"},
  };
  for (const Case& c : cases) {
    char shown[64];
    EscapeControls(shown, sizeof shown, c.name);
    EXPECT_STREQ(shown, c.shown) << c.name;
  }
  // Cut only between characters, never inside one.
  char small[6];
  // Six bytes hold "ab", one three-byte character and the terminator; the second character does
  // not fit, so it is left out whole.
  EscapeControls(small, sizeof small, "ab\xE6\x97\xA5\xE6\x97\xA5");
  EXPECT_STREQ(small, "ab\xE6\x97\xA5");
  // The escaped \x01 takes four characters, but only two remain after "abc" and the terminator, so
  // the escape is dropped entirely.
  EscapeControls(small, sizeof small, "abc\x01");
  EXPECT_STREQ(small, "abc");
}

}  // namespace
