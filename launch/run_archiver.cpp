// Run Quillo: reads the archiver's registered open command, keeps its
// program path, appends the quoted self-extractor path (pointed at the .zip
// volume of a spanned set whose volumes are .ZIP files) and starts it.
#include <windows.h>

#include "launch/launch.h"

#include "platform/platform.h"
#include "platform/text.h"
#include "platform/text_convert.h"
#include "core/messages.h"
#include "core/settings.h"
#include "core/stub_config.h"

namespace {

const char kCommandKey[] = "quillo\\shell\\open\\command";
const LONG kValueLimit = 261;
// The program path (up to 260 characters), a blank, SelfPath in quotes (with
// room for an appended ".zip").
const uint32_t kCommandSize = kValueLimit + 1 + 2 + kPathSize + 4;

// Length of the program part of a registered command line: up to the first
// blank; a quoted path runs to its closing quote, blanks included. A value
// without a blank is all program.
uint32_t ProgramLength(const char* value) {
  uint32_t i = 0;
  if (value[0] == '"') {
    for (i = 1; value[i] && value[i] != '"'; i++) {
    }
    if (value[i] == '"') i++;
    return i;
  }
  while (value[i] && value[i] != ' ') i++;
  return i;
}

// Builds `program "SelfPath"` into command; false when the value names no
// program (it starts with a blank), which would start the self-extractor.
bool BuildArchiverCommand(const char* value, char* command) {
  uint32_t program = ProgramLength(value);
  if (program == 0) return false;
  MemCopy(command, value, program);
  command[program] = 0;

  // A set of .ZIP volumes: the archiver gets the .zip file, named as the
  // volume switch names it (the extension from the name's last '.' replaced,
  // or appended to a name without one).
  char path[kPathSize + 4];
  TextCopy(path, g_Settings.SelfPath, sizeof path);
  uint32_t flags = g_Settings.Config ? g_Settings.Config->Flags : 0;
  if ((flags & kFlagSpanned) && !(flags & kFlagFirstVolumeIsExe)) {
    uint32_t end = TextLength(path);
    for (uint32_t i = end; i-- > 0 && !IsSeparator(path[i]);) {
      if (path[i] == '.') {
        end = i;
        break;
      }
    }
    path[end] = 0;
    TextAppend(path, ".zip", sizeof path);
  }
  FormatText(command + program, kCommandSize - program, " \"%s\"", path);
  return true;
}

bool ShiftHeld() { return GetKeyState(VK_SHIFT) < 0; }

}  // namespace

bool RunArchiver() {
  char value[kValueLimit];
  LONG size = kValueLimit;
  char command[kCommandSize];
  bool found =
      !ShiftHeld() && RegQueryValueA(HKEY_CLASSES_ROOT, kCommandKey, value, &size) == ERROR_SUCCESS;
  if (found) {
    value[kValueLimit - 1] = 0;
    found = BuildArchiverCommand(value, command);
  }
  if (!found) {
    g_Platform.MessageBox(GetMessageText(kMsgArchiverMissing), kBoxOk);
    return false;
  }
  // SelfPath is UTF-8 on NT; WinExec takes the ANSI code page.
  char ansi[kCommandSize];
  return WinExec(Utf8ToSystemText(command, ansi, sizeof ansi) ? ansi : command, SW_SHOWNORMAL) > 31;
}
