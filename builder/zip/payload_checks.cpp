// The payload checks: each name's parts against Windows' rules, names folded
// as Windows compares them, paths measured under the default folder, and the
// format's limits.
#include "builder/zip/payload_checks.h"

#include <locale.h>
#include <stdio.h>
#include <wctype.h>

#include <algorithm>
#include <map>
#include <new>

#include "archive/current_entry.h"
#include "archive/zip_format.h"
#include "builder/zip/zip_scan.h"
#include "builder/zip/zip_walk.h"

namespace {

// Used as 2^32: an archive may take at most kFourGiB - 1 bytes, and a file of kFourGiB - 1 bytes
// or more is refused, which also catches 0xFFFFFFFF, the value a 32-bit ZIP size field keeps for
// Zip64.
const uint64_t kFourGiB = 0x100000000ull;
// 65535, the most a 16-bit entry count can hold.
const uint32_t kMaxEntries = 0xFFFF;
const size_t kAssumedUserName = 20;
// Its six characters are counted as kAssumedUserName characters when AssumeDestination measures a
// folder under the user's profile.
const char kUserPlaceholder[] = "<user>";

// ---- UTF-8 -------------------------------------------------------------------

// Decodes the sequence at `*at`; false (and `*at` unchanged) when the bytes
// there are not UTF-8.
bool DecodeUtf8(const std::string& s, size_t* at, uint32_t* codePoint) {
  // The caller must keep `*at` below s.size(); every caller here loops while `at < size`.
  size_t i = *at;
  uint8_t c = (uint8_t)s[i];
  if (c < 0x80) {
    *codePoint = c;
    *at = i + 1;
    return true;
  }
  size_t length;
  uint32_t value, least;
  // 0xC0 and 0xC1 are left out because they can only start overlong two-byte forms, and 0xF5 and
  // above would pass U+10FFFF; `least` catches the other overlong forms, e.g. E0 80 80 decodes to
  // 0, which is below 0x800.
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2, value = c & 0x1F, least = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3, value = c & 0x0F, least = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4, value = c & 0x07, least = 0x10000;
  } else {
    return false;
  }
  // A sequence cut off by the end of the text is not UTF-8.
  if (i + length > s.size()) return false;
  for (size_t k = 1; k < length; ++k) {
    uint8_t next = (uint8_t)s[i + k];
    if ((next & 0xC0) != 0x80) return false;
    value = (value << 6) | (next & 0x3F);
  }
  // Worked cases: ED A0 80 decodes to 0xD800, a surrogate, and F4 90 80 80 decodes to 0x110000;
  // both are refused.
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  *codePoint = value;
  *at = i + length;
  return true;
}

// Characters as Windows counts them in a path: UTF-16 units of a UTF-8 text,
// bytes of anything else (a code page's characters).
size_t WindowsLength(const std::string& text) {
  // After IsUtf8 succeeds, the DecodeUtf8 call below cannot fail, so `at` always advances.
  if (!IsUtf8(text)) return text.size();
  size_t units = 0;
  for (size_t at = 0; at < text.size();) {
    uint32_t cp = 0;
    DecodeUtf8(text, &at, &cp);
    // Example: "é" (C3 A9) counts 1 unit, while U+1F600 (four bytes) counts 2 units, a surrogate
    // pair.
    units += cp >= 0x10000 ? 2 : 1;
  }
  return units;
}

// ---- case folding --------------------------------------------------------------

// Windows compares names by upper-casing each UTF-16 unit with its upcase
// table, which holds the simple upper-case mapping; towupper in a UTF-8
// locale gives the same mapping for all of Unicode.
locale_t FoldingLocale() {
  // The locale is made once, on the first call, from the first name that newlocale accepts, and it
  // is never freed.
  static locale_t locale = [] {
    const char* const kNames[] = {"C.UTF-8", "C.utf8", "en_US.UTF-8"};
    for (const char* name : kNames) {
      locale_t l = newlocale(LC_CTYPE_MASK, name, (locale_t)0);
      if (l) return l;
    }
    // With no locale, UpperCase folds only ASCII and leaves every other character as it is.
    return (locale_t)0;  // ASCII only
  }();
  return locale;
}

