// Target paths, folders and overwrite decisions: the stored name joined to
// the destination folder, the folders on the way created, the question
// before an existing file is replaced, the status line, and the refusal of
// stored names that would leave the destination.
#include "archive/current_entry.h"
#include "decode/decoder.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "core/messages.h"
#include "core/report.h"
#include "core/settings.h"

namespace {

const uint32_t kWorkPathSize = 520;
const uint32_t kOverwriteTextSize = 320;
const uint32_t kStatusTextSize = 292;

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }

// True when name[0..length) equals `word` (upper case ASCII), ignoring case.
bool EqualsIgnoringCase(const char* name, uint32_t length, const char* word) {
  uint32_t i = 0;
  for (; i < length && word[i]; i++)
    if (UpperAscii(name[i]) != word[i]) return false;
  return i == length && word[i] == 0;
}

// A component that names a DOS device whatever follows it: CON, PRN, AUX,
// NUL, COM1-9 and LPT1-9, in any case, with or without an extension, and
// with blanks before the extension.
bool IsDeviceName(const char* part, uint32_t length) {
  uint32_t base = 0;
  while (base < length && part[base] != '.') base++;
  while (base > 0 && part[base - 1] == ' ') base--;
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL"};
  for (const char* device : kDevices)
    if (EqualsIgnoringCase(part, base, device)) return true;
  if (base == 4 && part[3] >= '1' && part[3] <= '9')
    return EqualsIgnoringCase(part, 3, "COM") || EqualsIgnoringCase(part, 3, "LPT");
  return false;
}

// A component made of dots and blanks only, with two dots or more: the
// parent folder, also in the spellings Windows trims down to it.
bool IsParentReference(const char* part, uint32_t length) {
  uint32_t dots = 0;
  for (uint32_t i = 0; i < length; i++) {
    if (part[i] == '.')
      dots++;
    else if (part[i] != ' ')
      return false;
  }
  return dots >= 2;
}

// Characters no Windows file name may hold: control characters, the
// wildcards, and the characters the command shell and the system reserve.
// (The colon, which names drives and streams, is refused with them.)
bool IsReservedCharacter(uint8_t c) {
  return (c >= 1 && c < 32) || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*';
}

[[noreturn]] void ReportNotRegular(const char* path) { ReportMessage(kMsgNotRegularFile, path); }

[[noreturn]] void ReportPathTooLong(const char* path) { ReportMessage(kMsgPathTooLong, path); }

// Copies `destination` and a separator (unless it ends with one) into a
// working copy of kWorkPathSize characters.
void StartWorkPath(char* work) {
  TextCopy(work, g_Settings.DestinationFolder, kWorkPathSize);
  AddTrailingSeparator(work);
}

}  // namespace

bool StoredNameIsSafe(const char* name, uint16_t length) {
  // An empty name would be the destination folder itself; a NUL inside the
  // name would cut it short of what the walker classified.
  if (length == 0 || TextLength(name) != length) return false;
  if (IsSeparator(name[0]) && length > 1 && IsSeparator(name[1])) return false;
  for (uint16_t i = 0; i < length; i++)
    if (name[i] == ':' || IsReservedCharacter((uint8_t)name[i])) return false;
  uint16_t start = 0;
  bool folderEntry = IsSeparator(name[length - 1]);
  while (start <= length) {
    uint16_t end = start;
    while (end < length && !IsSeparator(name[end])) end++;
    const char* part = name + start;
    uint32_t partLength = end - start;
    if (IsParentReference(part, partLength) || IsDeviceName(part, partLength)) return false;
    // Windows drops a final dot or blank: "a." would be written as "a".
    // A lone "." names the folder it stands in and stays harmless.
    bool lone = partLength == 1 && part[0] == '.';
    if (partLength > 0 && !lone && (part[partLength - 1] == '.' || part[partLength - 1] == ' '))
      return false;
    // The file name of a file entry must name something of its own.
    if (end == length && !folderEntry && (partLength == 0 || lone)) return false;
    start = (uint16_t)(end + 1);
  }
  return true;
}

void CheckStoredName() {
  if (StoredNameIsSafe(g_Entry.EntryPath, g_Entry.NameLength)) return;
  char shown[kEntryPathSize * 4];
  EscapeControls(shown, sizeof shown, g_Entry.EntryPath);
  ReportMessage(kMsgUnsafeName, shown);
}

const char* LastPathComponent(const char* text) {
  uint32_t n = TextLength(text);
  for (uint32_t i = n; i > 1; i--)
    if (IsSeparator(text[i - 1])) return text + i;
  return text;
}

bool DriveIsValid(const char* path) {
  char root[4] = {path[0], ':', '\\', 0};
  return g_Platform.DriveType(root) > 1;
}

