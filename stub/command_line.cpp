// The command line: the tail after the program name, the "-info" switch,
// the switches of unattended runs (-quiet, -overwrite, -skip, -log,
// -password, -help), the AUTO / NOAUTO switch with its optional destination
// folder, and in installer mode the arguments passed on after "--" and the
// split of the stored command into its program and arguments.
#include <stddef.h>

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

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The end of the argument that begins at `p`: the first blank outside
// double quotes, or the end of the text.
__attribute__((noinline)) char* ArgumentEnd(const char* p) {
  bool quoted = false;
  for (; *p && (quoted || !IsBlank(*p)); p++)
    if (*p == '"') quoted = !quoted;
  return const_cast<char*>(p);
}

}  // namespace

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

// A run switch: its keyword (upper case), the byte of RunSwitches it sets
// and the value; -log and -password (no byte) take the next argument.
struct RunSwitchWord {
  char Word[10];
  int8_t Byte;  // 0 Quiet, 1 Existing, 2 Help; -1 LogPath, -2 Password
  int8_t Value;
};

// The bytes and the values are set by their index from the first one.
static_assert(offsetof(RunSwitches, Existing) == offsetof(RunSwitches, Quiet) + 1 &&
                  offsetof(RunSwitches, Help) == offsetof(RunSwitches, Quiet) + 2,
              "Quiet, Existing and Help are three bytes in a row");
static_assert(offsetof(RunSwitches, Password) == offsetof(RunSwitches, LogPath) + sizeof(char*),
              "LogPath and Password lie side by side");

const RunSwitchWord kRunSwitchWords[] = {
    {"QUIET", 0, 1},
    {"SILENT", 0, 1},
    {"NOQUIET", 0, 0},
    {"OVERWRITE", 1, kExistingReplace},
    {"SKIP", 1, kExistingKeep},
    {"HELP", 2, 1},
    {"?", 2, 1},
    {"LOG", -1, 0},
    {"PASSWORD", -2, 0},
};

// The run switch the argument [start, end) names, or null.
__attribute__((noinline)) const RunSwitchWord* FindRunSwitch(const char* start, const char* end) {
  if (*start != '-' && *start != '/') return nullptr;
  for (const RunSwitchWord& known : kRunSwitchWords) {
    const char* p = start + 1;
    const char* w = known.Word;
    while (p < end && *w && (*p >= 'a' && *p <= 'z' ? *p - 32 : *p) == *w) p++, w++;
    if (p == end && !*w) return &known;
  }
  return nullptr;
}

}  // namespace

bool TakeRunSwitches(char* tail, char* rest, RunSwitches* switches) {
  *switches = RunSwitches();
  switches->Quiet = -1;
  int8_t* bytes = &switches->Quiet;
  const char** values = &switches->LogPath;
  int8_t pending = 0;    // -1 or -2 while the value of -log or -password is due
  bool ours = false;     // the argument before was a switch or its value
  bool complete = true;  // no value was empty
  const char* restStart = rest;
  char* p = tail;
  for (;;) {
    char* blanks = p;
    while (IsBlank(*p)) p++;
    char* start = p;
    p = ArgumentEnd(p);
    bool more = *p != 0;
    if (pending) {
      // The next argument whole, its quotes taken out in place.
      char* to = start;
      for (char* c = start; c < p; c++)
        if (*c != '"') *to++ = *c;
      *to = 0;
      values[-1 - pending] = start;
      complete = complete && *start;
      pending = 0;
      if (more) p++;
    } else if (const RunSwitchWord* known = start < p ? FindRunSwitch(start, p) : nullptr) {
      if (known->Byte < 0)
        pending = known->Byte;
      else
        bytes[known->Byte] = known->Value;
      ours = true;
    } else {
      // Other arguments keep the blanks in front of them; the blanks at the
      // end go with a switch before them. A value took the blank after it:
      // one takes its place, so that the argument never joins the one before.
      if (start < p || !ours) {
        if (blanks == start && rest != restStart) *rest++ = ' ';
        for (char* c = blanks; c < p; c++) *rest++ = *c;
      }
      ours = false;
    }
    if (!more) break;
  }
  *rest = 0;
  return complete && !pending;
}

char* CutPassOnArguments(char* tail) {
  char* p = tail;
  for (;;) {
    while (IsBlank(*p)) p++;
    if (!*p) return nullptr;
    char* start = p;
    p = ArgumentEnd(p);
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