uint32_t UpperCase(uint32_t c) {
  // ASCII is folded by hand, so it folds even when no UTF-8 locale exists.
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
  locale_t l = FoldingLocale();
  return l ? (uint32_t)towupper_l((wint_t)c, l) : c;
}

bool IsSeparatorByte(char c) { return c == '/' || c == '\\'; }

// The parts of a name as the self-extractor splits it (at '/' and '\\').
std::vector<std::string> SplitParts(const std::string& name) {
  std::vector<std::string> parts;
  size_t start = 0;
  // `i` runs up to name.size() so that the last part is pushed too; empty parts are kept, e.g.
  // "a//b/" gives "a", "", "b", "".
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || IsSeparatorByte(name[i])) {
      parts.push_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// One part as Windows would hold it: final dots and blanks dropped, upper
// case. Bytes that are not UTF-8 keep a value of their own (0xDC00 + byte).
std::u32string FoldPart(const std::string& part) {
  // Example: "Readme. " keeps "Readme", and "..." keeps nothing.
  size_t end = part.size();
  while (end > 0 && (part[end - 1] == '.' || part[end - 1] == ' ')) end--;
  std::string kept = part.substr(0, end);
  std::u32string folded;
  for (size_t at = 0; at < kept.size();) {
    uint32_t cp = 0;
    if (DecodeUtf8(kept, &at, &cp)) {
      folded.push_back((char32_t)UpperCase(cp));
    } else {
      // A stray byte maps into the surrogate range, which DecodeUtf8 never yields, so it cannot
      // match a decoded character; e.g. byte 0xE9 becomes U+DCE9.
      folded.push_back((char32_t)(0xDC00 + (uint8_t)kept[at]));
      at++;
    }
  }
  return folded;
}

// The folded parts of a path: empty parts and "." dropped.
std::vector<std::u32string> FoldedPath(const std::string& name) {
  std::vector<std::u32string> path;
  for (const std::string& part : SplitParts(name))
    if (!part.empty() && part != ".") path.push_back(FoldPart(part));
  return path;
}

// Returns the key of the path's first `count` parts, so count 1 of "A/B/C" is "A".
std::u32string JoinKey(const std::vector<std::u32string>& parts, size_t count) {
  std::u32string key;
  for (size_t i = 0; i < count; ++i) {
    if (i) key.push_back(U'/');
    key += parts[i];
  }
  return key;
}

// Without the final separator of a folder entry.
std::string Bare(const std::string& name) {
  std::string bare = name;
  while (!bare.empty() && IsSeparatorByte(bare.back())) bare.pop_back();
  return bare;
}

std::string ShownList(const std::vector<std::string>& names) {
  std::string list;
  for (size_t i = 0; i < names.size(); ++i) list += (i ? ", " : "") + ShownName(names[i]);
  return list;
}

// One group per folded path key; Files and Folders hold the indexes of entries whose whole path
// folds to that key.
struct Group {
  std::vector<size_t> Files, Folders;
  bool Implied = false;   // a folder some entry's path passes through
  size_t ImpliedBy = 0;   // the first such entry
  std::string ImpliedAs;  // the folder as that entry spells it
  size_t First = 0;       // the first entry that met the group
};

// Reports two kinds of clash: two files that fold to one path, and a file whose folded path is
// also a folder, either as a folder entry or as a prefix of some deeper entry's path.
void CheckCaseFolding(const std::vector<PayloadEntry>& entries,
                      std::vector<PayloadProblem>* problems) {
  std::map<std::u32string, Group> groups;
  for (size_t i = 0; i < entries.size(); ++i) {
    const PayloadEntry& e = entries[i];
    std::vector<std::u32string> parts = FoldedPath(e.Name);
    if (parts.empty()) continue;
    // Each proper prefix (n below parts.size()) is a folder the entry implies; the full path is
    // handled after the loop.
    for (size_t n = 1; n < parts.size(); ++n) {
      auto inserted = groups.emplace(JoinKey(parts, n), Group());
      Group& g = inserted.first->second;
      // First is the earliest entry that reached the key in any role, whether as a prefix or as a
      // whole path; it orders the reports.
      if (inserted.second) g.First = i;
      // Only the first entry to imply a folder is kept, both as its witness and as its spelling.
      if (!g.Implied) {
        g.Implied = true;
        g.ImpliedBy = i;
        // The folder spelled as this entry spells it: its first n parts.
        std::string spelled;
        size_t seen = 0;
        for (const std::string& part : SplitParts(e.Name)) {
          if (part.empty() || part == ".") continue;
          // Stops after n parts that are neither empty nor "."; the original case is kept, e.g.
          // "Docs/Read.txt" with n = 1 gives "Docs".
          if (seen++ == n) break;
          spelled += (spelled.empty() ? "" : "/") + part;
        }
        g.ImpliedAs = spelled;
      }
    }
    auto inserted = groups.emplace(JoinKey(parts, parts.size()), Group());
    Group& g = inserted.first->second;
    if (inserted.second) g.First = i;
    (e.Folder ? g.Folders : g.Files).push_back(i);
  }
  std::vector<const Group*> found;
  for (const auto& kv : groups) {
    const Group& g = kv.second;
    bool folder = !g.Folders.empty() || g.Implied;
    // Two folder entries with one key are not reported, because folders merge; a clash needs two
    // files, or one file together with a folder.
    if (g.Files.size() >= 2 || (!g.Files.empty() && folder)) found.push_back(&g);
  }
  // std::map iterates in key order; sorting by First puts the reports back in entry order.
  std::sort(found.begin(), found.end(),
            [](const Group* a, const Group* b) { return a->First < b->First; });
  for (const Group* g : found) {
    std::vector<size_t> members = g->Files;
    members.insert(members.end(), g->Folders.begin(), g->Folders.end());
    // With only an implied folder, the implying entry joins the list, e.g. file "Docs" and
    // "docs/a.txt" list both names.
    if (g->Folders.empty() && g->Implied && !g->Files.empty()) members.push_back(g->ImpliedBy);
    std::sort(members.begin(), members.end());
    PayloadProblem p;
    p.Rule = PayloadRule::kSameName;
    for (size_t m : members) p.Names.push_back(entries[m].Name);
    if (g->Folders.empty() && !g->Implied) {
      p.Text = ShownList(p.Names) +
               ": one name on Windows, where case does not count (only one file would be left)";
    } else {
      std::string folder =
          g->Folders.empty() ? g->ImpliedAs : Bare(entries[g->Folders.front()].Name);
      p.Text = ShownList(p.Names) + ": one name on Windows, where case does not count (" +
               ShownName(Bare(entries[g->Files.front()].Name)) +
               " cannot be a file beside the "
               "folder " +
               ShownName(folder) + ")";
    }
    problems->push_back(p);
  }
}

// ---- one name's parts ------------------------------------------------------------

bool EqualsUpper(const std::string& text, const char* word) {
  // Only `text` is upper-cased, so `word` must already be upper case; the lengths must also match
  // exactly.
  size_t i = 0;
  for (; i < text.size() && word[i]; ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    if (c != word[i]) return false;
  }
  return i == text.size() && word[i] == 0;
}

// The device a part names, or "": the part up to its first dot, without the
// blanks before it, is CON, PRN, AUX, NUL, COM1-9, LPT1-9 (also with the
// superscript digits 1-3), CONIN$ or CONOUT$, in any case.
std::string DeviceNamed(const std::string& part) {
  // The stem is cut at the first dot and loses the blanks before it, so "nul .txt" gives "nul",
  // which matches NUL.
  size_t base = part.find('.');
  if (base == std::string::npos) base = part.size();
  while (base > 0 && part[base - 1] == ' ') base--;
  std::string stem = part.substr(0, base);
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices)
    if (EqualsUpper(stem, device)) return device;
  // Shorter stems cannot be COM or LPT followed by a digit.
  if (stem.size() < 4) return "";
  std::string prefix = stem.substr(0, 3);
  if (!EqualsUpper(prefix, "COM") && !EqualsUpper(prefix, "LPT")) return "";
  // The digit is the rest of the stem: one ASCII 1-9, or a superscript as two UTF-8 bytes or as
  // one code-page byte.
  std::string digit = stem.substr(3);
  bool plain = digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9';
  bool superscript = digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3" ||  // UTF-8
                     digit == "\xB9" || digit == "\xB2" || digit == "\xB3";  // code page 1252
  if (!plain && !superscript) return "";
  std::string device = prefix;
  for (char& c : device)
    if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
  // The prefix is upper-cased and the digit is kept as spelled, e.g. "lpt1.log" gives "LPT1".
  return device + digit;
}

