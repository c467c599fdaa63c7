// Paths, names and messages as qsfx prints them: nothing in them can hide
// itself or drive the terminal.
#ifndef QSFX_BUILDER_NATIVE_SHOWN_TEXT_H
#define QSFX_BUILDER_NATIVE_SHOWN_TEXT_H

#include <string>

// A path or name as qsfx prints it: control characters (and bytes that are
// not UTF-8) written as \xHH, so that it can neither hide itself nor drive
// the terminal.
std::string ShownPath(const std::string& path);
// A message as qsfx prints it: the same, except that its line breaks and
// tabs stay as they are.
std::string ShownText(const std::string& text);

#endif