void AddTrailingSeparator(char* text) {
  uint32_t n = TextLength(text);
  if (n > 0 && IsSeparator(text[n - 1])) return;
  text[n] = '\\';
  text[n + 1] = 0;
}

void BuildTargetPath() {
  char work[kWorkPathSize];
  StartWorkPath(work);
  const char* name = g_Entry.EntryPath;
  if (IsSeparator(name[0])) name++;
  TextAppend(work, name, kWorkPathSize);
  if (TextLength(work) > kMaxTargetPath) ReportPathTooLong(work);
  TextCopy(g_Entry.EntryPath, work, kEntryPathSize);
  for (char* p = g_Entry.EntryPath; *p; p++)
    if (*p == '/') *p = '\\';
}

void CreateFolders() {
  char work[kWorkPathSize];
  uint32_t n = TextLength(g_Entry.EntryPath);
  if (n > 0 && IsSeparator(g_Entry.EntryPath[n - 1])) {
    // A folder entry: its stored name under the destination, as stored.
    StartWorkPath(work);
    TextAppend(work, g_Entry.EntryPath, kWorkPathSize);
    if (TextLength(work) > kMaxTargetPath) ReportPathTooLong(work);
  } else {
    TextCopy(work, g_Entry.EntryPath, kWorkPathSize);
  }

  if (work[0] && work[1] == ':' && !DriveIsValid(work)) {
    work[1] = 0;
    ReportMessage(kMsgInvalidDrive, work);
  }

  char* start = work;
  if (work[0] == '\\' && work[1] == '\\') {
    // UNC: the server and the share are passed over, never created.
    start = work + 2;
    while (*start && !IsSeparator(*start)) start++;
    if (*start) {
      start++;
      while (*start && !IsSeparator(*start)) start++;
    }
  }
  if (IsSeparator(*start)) start++;

  // Folders of the destination itself are the user's choice and may be
  // links; below it nothing is ever written through a link.
  uint32_t destinationLength = TextLength(g_Settings.DestinationFolder);
  char* end = const_cast<char*>(LastPathComponent(work));
  while (start < end) {
    // An empty component (two separators in a row, as after the destination
    // when a folder entry's stored name begins with one) names no folder of
    // its own: the path up to it ends in a separator, which the directory
    // search never finds and the folder creation refuses for a folder that
    // exists. It is passed over.
    if (IsSeparator(*start)) {
      *start++ = '\\';
      continue;
    }
    while (*start && !IsSeparator(*start)) start++;
    if (!*start) break;
    *start = 0;
    bool bareDrive = work[1] == ':' && TextLength(work) == 2;
    PathKind kind = bareDrive ? kPathFolder : g_Platform.QueryPath(work);
    bool inside = (uint32_t)(start - work) > destinationLength;
    if (inside && kind == kPathOther) ReportNotRegular(work);
    if (kind == kPathMissing && !g_Platform.CreateFolder(work)) {
      ReportMessage(kMsgCannotCreateFolder, work);
    }
    *start++ = '\\';
  }
}

bool ConfirmOverwrite() {
  // Only a plain file is ever replaced: a link, a folder, a FIFO or a device
  // at the target path ends the run.
  PathKind kind = g_Platform.QueryPath(g_Entry.EntryPath);
  if (kind == kPathMissing) return true;
  if (kind != kPathFile) ReportNotRegular(g_Entry.EntryPath);
  if (g_Settings.OverwriteWithoutPrompt) return true;
  TextCopy(g_Entry.DisplayPath, g_Entry.EntryPath, kEntryPathSize);
  // Kept without a question with -skip (flag 0x4), and in a quiet run that
  // was not told to overwrite: never destroyed unasked. The log says so.
  bool keep = g_Settings.SkipExisting;
  char text[kOverwriteTextSize];
  FormatText(text, kOverwriteTextSize, GetMessageText(keep ? kMsgKeptExisting : kMsgOverwrite),
             g_Entry.DisplayPath);
  if (keep) {
    LogLine(text);
    return false;
  }
  const Progress& meter = g_Decoder.Sink.Meter;
  g_Platform.UpdateMeter(PercentDone(meter.BytesDone, meter.TotalSize));
  int answer = g_Platform.MessageBox(text, kBoxYesNoCancel);
  if (answer == kAnswerYes) return true;
  if (answer == kAnswerNo) return false;
  AbortRun(kRunCancelled);
}

void ShowUnzippingStatus() {
  char text[kStatusTextSize];
  FormatText(text, kStatusTextSize, GetMessageText(kMsgUnzipping),
             LastPathComponent(g_Entry.DisplayPath));
  g_Platform.ShowStatus(text);
}