void CheckName(const PayloadEntry& e, bool mustBeUtf8, std::vector<PayloadProblem>* problems) {
  const std::string& name = e.Name;
  auto add = [&](PayloadRule rule, const std::string& text) {
    PayloadProblem p;
    p.Rule = rule;
    p.Names.push_back(name);
    p.Text = ShownName(name) + ": " + text;
    problems->push_back(p);
  };
  // This rule applies only when the caller requires UTF-8 names.
  if (mustBeUtf8 && !IsUtf8(name))
    add(PayloadRule::kNotUtf8, "the name is not UTF-8, which is how names are written");
  if (name.size() > kMaxEntryName)
    add(PayloadRule::kNameLength, std::to_string(name.size()) +
                                      " bytes; self-extractors take names of at most " +
                                      std::to_string(kMaxEntryName) + " bytes");

  // Example: a name holding ':' reports only kReservedCharacter, never also kRefusedByStub.
  bool explained = false;  // a rule the self-extractor shares has said why
  std::string reserved;
  bool control = false;
  for (char c : name) {
    uint8_t u = (uint8_t)c;
    // The cast keeps bytes of 0x80 and above from reading as negative, so only 0x00-0x1F count as
    // control characters.
    if (u < 0x20) {
      control = true;
    } else if (c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*' ||
               (c == '\\' && e.BackslashIsCharacter)) {
      std::string shown = std::string("'") + c + "'";
      // Each reserved character is listed once, however often it occurs.
      if (reserved.find(shown) == std::string::npos)
        reserved += (reserved.empty() ? "" : ", ") + shown;
      // A backslash alone leaves `explained` unset, so the self-extractor's own check below still
      // runs for such a name.
      if (c != '\\') explained = true;
    }
  }
  if (!reserved.empty())
    add(PayloadRule::kReservedCharacter, "holds " + reserved + ", which Windows names cannot hold");
  if (control) {
    add(PayloadRule::kControlCharacter,
        "holds control characters, which Windows names cannot hold");
    explained = true;
  }

  std::string devices;
  bool finalDot = false;
  for (const std::string& part : SplitParts(name)) {
    std::string device = DeviceNamed(part);
    if (!device.empty() && devices.find(device) == std::string::npos)
      devices += (devices.empty() ? "" : ", ") + device;
    // "." and ".." are folders of their own, not names with a final dot.
    bool dotsOnly = part.find_first_not_of(". ") == std::string::npos;
    // "a./b" and "a /b" set finalDot, while ".", ".." and parts made only of dots and blanks do
    // not.
    if (!part.empty() && !dotsOnly && (part.back() == '.' || part.back() == ' ')) finalDot = true;
  }
  if (!devices.empty()) {
    // The verb follows the count: a comma in the list means two or more devices.
    add(PayloadRule::kDeviceName, devices + (devices.find(',') == std::string::npos
                                                 ? " is a device on Windows, not a file name"
                                                 : " are devices on Windows, not file names"));
    explained = true;
  }
  if (finalDot) {
    add(PayloadRule::kFinalDotOrBlank, "a part of it ends in a dot or blank, which Windows drops");
    explained = true;
  }
  // The size bound (kMaxEntryName) keeps the length within the uint16_t the call takes.
  if (!explained && name.size() <= kMaxEntryName &&
      !StoredNameIsSafe(name.data(), (uint16_t)name.size()))
    add(PayloadRule::kRefusedByStub,
        "the self-extractor refuses this name (a '..' part, a drive, two leading separators, "
        "or no name at all)");
}

}  // namespace

