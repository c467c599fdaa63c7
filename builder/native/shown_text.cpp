// Paths and messages made safe to print: control characters escaped.
#include "builder/native/shown_text.h"

#include "platform/text.h"

// The buffer has room for every byte to become a four-character \xHH escape, plus the terminator;
// returning c_str() cuts the result at the escaped text's end.
std::string ShownPath(const std::string& path) {
  std::string shown(path.size() * 4 + 1, '\0');
  EscapeControls(&shown[0], (uint32_t)shown.size(), path.c_str());
  return shown.c_str();
}

// Escapes each run between line breaks and tabs on its own and copies those separators as they
// stand: "a\tb" gives ShownPath("a"), then the tab, then ShownPath("b").
std::string ShownText(const std::string& text) {
  std::string shown;
  size_t from = 0;
  for (;;) {
    size_t at = text.find_first_of("\n\t", from);
    shown += ShownPath(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return shown;
    shown += text[at];
    from = at + 1;
  }
}
