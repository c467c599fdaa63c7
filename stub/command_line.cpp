// The command line: the tail after the program name, the "-info" switch,
// the AUTO / NOAUTO switch with its optional destination folder, and in
// installer mode the arguments passed on after "--" and the split of the
// stored command into its program and arguments.
#include "archive/current_entry.h"
#include "platform/text.h"
#include "core/messages.h"
#include "core/settings.h"
#include "stub/startup.h"

const char* CommandLineTail(const char* commandLine) {
  if (!commandLine[0]) return commandLine;
  char delimiter = commandLine[0] == '"' ? '"' : ' ';
  // The search for the delimiter begins at the second character.
  const char* p = commandLine + 1;
  while (*p && *p != delimiter) p++;
  if (*p) p++;
  return p;
}

bool HasInfoSwitch(const char* tail) {
  static const char kInfo[] = "-info";
  const char* p = tail;
  for (;;) {
    while (*p == ' ' || *p == '\t') p++;
    if (!*p) return false;
    // One argument, up to a blank outside double quotes; its text without
    // the quotes is compared with the switch as it goes by.
    bool quoted = false;
    bool same = true;
    uint32_t matched = 0;
    for (; *p && (quoted || (*p != ' ' && *p != '\t')); p++) {
      if (*p == '"') {
        quoted = !quoted;
      } else if (same && kInfo[matched] == *p) {
        matched++;
      } else {
        same = false;
      }
    }
    if (same && !kInfo[matched]) return true;
  }
}

namespace {

// The switch word runs from after the '-' or '/' to the first space; inside
// it every byte is read with bit 0x20 cleared (the word is folded to upper
// case, punctuation included, and so is a folder glued to the keyword).
struct SwitchWord {
  const char* Start;
  const char* End;
  char At(const char* p) const { return p < End ? (char)(*p & ~0x20) : *p; }
  // The keyword compared over its own length; an empty one never matches.
  bool BeginsWith(const char* keyword) const {
    if (!keyword[0]) return false;
    for (uint32_t i = 0; keyword[i]; i++) {
      if (!Start[i] || At(Start + i) != keyword[i]) return false;
    }
    return true;
  }
};

}  // namespace

bool ParseAutoSwitch(const char* tail) {
  const char* p = tail;
  while (*p && *p != '-' && *p != '/') p++;
  if (!*p) return true;
  SwitchWord word;
  word.Start = p + 1;
  if (TextLength(word.Start) < 4) return true;
  word.End = word.Start;
  while (*word.End && *word.End != ' ') word.End++;

  if (word.BeginsWith(GetMessageText(kMsgNoAuto))) {
    g_Settings.AutoExtract = false;
    return true;
  }
  const char* autoWord = GetMessageText(kMsgAuto);
  if (!word.BeginsWith(autoWord)) return true;

  const char* q = word.Start + TextLength(autoWord);
  while (*q == ' ') q++;
  if (!*q) {
    g_Settings.AutoExtract = true;
    return true;
  }
  bool quoted = word.At(q) == '"';
  if (quoted) q++;
  // The folder: the rest of the line, or up to the first quote after an
  // opening one. It must fit DestinationFolder whole; a cut path would send
  // the files somewhere the user did not name.
  char folder[kPathSize];
  uint32_t n = 0;
  for (; *q; q++) {
    char c = word.At(q);
    if (quoted && c == '"') break;
    if (n + 1 >= kPathSize) return false;
    folder[n++] = c;
  }
  folder[n] = 0;
  g_Settings.AutoExtract = true;
  TextCopy(g_Settings.DestinationFolder, folder, kPathSize);
  return true;
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

char* CutPassOnArguments(char* tail) {
  char* p = tail;
  for (;;) {
    while (IsBlank(*p)) p++;
    if (!*p) return nullptr;
    char* start = p;
    bool quoted = false;
    for (; *p && (quoted || !IsBlank(*p)); p++)
      if (*p == '"') quoted = !quoted;
    if (p - start == 2 && start[0] == '-' && start[1] == '-') {
      *start = 0;
      while (IsBlank(*p)) p++;
      return p;
    }
  }
}

bool SplitRunCommand(const char* command, char* program, const char** arguments) {
  const char* p = command;
  bool quoted = *p == '"';
  if (quoted) p++;
  uint32_t n = 0;
  for (; *p && (quoted ? *p != '"' : !IsBlank(*p)); p++) {
    if (n + 1 >= kPathSize) return false;
    program[n++] = *p == '/' ? '\\' : *p;
  }
  program[n] = 0;
  if (quoted) {
    // The closing quote, then a blank or the end.
    if (*p != '"') return false;
    p++;
    if (*p && !IsBlank(*p)) return false;
  }
  while (IsBlank(*p)) p++;
  *arguments = p;
  // A relative name of a file inside the folder, by the rules for stored
  // names: no drive, no "..", no device, no folder name.
  if (n == 0 || IsSeparator(program[0]) || IsSeparator(program[n - 1])) return false;
  return StoredNameIsSafe(program, (uint16_t)n);
}