// Limits and UTF-8 are never overridable; every name rule, path length included, is overridable.
bool PayloadProblem::Overridable() const {
  switch (Rule) {
    case PayloadRule::kNameLength:
    case PayloadRule::kNotUtf8:
    case PayloadRule::kEntryCount:
    case PayloadRule::kFileSize:
    case PayloadRule::kArchiveSize:
      return false;
    default:
      return true;
  }
}

// Empty text counts as UTF-8.
bool IsUtf8(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    uint32_t cp;
    if (!DecodeUtf8(text, &at, &cp)) return false;
  }
  return true;
}

std::string ShownName(const std::string& name) {
  std::string s = "'";
  for (size_t at = 0; at < name.size();) {
    uint32_t cp = 0;
    size_t from = at;
    // DEL, C0 control characters and each byte that is not UTF-8 are shown one byte at a time,
    // e.g. "a\xFF" shows as 'a\xFF'.
    if (DecodeUtf8(name, &at, &cp) && cp >= 0x20 && cp != 0x7F) {
      s.append(name, from, at - from);
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", (uint8_t)name[from]);
      s += hex;
      at = from + 1;
    }
  }
  return s + "'";
}

AssumedFolder AssumeDestination(const std::string& folderText, bool tempFolder) {
  const std::string user = std::string("C:\\Users\\") + kUserPlaceholder;
  std::string shown;
  const std::string& t = folderText;
  // A drive with a separator ("D:\x"), a UNC start ("\\server") or a drive-relative text ("D:x")
  // is shown as given.
  bool driveRooted = t.size() >= 3 && t[1] == ':' && IsSeparatorByte(t[2]);
  bool unc = t.size() >= 2 && IsSeparatorByte(t[0]) && IsSeparatorByte(t[1]);
  if (tempFolder) {
    // The temporary folder is measured with a fixed-length example name.
    shown = user + "\\AppData\\Local\\Temp\\qsx-0123456789ABCDEF";
  } else if (t.empty()) {
    shown = user + "\\AppData\\Local\\Temp";
  } else if (driveRooted || unc || (t.size() >= 2 && t[1] == ':')) {
    shown = t;
  } else if (IsSeparatorByte(t[0])) {
    // A text rooted without a drive is placed on C:.
    shown = "C:" + t;
  } else if (t == ".") {
    shown = user + "\\Downloads";
  } else {
    shown = user + "\\Downloads\\" + t;
  }
  AssumedFolder folder;
  folder.Shown = shown;
  folder.Length = WindowsLength(shown);
  // Example: "" gives "C:\Users\<user>\AppData\Local\Temp", 34 characters, counted as 34 - 6 + 20
  // = 48.
  if (shown.compare(0, user.size(), user) == 0)
    folder.Length = folder.Length - (sizeof kUserPlaceholder - 1) + kAssumedUserName;
  return folder;
}

