// Target paths, folders and overwrite decisions: the stored name decoded to
// UTF-8 and joined to the destination folder, the folders on the way
// created, the question before an existing file is replaced, the status
// line, and the refusal of stored names that would leave the destination or
// that the system cannot write.
#include "archive/current_entry.h"
#include "archive/zip_format.h"
#include "decode/decoder.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "platform/text_convert.h"
#include "core/messages.h"
#include "core/report.h"
#include "core/settings.h"

namespace {

// Any text of kWorkPathSize bytes or more is over kMaxTargetPath UTF-16
// units, so a path cut to fit it is always too long anyway.
const uint32_t kWorkPathSize = kEntryPathSize;
const uint32_t kOverwriteTextSize = 320;
const uint32_t kStatusTextSize = 292;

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
  // Bits for " * < > ? among the characters 32-63.
  const uint32_t kReserved =
      1u << ('"' - 32) | 1u << ('*' - 32) | 1u << ('<' - 32) | 1u << ('>' - 32) | 1u << ('?' - 32);
  return (c >= 1 && c < 32) || c == '|' || (c < 64 && c >= 32 && (kReserved >> (c - 32)) & 1);
}

[[noreturn]] void ReportNotRegular(const char* path) { ReportMessage(kMsgNotRegularFile, path); }

[[noreturn]] void ReportPathTooLong(const char* path) { ReportMessage(kMsgPathTooLong, path); }

// The folders this run has found or made, so that the next entry in the same
// folder does not search for them again: the folder part of the last target
// path whose folders all passed the checks below (separators as '\\'), and
// the drive letter found usable. Only a folder of this record, matched byte
// for byte, is passed over; any other folder is searched for and checked.
// The engine itself never turns a folder it checked into anything else, and
// the record is forgotten at the start of every run.
struct CheckedFolders {
  char Path[kWorkPathSize];
  uint32_t Length;  // 0: nothing remembered
  char Drive;       // upper case; 0: none checked
};
CheckedFolders g_Checked;

// True when work[0..length) is a folder of the record: a leading part of
// its path that ends at a separator or at its end.
bool FolderWasChecked(const char* work, uint32_t length) {
  if (length == 0 || length > g_Checked.Length) return false;
  char after = g_Checked.Path[length];
  if (after != 0 && after != '\\') return false;
  for (uint32_t i = 0; i < length; i++)
    if (work[i] != g_Checked.Path[i]) return false;
  return true;
}

// Appends the rest of a target path to the working copy, which must then
// hold at most kMaxTargetPath UTF-16 units (what Windows takes).
void AppendToTargetPath(char* work, const char* rest) {
  if (!TextAppend(work, rest, kWorkPathSize) || Utf16Length(work) > kMaxTargetPath)
    ReportPathTooLong(work);
}

// The stored name in UTF-8: a name flagged as UTF-8 must be well-formed
// (an overlong form, a surrogate or a cut sequence would let one spelling
// pass for another); any other name is in the system's code page, as the
// ANSI functions took it. A NUL inside the name is kept, for the check.
bool DecodeStoredName() {
  uint16_t n = g_Entry.NameLength;
  if (g_Entry.GeneralFlags & zipfmt::kFlagUtf8) return IsValidUtf8(g_Entry.EntryPath, n);
  // In place: the conversion reads all of its input before it writes. (Any
  // name of kMaxNameLength bytes fits once decoded.)
  int32_t length = SystemTextToUtf8(g_Entry.EntryPath, n, g_Entry.EntryPath, kEntryPathSize);
  g_Entry.NameLength = (uint16_t)length;
  return length >= 0;
}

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
  char shown[kEntryPathSize * 4];
  int refusal = 0;
  if (!DecodeStoredName() || !StoredNameIsSafe(g_Entry.EntryPath, g_Entry.NameLength))
    refusal = kMsgUnsafeName;
  // Where names go through the ANSI code page, a character it lacks would
  // come out as another one (or as a best-fit stand-in such as a plain
  // backslash for a full-width one): such a name is refused whole.
  else if (!SystemTakesUnicodeNames() && !Utf8ToSystemText(g_Entry.EntryPath, shown, sizeof shown))
    refusal = kMsgNameNotInCodePage;
  if (!refusal) return;
  EscapeControls(shown, sizeof shown, g_Entry.EntryPath);
  ReportMessage(refusal, shown);
}

const char* LastPathComponent(const char* text) {
  uint32_t n = TextLength(text);
  for (uint32_t i = n; i > 1; i--)
    if (IsSeparator(text[i - 1])) return text + i;
  return text;
}

void ForgetCheckedFolders() {
  g_Checked.Length = 0;
  g_Checked.Path[0] = 0;
  g_Checked.Drive = 0;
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
  AppendToTargetPath(work, name);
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
    AppendToTargetPath(work, g_Entry.EntryPath);
  } else {
    TextCopy(work, g_Entry.EntryPath, kWorkPathSize);
  }

  if (work[0] && work[1] == ':' && UpperAscii(work[0]) != g_Checked.Drive) {
    if (!DriveIsValid(work)) {
      work[1] = 0;
      ReportMessage(kMsgInvalidDrive, work);
    }
    g_Checked.Drive = UpperAscii(work[0]);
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
  // How far every folder is known to be one (found, made, or a folder of the
  // destination itself); a plain file on the way ends what is remembered.
  uint32_t known = 0;
  bool allFolders = true;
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
    uint32_t length = (uint32_t)(start - work);
    if (!allFolders || !FolderWasChecked(work, length)) {
      bool bareDrive = work[1] == ':' && length == 2;
      PathKind kind = bareDrive ? kPathFolder : g_Platform.QueryPath(work);
      bool inside = length > destinationLength;
      if (inside && kind == kPathOther) ReportNotRegular(work);
      if (kind == kPathMissing && !g_Platform.CreateFolder(work)) {
        ReportMessage(kMsgCannotCreateFolder, work);
      }
      if (kind == kPathFile) allFolders = false;
    }
    if (allFolders) known = length;
    *start++ = '\\';
  }
  if (known > 0) {
    // The separators are all back in place: work[0..known) is the path.
    TextCopy(g_Checked.Path, work, known + 1);
    g_Checked.Length = known;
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
