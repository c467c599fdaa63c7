// The checks and listing behind `qsfx info` and `qsfx verify`.
#include "builder/inspect/sfx_inspect.h"

#include <string.h>

#include <algorithm>

#include "archive/current_entry.h"
#include "builder/zip/file_io.h"
#include "builder/zip/pe_image.h"
#include "builder/zip/stub_seal.h"
#include "builder/zip/zip_rewrite.h"
#include "builder/zip/zip_walk.h"
#include "platform/text.h"
#include "platform/text_convert.h"
#include "core/settings.h"
#include "core/stub_config.h"
#include "stub/startup.h"

namespace {

// Caps how much of the file is read into memory when searching for the configuration block and
// when reading the stub image: 256 MiB.
const uint64_t kMaxImageRead = 256u << 20;
// Indexed by the same i as Inspection::Texts and kHeaderTextLimits in CheckHeaderTexts and
// PrintInspection, so the three must stay in one order.
const char* const kTextLabels[kTextCount] = {"folder", "owner", "prompt", "caption", "info"};

// Formats v as upper-case hex with a 0x prefix, zero-padded to width digits. For example,
// Hex(0x1A) gives "0x0000001A" and Hex(0x1A, 4) gives "0x001A". Sixteen bytes hold the longest
// 32-bit result.
std::string Hex(uint32_t v, int width = 8) {
  char b[16];
  snprintf(b, sizeof b, "0x%0*X", width, v);
  return b;
}

// Returns a reference into Checks that the next push_back can invalidate, so every caller sets the
// check's state before adding another. FirstFailure ignores checks marked informational.
SfxCheck& Add(Inspection* in, const std::string& name, bool informational = false) {
  in->Checks.push_back(SfxCheck());
  in->Checks.back().Name = name;
  in->Checks.back().Informational = informational;
  return in->Checks.back();
}

// Pass, Fail and Skip return void, which lets void check functions end with `return Fail(c, ...)`.
void Pass(SfxCheck& c, const std::string& detail) {
  c.State = kCheckPassed;
  c.Detail = detail;
}
void Fail(SfxCheck& c, const std::string& detail) {
  c.State = kCheckFailed;
  c.Detail = detail;
}
void Skip(SfxCheck& c, const std::string& detail) {
  c.State = kCheckSkipped;
  c.Detail = detail;
}

// Turns bytes below 0x20 and the byte 0x7F into '?' and keeps every other byte, including those
// above 0x7F. For example, "a\tb" becomes "a?b".
std::string Printable(const uint8_t* p, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += (p[i] >= 0x20 && p[i] != 0x7F) ? (char)p[i] : '?';
  return s;
}

// Finds StubConfig: in the stub part when the last section is ours,
// otherwise anywhere in the first bytes of the file.
void FindConfig(const InputFile& file, Inspection* in, PeImage* pe, bool* peOk) {
  // Only the first 64 KiB, or the whole file when it is smaller, go to ParsePeHeaders.
  std::vector<uint8_t> headers((size_t)std::min<uint64_t>(file.Size(), 0x10000));
  file.ReadAt(0, headers.data(), headers.size());
  std::string why;
  *peOk = ParsePeHeaders(headers.data(), headers.size(), pe, &why);
  // The signature search window ends at kMaxImageRead or at the end of the file. When the last
  // section carries the archive section name, the window also stops at that section's raw data, so
  // the appended texts and archive are not searched.
  uint64_t limit = std::min<uint64_t>(file.Size(), kMaxImageRead);
  if (*peOk && !pe->Sections.empty() && memcmp(pe->Sections.back().Name, kSectionName, 8) == 0)
    limit = std::min<uint64_t>(limit, pe->Sections.back().PointerToRawData);
  std::vector<uint8_t> image((size_t)limit);
  file.ReadAt(0, image.data(), image.size());
  int64_t at = FindConfigSignature(image.data(), image.size());
  SfxCheck& c = Add(in, "configuration block");
  // The second test rejects a signature that sits so close to the end of the window that the whole
  // block does not fit, because reading its fields would run past the end of image.
  if (at < 0 || (uint64_t)at + kStubConfigSize > image.size()) {
    Fail(c, "no StubConfig signature found; this is not a self-extractor");
    return;
  }
  const uint8_t* cfg = image.data() + at;
  // HasConfig gates every later check in InspectSelfExtractor and the field listing in
  // PrintInspection.
  in->HasConfig = true;
  in->ConfigOffset = (uint32_t)at;
  ConfigFields& f = in->Config;
  // Every field is read little-endian at a fixed offset from the start of the signature.
  f.StubCrc = ReadLe32(cfg + kCfgStubCrc);
  f.ArchiveStart = ReadLe32(cfg + kCfgArchiveStart);
  f.HeaderOffset = ReadLe32(cfg + kCfgHeaderOffset);
  f.EocdOffset = ReadLe32(cfg + kCfgEocdOffset);
  f.TotalSize = ReadLe32(cfg + kCfgTotalSize);
  f.Flags = ReadLe32(cfg + kCfgFlags);
  f.CompleteMarker = ReadLe16(cfg + kCfgCompleteMarker);
  f.EntryPointCheck = ReadLe32(cfg + kCfgEntryPointCheck);
  Pass(c, "at offset " + Hex((uint32_t)at));
}

// Repeats start-up's CRC check. The stub image is the first ArchiveStart bytes, and ComputeStubCrc
// covers the part from StubCrcStart, which depends on Flags, up to ArchiveStart. A stored CRC of 0
// makes the check a skip.
void CheckStubCrcAsStartUp(const InputFile& file, Inspection* in) {
  SfxCheck& c = Add(in, "stub CRC");
  const ConfigFields& f = in->Config;
  if (f.StubCrc == 0) return Skip(c, "not checked (StubCrc is 0)");
  if (f.ArchiveStart == 0) return Fail(c, "ArchiveStart is 0");
  // This bound is tested before the vector of ArchiveStart bytes is allocated, so a bogus offset
  // cannot force a huge allocation.
  if (f.ArchiveStart > file.Size() || f.ArchiveStart > kMaxImageRead)
    return Fail(c, "ArchiveStart lies past the end of the file");
  std::vector<uint8_t> image(f.ArchiveStart);
  if (!file.ReadAt(0, image.data(), image.size())) return Fail(c, "short read of the stub image");
  uint32_t crc = 0;
  // When ComputeStubCrc refuses, the code recomputes the start to tell the two causes apart. A
  // start at or past ArchiveStart means the range is empty; any other refusal is reported as the
  // signature lying outside the range.
  if (!ComputeStubCrc(image.data(), f.ArchiveStart, f.Flags, &crc)) {
    if (StubCrcStart(image.data(), f.Flags) >= f.ArchiveStart)
      return Fail(c, "the CRC range starts at or after ArchiveStart");
    return Fail(c, "the signature is not inside the CRC range");
  }
  std::string range =
      "range " + Hex(StubCrcStart(image.data(), f.Flags)) + ".." + Hex(f.ArchiveStart);
  if (crc != f.StubCrc)
    return Fail(c,
                "mismatch: stored " + Hex(f.StubCrc) + ", computed " + Hex(crc) + " over " + range);
  Pass(c, Hex(crc) + " over " + range);
}

// Parses the block between HeaderOffset and ArchiveStart. It holds kTextCount NUL-terminated texts
// and, when the run flag is set, one more for the command. The results go into Texts and
// RunCommand.
void CheckHeaderTexts(const InputFile& file, Inspection* in) {
  SfxCheck& c = Add(in, "header texts");
  const ConfigFields& f = in->Config;
  bool runProgram = (f.Flags & kFlagRunProgram) != 0;
  // The flag combinations are checked before any block is read, so they fail even when there are
  // no texts.
  if ((f.Flags & kFlagRunInTemp) && !runProgram)
    return Fail(c, "the temporary-folder flag 0x2000 is set without 0x400");
  if ((f.Flags & kFlagOverwrite) && (f.Flags & kFlagSkipExisting))
    return Fail(c, "flags 0x2 (overwrite) and 0x4 (skip existing) are both set");
  // A HeaderOffset of 0 means there is no block, which is only acceptable when no run command is
  // expected.
  if (f.HeaderOffset == 0)
    return runProgram ? Fail(c, "flag 0x400 needs the command after the header texts")
                      : Skip(c, "none (HeaderOffset is 0)");
  if (f.HeaderOffset > f.ArchiveStart) return Fail(c, "HeaderOffset lies after ArchiveStart");
  // The block's length is implied: the texts must end exactly at ArchiveStart. For example,
  // HeaderOffset 0x3000 and ArchiveStart 0x3100 give a 256-byte block.
  uint32_t length = f.ArchiveStart - f.HeaderOffset;
  if (length > kMaxHeaderBlock)
    return Fail(c, "the block is " + std::to_string(length) + " bytes; at most 1256 fit");
  std::vector<uint8_t> block(length);
  if (!file.ReadAt(f.HeaderOffset, block.data(), length)) return Fail(c, "short read of the block");
  size_t at = 0;
  int count = kTextCount + (runProgram ? 1 : 0);
  for (int i = 0; i < count; ++i) {
    // The search is limited to the bytes left in the block. Once at reaches length, memchr scans
    // zero bytes and returns null, so a missing text fails here.
    const uint8_t* end = (const uint8_t*)memchr(block.data() + at, 0, length - at);
    if (!end)
      return Fail(c, "text " + std::to_string(i + 1) + " has no terminator inside the block");
    size_t n = (size_t)(end - (block.data() + at));
    // An index below kTextCount selects a header text; the one extra index selects the run
    // command.
    std::string& text = i < kTextCount ? in->Texts[i] : in->RunCommand;
    text.assign((const char*)block.data() + at, n);
    const char* label = i < kTextCount ? kTextLabels[i] : "run";
    uint32_t limit = i < kTextCount ? kHeaderTextLimits[i] : kRunCommandLimit;
    if (n > limit)
      return Fail(c, std::string(label) + " text is " + std::to_string(n) +
                         " characters; its limit is " + std::to_string(limit));
    if ((f.Flags & kFlagUtf8Texts) && FirstInvalidUtf8(text) != std::string::npos)
      return Fail(c, std::string(label) + " text is not valid UTF-8 (flag 0x200000)");
    // Steps past the terminator. For example, the texts "ab" and "" move at to 3 and then to 4.
    at += n + 1;
  }
  // Set only after every text has parsed. An early return leaves HasTexts false, so
  // PrintInspection shows "(none)".
  in->HasTexts = true;
  in->HasRunCommand = runProgram;
  if (runProgram) {
    char program[kPathSize];
    const char* arguments = nullptr;
    // Only whether SplitRunCommand succeeds matters here; the program and arguments it produces
    // are discarded.
    if (!SplitRunCommand(in->RunCommand.c_str(), program, &arguments))
      return Fail(c, "the command names no safe relative program");
  }
  // Any bytes left over fail the check. For example, in a 40-byte block whose texts use 38 bytes,
  // the detail reports "2 bytes follow".
  if (at != length)
    return Fail(c, std::to_string(length - at) + " bytes follow the " +
                       (runProgram ? "command" : "fifth text"));
  Pass(c, std::to_string(length) + " bytes at " + Hex(f.HeaderOffset));
}

// The offset of the last end-record signature that starts after `after`,
// or 0 when there is none.
uint64_t LastEndSignatureAfter(const InputFile& file, uint64_t after) {
  // Each read takes one chunk plus kOverlap bytes but the loop advances by only one chunk, so a
  // signature that crosses a chunk boundary still lies wholly inside one read.
  const size_t kChunk = 1 << 16, kOverlap = zipfmt::kSignatureSize - 1;
  std::vector<uint8_t> buffer(kChunk + kOverlap);
  uint64_t last = 0;
  // Starting at after + 1 excludes the signature at `after` itself. Every hit is therefore above
  // 0, which keeps 0 free to mean "none".
  for (uint64_t at = after + 1; at + zipfmt::kSignatureSize <= file.Size(); at += kChunk) {
    size_t n = file.ReadSome(at, buffer.data(), buffer.size());
    for (size_t i = 0; i + zipfmt::kSignatureSize <= n; ++i)
      if (ReadLe32(&buffer[i]) == zipfmt::kEndRecordSignature) last = at + i;
    // A short read means the end of the file was reached.
    if (n < buffer.size()) break;
  }
  return last;
}

// Start-up's search: from the end of the file back to EocdOffset, the first
// end-record signature met must be the one at EocdOffset.
void CheckEndRecord(const InputFile& file, Inspection* in) {
  SfxCheck& c = Add(in, "end record");
  const ConfigFields& f = in->Config;
  if (f.Flags & kFlagSpanned) return Skip(c, "not checked (spanned)");
  if (f.EocdOffset == 0) return Skip(c, "not checked (EocdOffset is 0)");
  uint8_t sig[zipfmt::kSignatureSize];
  if (!file.ReadAt(f.EocdOffset, sig, sizeof sig))
    return Fail(c, "EocdOffset lies past the end of the file");
  if (ReadLe32(sig) != zipfmt::kEndRecordSignature)
    return Fail(c, "no end record at " + Hex(f.EocdOffset));
  // Any later signature fails the check, because start-up scans backwards from the end of the file
  // and would meet that one first.
  if (uint64_t later = LastEndSignatureAfter(file, f.EocdOffset))
    return Fail(c, "another end-record signature follows the one at EocdOffset " +
                       Hex(f.EocdOffset) + ", at " + Hex((uint32_t)later) +
                       " (a second directory, or one in the comment or after the archive); "
                       "a run takes the last one and refuses the file");
  Pass(c, "at " + Hex(f.EocdOffset));
}

// Reads AddressOfEntryPoint fresh from the file, through e_lfanew, and compares it with the copy
// stored in the configuration block.
void CheckEntryPoint(const InputFile& file, Inspection* in) {
  SfxCheck& c = Add(in, "entry point");
  uint8_t dos[64], headers[kPeHeadersSize];
  if (!file.ReadAt(0, dos, sizeof dos)) return Fail(c, "short read of the DOS header");
  uint32_t pe = ReadLe32(dos + kDosLfanewOffset);
  if (!file.ReadAt(pe, headers, sizeof headers)) return Fail(c, "short read of the PE headers");
  uint32_t entry = ReadLe32(headers + kPeAddressOfEntryPoint);
  if (entry != in->Config.EntryPointCheck)
    return Fail(c, "AddressOfEntryPoint " + Hex(entry) + " differs from EntryPointCheck " +
                       Hex(in->Config.EntryPointCheck));
  Pass(c, Hex(entry));
}

void CheckCompleteMarker(Inspection* in) {
  SfxCheck& c = Add(in, "complete marker");
  // A marker of 0 fails the check whatever the other fields hold.
  if (in->Config.CompleteMarker == 0) return Fail(c, "0: an incomplete self-extractor");
  Pass(c, Hex(in->Config.CompleteMarker, 4));
}

// The last section must carry the archive section name and the expected characteristics. Its raw
// data must be aligned to FileAlignment and must begin with the first appended byte, and its
// VirtualSize must reach past the end record.
void CheckSection(const PeImage& pe, bool peOk, Inspection* in) {
  SfxCheck& c = Add(in, "archive section");
  if (!peOk || pe.Sections.empty()) return Fail(c, "the PE headers cannot be read");
  const PeSection& s = pe.Sections.back();
  if (memcmp(s.Name, kSectionName, 8) != 0)
    return Fail(c, "the last section is '" + Printable((const uint8_t*)s.Name, strlen(s.Name)) +
                       "', not _quillo_");
  if (s.Characteristics != kSectionCharacteristics)
    return Fail(c, "characteristics " + Hex(s.Characteristics) + ", expected " +
                       Hex(kSectionCharacteristics));
  const ConfigFields& f = in->Config;
  // The first appended byte is the header texts when there are any, otherwise the archive. For
  // example, HeaderOffset 0 and ArchiveStart 0x6000 require PointerToRawData to be 0x6000.
  uint32_t first = f.HeaderOffset ? f.HeaderOffset : f.ArchiveStart;
  if (s.PointerToRawData % pe.FileAlignment != 0 || first != s.PointerToRawData)
    return Fail(c, "the section's data do not start with the header texts and archive");
  // The sum is taken in 64 bits so that a large VirtualSize cannot wrap around.
  uint64_t sectionEnd = (uint64_t)s.PointerToRawData + s.VirtualSize;
  if (f.EocdOffset != 0 && (uint64_t)f.EocdOffset + zipfmt::kEndRecordSize > sectionEnd)
    return Fail(c, "the archive runs past the section's VirtualSize");
  Pass(c, Hex(s.PointerToRawData) + ", " + std::to_string(s.VirtualSize) + " bytes");
}

// The end record a run finds and the central directory it gives: the one
// at EocdOffset, or else the last one in the file's tail (when its comment
// fits).
struct ArchiveView {
  // HaveEnd means End holds a parsed record. HaveDirectory is true only once Directory has passed
  // every test below; whenever it is false, Problem says why.
  bool HaveEnd = false;
  EndRecord End;
  bool HaveDirectory = false;
  CentralDirectory Directory;
  std::string Problem;  // why there is no directory
};

// Prefers a valid end record at EocdOffset and otherwise falls back to FindEndRecord's
// comment-fits search. It then reads EntriesTotal headers from the directory, which is taken to
// sit directly before the end record.
ArchiveView ReadArchiveView(const InputFile& file, const ConfigFields& f) {
  ArchiveView view;
  uint8_t record[zipfmt::kEndRecordSize];
  if (f.EocdOffset != 0 && file.ReadAt(f.EocdOffset, record, sizeof record) &&
      ReadLe32(record) == zipfmt::kEndRecordSignature) {
    view.End = ParseEndRecord(record, f.EocdOffset);
    view.HaveEnd = true;
  } else {
    EndSearchResult found = FindEndRecord(file, EndSearch::kCommentFits);
    view.HaveEnd = found.Found;
    view.End = found.Record;
  }
  if (!view.HaveEnd) {
    view.Problem = "no end record";
    return view;
  }
  const EndRecord& end = view.End;
  // This guard stops the subtraction below from underflowing.
  if (end.DirectorySize > end.Offset) {
    view.Problem = "the end record's central directory would start before the file";
    return view;
  }
  // The stored DirectoryOffset is not used to find the start. For example, an end record at 0x9000
  // with DirectorySize 0x200 gives a start of 0x8E00.
  uint64_t start = end.Offset - end.DirectorySize;
  std::string why;
  if (!ReadCentralDirectory(file, start, end.Offset, end.EntriesTotal, &view.Directory, &why)) {
    view.Problem = "the central directory is damaged: " + why;
    return view;
  }
  // A run holds the directory to its declared size: the headers the end
  // record counts must fill it exactly, with nothing after the last one.
  if (view.Directory.End != end.Offset) {
    view.Problem = "the central directory is damaged: the " + std::to_string(end.EntriesTotal) +
                   (end.EntriesTotal == 1 ? " header" : " headers") +
                   " the end record counts end at " + Hex((uint32_t)view.Directory.End) +
                   ", but its declared size (" + std::to_string(end.DirectorySize) +
                   " bytes) reaches the end record at " + Hex((uint32_t)end.Offset);
    return view;
  }
  // Records how far the real start is from the stored DirectoryOffset. For example, a start of
  // 0x8E00 and a DirectoryOffset of 0x2E00 give a shift of 0x6000; offsets that count from the
  // start of the file give 0.
  view.Directory.OffsetShift = (int64_t)start - (int64_t)end.DirectoryOffset;
  view.HaveDirectory = true;
  return view;
}

// Why a run refuses the record's name before it writes anything, or empty:
// the engine's own check, on the name decoded as a run decodes it (a name
// flagged as UTF-8 as it is, any other from a single-byte code page, which
// maps no byte above 0x7F to a separator, dot, blank or reserved character).
std::string NameRefusal(const LocalRecord& r) {
  // A copy, because names not flagged as UTF-8 are replaced by their converted form.
  std::string name = r.Name;
  if (r.Flags & zipfmt::kFlagUtf8) {
    if (!IsValidUtf8(name.data(), (uint32_t)name.size()))
      return "its name is flagged as UTF-8 but is not, and the self-extractor refuses it";
  } else {
    name = Cp437ToUtf8(name);
  }
  // Conversion can lengthen a name, so the size is checked before the uint16_t cast, which would
  // otherwise truncate it.
  if (name.size() > 0xFFFF || !StoredNameIsSafe(name.c_str(), (uint16_t)name.size()))
    return "the self-extractor refuses this name (a '..' part, an absolute path or drive, a "
           "device, a reserved or control character, a final dot or blank, or no name at all)";
  return "";
}

// For example, Count(1, "entry", "entries") gives "1 entry" and Count(0, ...) gives "0 entries".
std::string Count(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The first volume of a spanned set of .EXE volumes: its records as a run
// reads them, up to where the volume ends (the directory is on a later disk).
void CheckFirstVolumeWalk(const InputFile& file, Inspection* in, SfxCheck& c) {
  // Walks from ArchiveStart to the end of this file with no directory to compare against, since
  // nullptr is passed.
  WalkResult walk = WalkLocalRecords(file, in->Config.ArchiveStart, file.Size(), nullptr);
  if (!walk.Ok()) return Fail(c, walk.Problem);
  for (size_t i = 0; i < walk.Records.size(); ++i) {
    const LocalRecord& r = walk.Records[i];
    // Folders are exempt; every other record must be stored or deflated.
    if (!r.Folder && r.Method != zipfmt::kMethodStored && r.Method != zipfmt::kMethodDeflated)
      return Fail(c, EntryLabel(i, r.Name) + " uses method " + std::to_string(r.Method));
    std::string refusal = NameRefusal(r);
    if (!refusal.empty()) return Fail(c, EntryLabel(i, r.Name) + ": " + refusal);
  }
  size_t n = walk.Records.size();
  // kVolumeEnd means the walk ran into the end of this volume, with the set continuing on a later
  // disk.
  if (walk.End == WalkEnd::kVolumeEnd)
    return Pass(c, Count(n, "entry", "entries") +
                       " begun on this volume; the set continues on the next disk");
  Pass(c, Count(n, "entry", "entries") + " from ArchiveStart to the central directory");
}

// The records from ArchiveStart in file order, as a run reads them, each
// held against the directory's entry of the same number, and each entry's
// data tested as a run would extract them, in the order a run meets them.
void CheckArchiveWalk(const InputFile& file, const ArchiveView& view, Inspection* in) {
  SfxCheck& c = Add(in, "walk");
  const ConfigFields& f = in->Config;
  // Without the first-volume flag, this file holds no records to walk.
  if (f.Flags & kFlagSpanned) {
    if (!(f.Flags & kFlagFirstVolumeIsExe))
      return Skip(c, "not checked (spanned: the archive is in the .ZIP volumes)");
    return CheckFirstVolumeWalk(file, in, c);
  }
  if (!view.HaveDirectory) return Fail(c, "nothing to hold the walk against: " + view.Problem);
  const CentralDirectory& directory = view.Directory;
  // The walk stops at the directory's start. Passing the directory lets WalkLocalRecords compare
  // each record with the entry of the same number.
  WalkResult walk = WalkLocalRecords(file, f.ArchiveStart, directory.Start, &directory);
  // A run checks the names before it writes the first file.
  for (size_t i = 0; i < walk.Records.size(); ++i) {
    std::string refusal = NameRefusal(walk.Records[i]);
    if (!refusal.empty()) return Fail(c, EntryLabel(i, walk.Records[i].Name) + ": " + refusal);
  }
  size_t untested = 0;
  for (size_t i = 0; i < walk.Records.size(); ++i) {
    const LocalRecord& r = walk.Records[i];
    bool tested = false;
    // TestEntryData returns an empty string when there is no problem. It clears tested when it
    // could not test the data, which the detail text reports as encrypted with no password.
    std::string problem = TestEntryData(file, r, nullptr, &tested);
    if (!problem.empty()) return Fail(c, EntryLabel(i, r.Name) + ": " + problem);
    if (!tested) ++untested;
  }
  // A walk failure is reported only after the name and data checks on the records read so far, so
  // an earlier problem a run would meet comes first.
  if (!walk.Ok()) return Fail(c, walk.Problem);
  std::string detail = Count(walk.Records.size(), "entry", "entries") +
                       " from ArchiveStart to the central directory, as it lists them";
  if (untested == 0) return Pass(c, detail + "; data tested");
  // With no records at all, untested is 0 and the check above has already reported "data tested".
  if (untested == walk.Records.size())
    return Pass(c, detail + "; data not tested: encrypted, and no password");
  std::string encrypted = Count(untested, "encrypted entry", "encrypted entries");
  Pass(c, detail + "; data tested, except " + encrypted + " (not tested: no password)");
}

// The central directory, whose offsets other ZIP tools follow.
void ListEntries(const InputFile& file, const ArchiveView& view, Inspection* in) {
  SfxCheck& c = Add(in, "ZIP offsets");
  const ConfigFields& f = in->Config;
  // A spanned set with no EocdOffset is skipped rather than failed.
  if ((f.Flags & kFlagSpanned) && f.EocdOffset == 0)
    return Skip(c, "not checked (spanned: the central directory is on a later disk)");
  // Listing needs the view to have used the record at EocdOffset, not the fallback search.
  if (f.EocdOffset == 0 || !view.HaveEnd || view.End.Offset != f.EocdOffset)
    return Fail(c, "no end record at EocdOffset; the entries cannot be listed");
  const EndRecord& end = view.End;
  // Other tools take DirectoryOffset literally, so DirectoryOffset + DirectorySize must land
  // exactly on the end record. For example, EocdOffset 0x9000 with DirectorySize 0x200 needs
  // DirectoryOffset 0x8E00.
  if ((uint64_t)end.DirectoryOffset + end.DirectorySize != f.EocdOffset)
    return Fail(c, "the end record's central directory offset " + Hex(end.DirectoryOffset) +
                       " is not a file offset (the directory ends at " + Hex(f.EocdOffset) + ")");
  if (!view.HaveDirectory) return Fail(c, view.Problem);
  // Entries are collected before the local headers are tested, so EntriesListed is true and the
  // table is printed even when the offset tests fail.
  for (const CentralEntry& e : view.Directory.Entries) {
    ListedEntry listed;
    listed.Flags = e.Flags;
    listed.Method = e.Method;
    listed.Crc = e.Crc;
    listed.CompressedSize = e.CompressedSize;
    listed.Size = e.UncompressedSize;
    listed.LocalOffset = e.LocalOffset;
    // As it will appear: decoded to UTF-8 as the builder decodes names.
    listed.Name = DisplayName(e.Name, e.Flags, (uint8_t)(e.MadeBy >> 8));
    in->Entries.push_back(listed);
  }
  in->EntriesListed = true;
  // The minimum starts from DirectoryOffset, so with no entries it is DirectoryOffset that is
  // compared with ArchiveStart.
  uint32_t first = end.DirectoryOffset;
  for (const ListedEntry& e : in->Entries) {
    uint8_t sig[zipfmt::kSignatureSize];
    if (!file.ReadAt(e.LocalOffset, sig, sizeof sig) ||
        ReadLe32(sig) != zipfmt::kLocalHeaderSignature)
      return Fail(c, "entry '" + Printable((const uint8_t*)e.Name.data(), e.Name.size()) +
                         "' does not point at its local header (" + Hex(e.LocalOffset) + ")");
    first = std::min(first, e.LocalOffset);
  }
  if (first != f.ArchiveStart)
    return Fail(c, "the archive's first record at " + Hex(first) + " is not at ArchiveStart");
  Pass(c, "central directory offsets count from the start of the file");
}

// Informational, so a failure here never reaches FirstFailure. The checksum is recomputed in 64
// KiB chunks, with the 4-byte CheckSum field zeroed wherever it falls, even when it crosses a
// chunk boundary.
void CheckPeChecksum(const InputFile& file, const PeImage& pe, bool peOk, Inspection* in) {
  SfxCheck& c = Add(in, "PE checksum", true);
  if (!peOk) return Skip(c, "PE headers unreadable");
  // The size must fit in 32 bits, because it is passed to Finish as a uint32_t.
  if (file.Size() > 0xFFFFFFFFull) return Fail(c, "file over 4 GiB");
  PeChecksum sum;
  std::vector<uint8_t> chunk(1 << 16);
  for (uint64_t at = 0; at < file.Size();) {
    size_t n = file.ReadSome(at, chunk.data(), chunk.size());
    // A zero-length read ends the loop, so a file that reads short cannot keep it spinning.
    if (n == 0) break;
    uint64_t field = pe.CheckSumOffset();
    for (uint64_t i = field; i < field + 4; ++i)
      if (i >= at && i < at + n) chunk[(size_t)(i - at)] = 0;
    sum.Add(chunk.data(), n, at);
    at += n;
  }
  uint32_t computed = sum.Finish((uint32_t)file.Size());
  if (computed != pe.CheckSum)
    return Fail(c, "stored " + Hex(pe.CheckSum) + ", computed " + Hex(computed) +
                       " (the stub does not check it)");
  Pass(c, Hex(computed));
}

// Quotes text in C style. A tab becomes \t, byte 0x01 becomes \x01, and bytes from 0x80 up pass
// through unchanged.
std::string Escaped(const std::string& text) {
  std::string s = "\"";
  for (unsigned char ch : text) {
    if (ch == '"' || ch == '\\')
      s += '\\', s += (char)ch;
    else if (ch == '\n')
      s += "\\n";
    else if (ch == '\r')
      s += "\\r";
    else if (ch == '\t')
      s += "\\t";
    else if (ch < 0x20 || ch == 0x7F) {
      char b[8];
      snprintf(b, sizeof b, "\\x%02X", ch);
      s += b;
    } else
      s += (char)ch;
  }
  return s + "\"";
}

}  // namespace

// Checks marked informational are passed over, so only a failure that counts can decide the
// result.
const SfxCheck* Inspection::FirstFailure() const {
  for (const SfxCheck& c : Checks)
    if (c.State == kCheckFailed && !c.Informational) return &c;
  return nullptr;
}

// Lists each known bit that is set, in table order, separated by commas. Bits left over are shown
// as "other" followed by their hex value, and no bits at all gives "none". For example, overwrite
// plus one bit not in the table prints "overwrite, other " and that bit.
std::string DescribeFlags(uint32_t flags) {
  static const struct {
    uint32_t Bit;
    const char* Name;
  } kNames[] = {
      {kFlagOverwrite, "overwrite"},
      {kFlagSkipExisting, "skip-existing"},
      {kFlagCaption, "caption"},
      {kFlagEncrypted, "encrypted"},
      {kFlagAutoExtract, "auto"},
      {kFlagCrcAfterHeaders, "crc-after-headers"},
      {kFlagSpanned, "spanned"},
      {kFlagFirstVolumeIsExe, "first-volume-exe"},
      {kFlagQuiet, "quiet-run"},
      {kFlagCaptionTitle, "caption-title"},
      {kFlagPromptQuestion, "prompt-question"},
      {kFlagPromptOkCancel, "prompt-ok-cancel"},
      {kFlagRunProgram, "run"},
      {kFlagRunInTemp, "temp"},
      {kFlagUtf8Texts, "utf8-texts"},
      {kFlagHideArchiverButton, "no-archiver-button"},
  };
  std::string s;
  uint32_t rest = flags;
  for (const auto& n : kNames) {
    if (!(flags & n.Bit)) continue;
    s += (s.empty() ? "" : ", ") + std::string(n.Name);
    rest &= ~n.Bit;
  }
  if (rest) s += (s.empty() ? "" : ", ") + std::string("other ") + Hex(rest);
  return s.empty() ? "none" : s;
}

Inspection InspectSelfExtractor(const std::string& path) {
  Inspection in;
  in.Path = path;
  try {
    InputFile file;
    // A Refusal thrown here or by any later read is caught below.
    file.Open(path, "file");
    in.FileSize = file.Size();
    PeImage pe;
    bool peOk = false;
    FindConfig(file, &in, &pe, &peOk);
    // Without a configuration block, the failed "configuration block" check is the only one
    // recorded.
    if (!in.HasConfig) return in;
    SfxCheck& size = Add(&in, "file size");
    // SizeLimitProblem returns an empty string when the size is acceptable.
    std::string tooBig = SizeLimitProblem(in.FileSize, "the file is");
    // A run cannot seek so far; reading gigabytes further would tell nothing.
    if (!tooBig.empty()) {
      Fail(size, tooBig);
      return in;
    }
    Pass(size, std::to_string(in.FileSize) + " bytes, below 2 GiB");
    // Start-up's checks, in its order.
    CheckStubCrcAsStartUp(file, &in);
    CheckHeaderTexts(file, &in);
    CheckEndRecord(file, &in);
    CheckEntryPoint(file, &in);
    CheckCompleteMarker(&in);
    // What a run and other ZIP tools rely on.
    CheckSection(pe, peOk, &in);
    // Read once and shared by the walk and the listing, so both judge the same end record and
    // directory.
    ArchiveView view = ReadArchiveView(file, in.Config);
    CheckArchiveWalk(file, view, &in);
    ListEntries(file, view, &in);
    CheckPeChecksum(file, pe, peOk, &in);
  } catch (const Refusal& r) {
    SfxCheck& c = Add(&in, "file");
    Fail(c, r.what());
  }
  return in;
}

void PrintInspection(const Inspection& in, FILE* out) {
  fprintf(out, "%s: %llu bytes\n", ShownPath(in.Path).c_str(), (unsigned long long)in.FileSize);
  if (in.HasConfig) {
    const ConfigFields& f = in.Config;
    fprintf(out, "StubConfig at offset %s:\n", Hex(in.ConfigOffset).c_str());
    fprintf(out, "  StubCrc          %s\n", Hex(f.StubCrc).c_str());
    fprintf(out, "  ArchiveStart     %s (%u)\n", Hex(f.ArchiveStart).c_str(), f.ArchiveStart);
    fprintf(out, "  HeaderOffset     %s (%u)\n", Hex(f.HeaderOffset).c_str(), f.HeaderOffset);
    fprintf(out, "  EocdOffset       %s (%u)\n", Hex(f.EocdOffset).c_str(), f.EocdOffset);
    fprintf(out, "  TotalSize        %u\n", f.TotalSize);
    fprintf(out, "  Flags            %s (%s)\n", Hex(f.Flags).c_str(),
            DescribeFlags(f.Flags).c_str());
    fprintf(out, "  CompleteMarker   %s\n", Hex(f.CompleteMarker, 4).c_str());
    fprintf(out, "  EntryPointCheck  %s\n", Hex(f.EntryPointCheck).c_str());
    fprintf(out, "Header texts:%s\n", in.HasTexts ? "" : " (none)");
    if (in.HasTexts)
      for (int i = 0; i < kTextCount; ++i)
        fprintf(out, "  %-8s %s%s\n", kTextLabels[i], Escaped(in.Texts[i]).c_str(),
                i == kTextCaption && !(in.Config.Flags & kFlagCaption)
                    ? " (ignored: caption flag clear)"
                    : "");
    if (in.HasRunCommand) fprintf(out, "  %-8s %s\n", "run", Escaped(in.RunCommand).c_str());
  }
  fprintf(out, "Checks:\n");
  for (const SfxCheck& c : in.Checks) {
    // Any state other than passed or failed prints as "skipped".
    const char* state = c.State == kCheckPassed   ? "ok"
                        : c.State == kCheckFailed ? "FAILED"
                                                  : "skipped";
    fprintf(out, "  %-20s %-7s %s\n", c.Name.c_str(), state, ShownText(c.Detail).c_str());
  }
  if (in.EntriesListed) {
    fprintf(out, "Entries (%zu):\n", in.Entries.size());
    fprintf(out, "  %-9s %11s %11s  %-10s  %s\n", "Method", "Compressed", "Size", "CRC-32", "Name");
    for (const ListedEntry& e : in.Entries) {
      // Methods 0 and 8 are the ZIP stored and deflated methods; any other method is shown by
      // number.
      std::string method = e.Method == 0   ? "stored"
                           : e.Method == 8 ? "deflated"
                                           : "method " + std::to_string(e.Method);
      // The asterisk marks an encrypted entry and is explained by the note printed after the
      // table.
      if (e.Flags & zipfmt::kFlagEncrypted) method += "*";
      fprintf(out, "  %-9s %11u %11u  %s  %s\n", method.c_str(), e.CompressedSize, e.Size,
              Hex(e.Crc).c_str(), e.Name.c_str());
    }
    bool anyEncrypted = false;
    for (const ListedEntry& e : in.Entries) anyEncrypted |= (e.Flags & zipfmt::kFlagEncrypted) != 0;
    if (anyEncrypted)
      fprintf(out, "  (* encrypted: the data were not tested, which needs the password)\n");
  }
  // A failure of the informational PE checksum alone still prints "all checks pass".
  const SfxCheck* failure = in.FirstFailure();
  fprintf(out, "%s\n",
          failure ? ("Result: FAILED (" + failure->Name + ")").c_str() : "Result: all checks pass");
}