std::vector<PayloadProblem> CheckPayload(const PayloadFacts& facts) {
  std::vector<PayloadProblem> problems;
  const std::vector<PayloadEntry>& entries = facts.Entries;
  if (entries.size() > kMaxEntries) {
    PayloadProblem p;
    p.Rule = PayloadRule::kEntryCount;
    p.Text = std::to_string(entries.size()) +
             " entries; a self-extractor holds at most 65535 (more would need Zip64)";
    problems.push_back(p);
  }
  // An ArchiveSize of 0, meaning unknown, never trips this check.
  if (facts.ArchiveSize > kFourGiB - 1) {
    PayloadProblem p;
    p.Rule = PayloadRule::kArchiveSize;
    p.Text = "the archive takes " + std::to_string(facts.ArchiveSize) +
             " bytes; the self-extractor's 32-bit offsets reach no further than 4 GiB";
    problems.push_back(p);
  }
  AssumedFolder folder = AssumeDestination(facts.FolderText, facts.TempFolder);
  // A folder that ends in a separator, such as "D:\", needs no separator added before the name.
  bool separated = !folder.Shown.empty() && IsSeparatorByte(folder.Shown.back());
  for (const PayloadEntry& e : entries) {
    CheckName(e, facts.NamesMustBeUtf8, &problems);
    std::string joined = e.Name;
    // Only one leading separator is dropped before measuring.
    if (!joined.empty() && IsSeparatorByte(joined[0])) joined.erase(0, 1);
    // Example: the default folder (48) plus a separator plus "a/b.txt" (7) gives 56.
    size_t length = folder.Length + (separated ? 0 : 1) + WindowsLength(joined);
    if (length > kMaxTargetPath) {
      PayloadProblem p;
      p.Rule = PayloadRule::kPathLength;
      p.Names.push_back(e.Name);
      p.Text = ShownName(e.Name) + ": " + std::to_string(length) + " characters under " +
               folder.Shown + "; the self-extractor takes paths of at most " +
               std::to_string(kMaxTargetPath);
      problems.push_back(p);
    }
    // Folder entries carry no data, so only files are held to the size limit.
    if (!e.Folder && e.Size >= kFourGiB - 1) {
      PayloadProblem p;
      p.Rule = PayloadRule::kFileSize;
      p.Names.push_back(e.Name);
      p.Text = ShownName(e.Name) + ": " + std::to_string(e.Size) +
               " bytes; files of 4 GiB or more would need Zip64, which the self-extractor "
               "does not read";
      problems.push_back(p);
    }
  }
  CheckCaseFolding(entries, &problems);
  return problems;
}

void EnforcePayloadChecks(const PayloadFacts& facts, bool allowUnsafe,
                          std::vector<std::string>* warnings) {
  std::vector<PayloadProblem> problems = CheckPayload(facts);
  std::vector<const PayloadProblem*> refused;
  bool anyOverridable = false;
  for (const PayloadProblem& p : problems) {
    // With allowUnsafe, overridable problems become warnings; limits still refuse.
    if (allowUnsafe && p.Overridable()) {
      warnings->push_back(p.Text);
    } else {
      refused.push_back(&p);
      // Overridable problems reach `refused` only when allowUnsafe is off, so the hint is shown
      // only then.
      anyOverridable = anyOverridable || p.Overridable();
    }
  }
  if (refused.empty()) return;
  std::string text = "the payload would not extract on Windows as it stands (" +
                     std::to_string(refused.size()) +
                     (refused.size() == 1 ? " problem):" : " problems):");
  // The pointers point into `problems`, which lives until the throw below.
  for (const PayloadProblem* p : refused) text += "\n  " + p->Text;
  if (anyOverridable)
    text += "\n--allow-unsafe-names builds it anyway, with the name problems as warnings";
  throw Refusal(text);
}

std::vector<PayloadEntry> PayloadEntriesOf(const InputFile& input, const ZipScan& scan) {
  // The host each name was written on, from its central header.
  CentralDirectory directory;
  std::string why;
  // The directory is used only when it reads and its count matches the scan, so Entries[i] of both
  // describe the same entry.
  bool haveDirectory = ReadCentralDirectory(input, scan.CentralStart, scan.EndRecord,
                                            scan.EntryCount, &directory, &why) &&
                       directory.Entries.size() == scan.Entries.size();
  std::vector<PayloadEntry> entries;
  entries.reserve(scan.Entries.size());
  for (size_t i = 0; i < scan.Entries.size(); ++i) {
    PayloadEntry e;
    e.Name = scan.Entries[i].Name;
    e.Folder = scan.Entries[i].Folder;
    e.Size = scan.Entries[i].UncompressedSize;
    uint8_t host = 0;
    if (haveDirectory &&
        input.ReadAt(directory.Entries[i].HeaderOffset + zipfmt::kCentralVersionMadeBy + 1, &host,
                     1)) {
      // ZIP's host codes: 3 is Unix and 19 is OS X.
      const uint8_t kUnix = 3, kMacOs = 19;
      // A failed read, or a missing directory, leaves '\\' as a separator.
      e.BackslashIsCharacter = host == kUnix || host == kMacOs;
    }
    entries.push_back(e);
  }
  return entries;
}

std::vector<PayloadProblem> CheckArchiveFile(const std::string& path, const std::string& folderText,
                                             bool tempFolder) {
  // A Refusal or bad_alloc gives no findings rather than escaping; the run reports the failure
  // elsewhere.
  try {
    InputFile input;
    input.Open(path, "archive");
    ZipScan scan = ScanZip(input);
    return CheckPayload(
        PayloadFacts{PayloadEntriesOf(input, scan), folderText, tempFolder, false, 0});
  } catch (const Refusal&) {
    return {};
  } catch (const std::bad_alloc&) {
    return {};
  }
}
