// Names to UTF-8 and Zip64 that fits to plain records: the plan read from the
// input archive, and the archive written anew from it.
#include "builder/zip/zip_rewrite.h"

#include <errno.h>
#include <iconv.h>
#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>

#include "archive/zip_format.h"
#include "builder/zip/zip_walk.h"
#include "builder/zip/payload_checks.h"
#include "platform/text_convert.h"
#include "platform/text.h"

using namespace zipfmt;

namespace {

// Tag of the extra field that DecodeEntryName reads a name from and that WithoutFields drops when
// an entry is renamed.
const uint16_t kExtraUnicodePath = 0x7075;
// Version-needed values AdjustFixed swaps: a fixed header reading 45 whose Zip64 field was dropped
// is written back with 20.
const uint16_t kVersionZip64 = 45;
const uint16_t kVersionPlain = 20;
// Size of the buffer WriteZipRewrite copies entry data through, one ReadAt and one Write per
// chunk.
const size_t kCopyChunk = 1 << 16;

// Code page 437, bytes 0x80-0xFF.
const uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Encodes one code point as one to three bytes; inputs here are ASCII bytes or uint16_t table
// values, so no four-byte form is needed. Example: 0xE9 gives 0xC0|(0xE9>>6) = 0xC3, then
// 0x80|(0xE9&0x3F) = 0xA9.
void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    *out += (char)cp;
  } else if (cp < 0x800) {
    *out += (char)(0xC0 | (cp >> 6));
    *out += (char)(0x80 | (cp & 0x3F));
  } else {
    *out += (char)(0xE0 | (cp >> 12));
    *out += (char)(0x80 | ((cp >> 6) & 0x3F));
    *out += (char)(0x80 | (cp & 0x3F));
  }
}

// Length of the valid UTF-8 sequence at p (of n bytes left), 0 when invalid.
size_t Utf8SequenceAt(const uint8_t* p, size_t n) {
  // NextCodePoint advances `at` from 0 past one sequence, so its final value is that sequence's
  // length.
  uint32_t at = 0;
  if (NextCodePoint((const char*)p, (uint32_t)n, &at) == kBadCodePoint) return 0;
  return at;
}

// Converts from code page `codePage` to UTF-8 through iconv; false when iconv has no such code
// page, meets a byte it cannot convert, or leaves input unread. The output buffer allows four
// bytes per input byte plus slack.
bool ConvertWithIconv(const std::string& bytes, unsigned codePage, std::string* out) {
  std::string from = "CP" + std::to_string(codePage);
  iconv_t cd = iconv_open("UTF-8", from.c_str());
  if (cd == (iconv_t)-1) return false;
  std::vector<char> in(bytes.begin(), bytes.end());
  std::vector<char> buffer(bytes.size() * 4 + 16);
  char* inp = in.data();
  size_t inLeft = in.size();
  char* outp = buffer.data();
  size_t outLeft = buffer.size();
  size_t rc = iconv(cd, &inp, &inLeft, &outp, &outLeft);
  // Success needs every input byte consumed, not just a call that did not fail.
  bool ok = rc != (size_t)-1 && inLeft == 0;
  // The call with null input flushes any pending shift state into the output before the descriptor
  // is closed.
  if (ok) ok = iconv(cd, nullptr, nullptr, &outp, &outLeft) != (size_t)-1;
  iconv_close(cd);
  if (!ok) return false;
  // Only the bytes iconv actually wrote, up to `outp`, become the result.
  out->assign(buffer.data(), (size_t)(outp - buffer.data()));
  return true;
}

// The data of the first extra field `id` in the block, or null.
const uint8_t* FindExtra(const uint8_t* extra, size_t length, uint16_t id, size_t* size) {
  // Walks records of a 16-bit tag and a 16-bit size followed by that many data bytes; the first
  // match wins, and a record whose size runs past the block ends the search with null, so fields
  // after it are never found.
  size_t at = 0;
  while (at + kExtraFieldHeaderSize <= length) {
    uint16_t fieldId = ReadLe16(extra + at);
    size_t fieldSize = ReadLe16(extra + at + kExtraFieldSize);
    if (at + kExtraFieldHeaderSize + fieldSize > length) return nullptr;
    if (fieldId == id) {
      *size = fieldSize;
      return extra + at + kExtraFieldHeaderSize;
    }
    at += kExtraFieldHeaderSize + fieldSize;
  }
  return nullptr;
}

// The block without the fields `dropZip64` and `dropUnicode` name; bytes
// after a field that runs past the block are kept as they are.
std::vector<uint8_t> WithoutFields(const std::vector<uint8_t>& extra, bool dropZip64,
                                   bool dropUnicode) {
  // Whole fields are copied unless dropped; on a truncated field the loop stops and the tail from
  // `at` onward is appended unchanged.
  std::vector<uint8_t> kept;
  size_t at = 0;
  while (at + kExtraFieldHeaderSize <= extra.size()) {
    uint16_t id = ReadLe16(&extra[at]);
    size_t size = ReadLe16(&extra[at + 2]);
    if (at + kExtraFieldHeaderSize + size > extra.size()) break;
    size_t next = at + kExtraFieldHeaderSize + size;
    if (!(dropZip64 && id == kExtraZip64) && !(dropUnicode && id == kExtraUnicodePath))
      kept.insert(kept.end(), extra.begin() + (long)at, extra.begin() + (long)next);
    at = next;
  }
  kept.insert(kept.end(), extra.begin() + (long)at, extra.end());
  return kept;
}

// Two little-endian 32-bit halves, the low one first.
uint64_t ReadLe64(const uint8_t* p) { return ReadLe32(p) | ((uint64_t)ReadLe32(p + 4) << 32); }

// Message label with a 1-based entry number and the name escaped and clipped by EscapedName.
std::string Label(size_t index, const std::string& name) {
  return "entry " + std::to_string(index + 1) + " '" + EscapedName(name) + "'";
}

std::string Hex(uint64_t v) {
  char b[24];
  snprintf(b, sizeof b, "0x%llX", (unsigned long long)v);
  return b;
}

std::string Bytes(uint64_t n) { return std::to_string(n) + " bytes"; }

// Why the archive needs Zip64 after all.
[[noreturn]] void NeedsZip64(const InputFile& in, const std::string& why) {
  // Always throws, so callers need no return after it.
  throw Refusal("'" + in.Path() + "' truly needs Zip64: " + why +
                "; self-extractors hold at most 65,535 entries, 4 GiB per entry and "
                "offsets below 4 GiB");
}

// Zip64 values for the fixed fields holding markers, in their order
// (uncompressed size, compressed size, offset, disk); false when the field
// lacks one.
struct Zip64Values {
  uint64_t Uncompressed, Compressed, Offset;
  uint32_t Disk;
};
// Zip64 extra data holds values only for the fixed fields that carry markers, packed in the fixed
// order, so `at` advances only past wanted values. Example: if only the compressed size is marked,
// its value is the first 8 bytes. A null `data` fails at the first wanted value and names it in
// `missing`.
bool ResolveZip64(const uint8_t* data, size_t size, bool uncompressed, bool compressed, bool offset,
                  bool disk, Zip64Values* v, std::string* missing) {
  size_t at = 0;
  auto take64 = [&](bool wanted, uint64_t* value, const char* what) {
    if (!wanted) return true;
    if (!data || at + 8 > size) {
      *missing = what;
      return false;
    }
    *value = ReadLe64(data + at);
    at += 8;
    return true;
  };
  if (!take64(uncompressed, &v->Uncompressed, "uncompressed size") ||
      !take64(compressed, &v->Compressed, "compressed size") ||
      !take64(offset, &v->Offset, "local header offset"))
    return false;
  // The disk number is the only 4-byte value and comes last.
  if (disk) {
    if (!data || at + 4 > size) {
      *missing = "disk number";
      return false;
    }
    v->Disk = ReadLe32(data + at);
  }
  return true;
}

// The reading side: the end records, the directory and the walk.
class Planner {
 public:
  // Holds a reference to `in`, so the Planner must not outlive the InputFile; PlanZipRewrite uses
  // it as a temporary.
  Planner(const InputFile& in, unsigned codePage) : in_(in), codePage_(codePage) {}

  // The steps run in order, each relying on fields the one before set; a false return leaves the
  // plan as Trouble reset it, or as default when no end record was found, and DecideNames runs
  // only after every record was read.
  ZipRewritePlan Run() {
    if (!ReadEnd()) return plan_;
    if (!ReadDirectory()) return plan_;
    if (!Walk()) return plan_;
    DecideNames();
    return plan_;
  }

 private:
  // A structural problem: the scan explains it when no Zip64 is involved.
  bool Trouble(const std::string& problem) {
    // Once any Zip64 structure was seen the problem throws; otherwise the plan is reset to need no
    // rewrite, with no entries, and the false return stops Run.
    if (plan_.Zip64) throw Refusal("'" + in_.Path() + "' is damaged: " + problem);
    plan_.Needed = false;
    plan_.Entries.clear();
    return false;
  }

  bool ReadEnd() {
    // FindEndRecord with kEndsFile; without an end record the plan stays at its defaults.
    EndSearchResult found = FindEndRecord(in_, EndSearch::kEndsFile);
    if (!found.Found) return false;
    const EndRecord& end = found.Record;
    endOffset_ = end.Offset;
    // The archive comment follows the fixed end record directly, and the rewrite copies it
    // unchanged.
    plan_.ArchiveComment.resize(end.CommentLength);
    if (!in_.ReadAt(end.Offset + kEndRecordSize, plan_.ArchiveComment.data(),
                    plan_.ArchiveComment.size()))
      return false;
    // Start from the plain end record; a Zip64 end record replaces these values below.
    uint64_t count = end.EntriesTotal, size = end.DirectorySize, offset = end.DirectoryOffset;
    // Where the central directory must end: the end record itself, or the Zip64 end record when
    // one is present.
    uint64_t directoryEnd = end.Offset;
    uint8_t locator[kZip64LocatorSize];
    // A locator is recognized only by its signature in the bytes right before the end record.
    bool hasLocator = end.Offset >= kZip64LocatorSize &&
                      in_.ReadAt(end.Offset - kZip64LocatorSize, locator, sizeof locator) &&
                      ReadLe32(locator) == kZip64LocatorSignature;
    // Marker values in the plain end record without a locator are refused as damage below.
    bool markers = end.DirectorySize == kZip64Marker || end.DirectoryOffset == kZip64Marker ||
                   end.DiskNumber == kZip64Marker16 || end.DirectoryDisk == kZip64Marker16;
    if (hasLocator) {
      plan_.Zip64 = true;
      uint64_t locatorAt = end.Offset - kZip64LocatorSize;
      // Only a single volume is accepted: record disk 0 and at most one disk in all.
      if (ReadLe32(locator + kZip64LocatorRecordDisk) != 0 ||
          ReadLe32(locator + kZip64LocatorDiskCount) > 1)
        throw Refusal("'" + in_.Path() +
                      "' is one volume of a multi-volume archive; "
                      "only single-file archives are supported as input");
      // The Zip64 end record: where the locator says, or right before it
      // (when a prefix moved everything).
      uint8_t record[kZip64EndRecordSize];
      // The locator's offset is tried first, then the position right before the locator, which
      // still finds the record when bytes were prefixed to the file and its stored offset no
      // longer matches.
      uint64_t candidates[2] = {
          ReadLe64(locator + kZip64LocatorRecordOffset),
          locatorAt >= kZip64EndRecordSize ? locatorAt - kZip64EndRecordSize : 0};
      uint64_t at = 0;
      bool found64 = false;
      for (uint64_t c : candidates) {
        // A candidate counts only if it lies before the locator, has the signature, declares a
        // length at least the fixed record size, and ends exactly where the locator begins.
        if (c < locatorAt && in_.ReadAt(c, record, sizeof record) &&
            ReadLe32(record) == kZip64EndRecordSignature &&
            kZip64EndRecordLeading + ReadLe64(record + kZip64EndRecordLength) >=
                kZip64EndRecordSize &&
            c + kZip64EndRecordLeading + ReadLe64(record + kZip64EndRecordLength) == locatorAt) {
          at = c;
          found64 = true;
          break;
        }
      }
      if (!found64)
        throw Refusal("'" + in_.Path() +
                      "' is damaged: its Zip64 end record is not where its locator says");
      // Disk numbers must be 0 and the entries on this disk must equal the total, or the input is
      // one volume of several.
      if (ReadLe32(record + kZip64EndDiskNumber) != 0 ||
          ReadLe32(record + kZip64EndDirectoryDisk) != 0 ||
          ReadLe64(record + kZip64EndEntriesOnDisk) != ReadLe64(record + kZip64EndEntriesTotal))
        throw Refusal("'" + in_.Path() +
                      "' is one volume of a multi-volume archive; "
                      "only single-file archives are supported as input");
      count = ReadLe64(record + kZip64EndEntriesTotal);
      size = ReadLe64(record + kZip64EndDirectorySize);
      offset = ReadLe64(record + kZip64EndDirectoryOffset);
      directoryEnd = at;
      // The rewrite writes only a plain end record, whose entry counts are 16-bit.
      if (count > 0xFFFF)
        NeedsZip64(in_, "it holds " + std::to_string(count) + " entries, more than 65,535");
      // The plain end record holds 32-bit directory offset and size; the marker value itself is
      // also out of range.
      if (offset >= kZip64Marker || size >= kZip64Marker)
        NeedsZip64(in_, "its central directory lies at or beyond 4 GiB (offset " + Hex(offset) +
                            ", " + Bytes(size) + ")");
    } else if (markers) {
      plan_.Zip64 = true;
      throw Refusal("'" + in_.Path() +
                    "' is damaged: its end record holds Zip64 markers, but no Zip64 end "
                    "record locator precedes it");
    }
    // A directory larger than everything before its end would start before the file.
    if (size > directoryEnd) return Trouble("its central directory would start before the file");
    centralStart_ = directoryEnd - size;
    centralEnd_ = directoryEnd;
    // The directory is located by its end, not by its stored offset; the difference is the shift
    // for every local offset. Example: with 0x1000 bytes prefixed, a stated offset of 0x5000 and
    // an actual start at 0x6000 give a shift of 0x1000.
    if (centralStart_ < offset) return Trouble("its central directory is not where it says");
    shift_ = centralStart_ - offset;
    count_ = (uint32_t)count;
    return true;
  }

  bool ReadDirectory() {
    uint64_t at = centralStart_;
    // The reservation is capped by how many fixed headers fit in the directory, so an inflated
    // count cannot reserve beyond the directory's size.
    plan_.Entries.reserve(
        (size_t)std::min<uint64_t>(count_, (centralEnd_ - at) / kCentralHeaderSize));
    for (uint32_t i = 0; i < count_; ++i) {
      RewriteEntry e;
      e.CentralFixed.resize(kCentralHeaderSize);
      uint8_t* h = e.CentralFixed.data();
      // Headers must follow each other without gaps inside [centralStart_, centralEnd_).
      if (at + kCentralHeaderSize > centralEnd_ || !in_.ReadAt(at, h, kCentralHeaderSize) ||
          ReadLe32(h) != kCentralHeaderSignature)
        return Trouble("central header " + std::to_string(i + 1) + " is not at " + Hex(at));
      size_t nameLength = ReadLe16(h + kCentralNameLength);
      size_t extraLength = ReadLe16(h + kCentralExtraLength);
      size_t commentLength = ReadLe16(h + kCentralCommentLength);
      // Each header's variable parts decide where the next header starts.
      uint64_t next = at + kCentralHeaderSize + nameLength + extraLength + commentLength;
      if (next > centralEnd_)
        return Trouble("central header " + std::to_string(i + 1) + " runs past the directory");
      e.CentralName.resize(nameLength);
      e.CentralExtra.resize(extraLength);
      e.Comment.resize(commentLength);
      uint64_t p = at + kCentralHeaderSize;
      if (!in_.ReadAt(p, &e.CentralName[0], nameLength) ||
          !in_.ReadAt(p + nameLength, e.CentralExtra.data(), extraLength) ||
          !in_.ReadAt(p + nameLength + extraLength, &e.Comment[0], commentLength))
        return Trouble("central header " + std::to_string(i + 1) + " is cut short");
      // Zip64 values for the fields that hold markers.
      uint32_t usize = ReadLe32(h + kCentralUncompressedSize);
      uint32_t csize = ReadLe32(h + kCentralCompressedSize);
      uint32_t offset = ReadLe32(h + kCentralLocalOffset);
      uint16_t disk = ReadLe16(h + kCentralDiskStart);
      size_t zip64Size = 0;
      const uint8_t* zip64 =
          FindExtra(e.CentralExtra.data(), e.CentralExtra.size(), kExtraZip64, &zip64Size);
      // The values start as the 32-bit fields; ResolveZip64 replaces only those holding markers.
      Zip64Values v = {usize, csize, offset, disk};
      bool anyMarker = usize == kZip64Marker || csize == kZip64Marker || offset == kZip64Marker ||
                       disk == kZip64Marker16;
      // A header counts as Zip64 when it has the extra field even without markers; the writer then
      // drops that field and may lower the version needed.
      e.CentralZip64 = zip64 != nullptr || anyMarker;
      if (e.CentralZip64) plan_.Zip64 = true;
      std::string missing;
      if (anyMarker && !ResolveZip64(zip64, zip64Size, usize == kZip64Marker, csize == kZip64Marker,
                                     offset == kZip64Marker, disk == kZip64Marker16, &v, &missing))
        throw Refusal("'" + in_.Path() + "' is damaged: " + Label(i, e.CentralName) +
                      " has a Zip64 marker for its " + missing +
                      " in the central directory, but no Zip64 value for it");
      // These checks run on the resolved values, so a large value in the extra field is caught
      // even when the fixed field holds no marker.
      if (v.Uncompressed >= kZip64Marker || v.Compressed >= kZip64Marker)
        NeedsZip64(in_, Label(i, e.CentralName) + " is 4 GiB or larger (" +
                            Bytes(std::max(v.Uncompressed, v.Compressed)) + ")");
      if (v.Offset >= kZip64Marker)
        NeedsZip64(in_, Label(i, e.CentralName) + " starts at an offset of 4 GiB or more (" +
                            Hex(v.Offset) + ")");
      if (v.Disk != 0)
        throw Refusal("entry '" + EscapedName(e.CentralName) +
                      "' starts on another disk; multi-volume archives are not supported as "
                      "input");
      e.UncompressedSize = v.Uncompressed;
      e.CompressedSize = v.Compressed;
      // The stored offset adjusted by shift_, so it points at the local header in this file.
      e.LocalOffset = v.Offset + shift_;
      plan_.Entries.push_back(std::move(e));
      at = next;
    }
    // The last header must end exactly at the directory's end.
    if (at != centralEnd_) return Trouble("its central directory does not end at its end record");
    return true;
  }

  // Whether the bytes at `at` begin the next record (or the directory).
  bool RecordFollowsAt(size_t i, uint64_t at) const {
    // The last entry is followed by the central directory rather than by another local header.
    if (i + 1 < plan_.Entries.size()) return at == plan_.Entries[i + 1].LocalOffset;
    return at == centralStart_;
  }

  // Local records must lie back to back in directory order; next_ carries the end of the previous
  // record, including its data descriptor.
  bool Walk() {
    std::vector<RewriteEntry>& entries = plan_.Entries;
    for (size_t i = 0; i < entries.size(); ++i) {
      RewriteEntry& e = entries[i];
      // The first entry is not compared, so bytes before it such as a prefix are allowed.
      if (i > 0 && e.LocalOffset != next_)
        return Trouble(Label(i, e.CentralName) + ": the directory places it at " +
                       Hex(e.LocalOffset) + ", but the record before it ends at " + Hex(next_));
      e.LocalFixed.resize(kLocalHeaderSize);
      uint8_t* h = e.LocalFixed.data();
      if (!in_.ReadAt(e.LocalOffset, h, kLocalHeaderSize) || ReadLe32(h) != kLocalHeaderSignature)
        return Trouble(Label(i, e.CentralName) + ": no local header at " + Hex(e.LocalOffset));
      size_t nameLength = ReadLe16(h + kLocalNameLength);
      size_t extraLength = ReadLe16(h + kLocalExtraLength);
      e.LocalName.resize(nameLength);
      e.LocalExtra.resize(extraLength);
      uint64_t p = e.LocalOffset + kLocalHeaderSize;
      if (!in_.ReadAt(p, &e.LocalName[0], nameLength) ||
          !in_.ReadAt(p + nameLength, e.LocalExtra.data(), extraLength))
        return Trouble(Label(i, e.CentralName) + ": its local header is cut short");
      // Entry data starts after the local name and extra field, whose lengths may differ from the
      // central header's.
      e.DataStart = p + nameLength + extraLength;
      uint16_t flags = ReadLe16(h + kLocalFlags);
      uint32_t crc = ReadLe32(h + kLocalCrc);
      uint32_t csize = ReadLe32(h + kLocalCompressedSize);
      uint32_t usize = ReadLe32(h + kLocalUncompressedSize);
      size_t zip64Size = 0;
      const uint8_t* zip64 =
          FindExtra(e.LocalExtra.data(), e.LocalExtra.size(), kExtraZip64, &zip64Size);
      // A local header has only size fields, so only these can hold markers here.
      bool anyMarker = usize == kZip64Marker || csize == kZip64Marker;
      e.LocalZip64 = zip64 != nullptr || anyMarker;
      if (e.LocalZip64) plan_.Zip64 = true;
      Zip64Values v = {usize, csize, 0, 0};
      std::string missing;
      if (anyMarker && !ResolveZip64(zip64, zip64Size, usize == kZip64Marker, csize == kZip64Marker,
                                     false, false, &v, &missing))
        throw Refusal("'" + in_.Path() + "' is damaged: " + Label(i, e.CentralName) +
                      " has a Zip64 marker for its " + missing +
                      " in its local header, but no Zip64 value for it");
      if (v.Uncompressed >= kZip64Marker || v.Compressed >= kZip64Marker)
        NeedsZip64(in_, Label(i, e.CentralName) + " is 4 GiB or larger (" +
                            Bytes(std::max(v.Uncompressed, v.Compressed)) + ")");
      e.LocalCompressed = v.Compressed;
      e.LocalUncompressed = v.Uncompressed;
      bool descriptor = (flags & kFlagDescriptor) != 0;
      // With a data descriptor, a zero CRC or zero compressed size in the local header means the
      // sizes were unknown when it was written, so the data length comes from the central
      // directory.
      bool streamed = descriptor && (crc == 0 || e.LocalCompressed == 0);
      e.DataLength = streamed ? e.CompressedSize : e.LocalCompressed;
      uint64_t dataEnd = e.DataStart + e.DataLength;
      next_ = dataEnd;
      if (descriptor) {
        uint8_t d[kZip64DescriptorSize];
        // Only the signature is read at first; without it the descriptor's start cannot be
        // recognized.
        if (!in_.ReadAt(dataEnd, d, 4) || ReadLe32(d) != kSpanMarkerSignature)
          return Trouble(Label(i, e.CentralName) + ": a data descriptor without its signature at " +
                         Hex(dataEnd) + ", which the self-extractor cannot skip");
        // 64-bit sizes after a Zip64 local header; the next record tells.
        uint32_t first = e.LocalZip64 ? kZip64DescriptorSize : kDescriptorSize;
        uint32_t second = e.LocalZip64 ? kDescriptorSize : kZip64DescriptorSize;
        e.DescriptorLength = RecordFollowsAt(i, dataEnd + first)    ? first
                             : RecordFollowsAt(i, dataEnd + second) ? second
                                                                    : first;
        if (!in_.ReadAt(dataEnd, d, e.DescriptorLength))
          return Trouble(Label(i, e.CentralName) + ": its data descriptor runs past the file");
        e.DescriptorCrc = ReadLe32(d + kDescriptorCrc);
        // A 64-bit descriptor marks the archive as Zip64, and its sizes must still fit 32 bits for
        // the plain descriptor the writer emits.
        if (e.DescriptorLength == kZip64DescriptorSize) {
          plan_.Zip64 = true;
          e.DescriptorCompressed = ReadLe64(d + kZip64DescriptorCompressedSize);
          e.DescriptorUncompressed = ReadLe64(d + kZip64DescriptorUncompressedSize);
          if (e.DescriptorCompressed >= kZip64Marker || e.DescriptorUncompressed >= kZip64Marker)
            NeedsZip64(in_, Label(i, e.CentralName) + " is 4 GiB or larger (" +
                                Bytes(std::max(e.DescriptorCompressed, e.DescriptorUncompressed)) +
                                " in its data descriptor)");
        } else {
          e.DescriptorCompressed = ReadLe32(d + kDescriptorCompressedSize);
          e.DescriptorUncompressed = ReadLe32(d + kDescriptorUncompressedSize);
        }
        next_ = dataEnd + e.DescriptorLength;
      }
    }
    // After the last record the walk must reach the central directory exactly.
    if (!entries.empty() && next_ != centralStart_)
      return Trouble("the last record ends at " + Hex(next_) + ", but the central directory " +
                     "starts at " + Hex(centralStart_));
    return true;
  }

  void DecideNames() {
    for (size_t i = 0; i < plan_.Entries.size(); ++i) {
      RewriteEntry& e = plan_.Entries[i];
      // The high byte of version made by is the host that DecodeEntryName uses to choose a code
      // page.
      uint8_t host = e.CentralFixed[kCentralVersionMadeBy + 1];
      uint16_t centralFlags = ReadLe16(&e.CentralFixed[kCentralFlags]);
      uint16_t localFlags = ReadLe16(&e.LocalFixed[kLocalFlags]);
      // Central and local names are decoded separately, each with its own flags and extra field,
      // since the two copies may differ.
      e.NewCentralName = DecodeEntryName(e.CentralName, centralFlags, host, e.CentralExtra.data(),
                                         e.CentralExtra.size(), codePage_);
      if (!e.NewCentralName.Ok)
        throw Refusal("'" + in_.Path() + "': " + Label(i, e.CentralName) + ": " +
                      e.NewCentralName.Problem);
      e.NewLocalName = DecodeEntryName(e.LocalName, localFlags, host, e.LocalExtra.data(),
                                       e.LocalExtra.size(), codePage_);
      if (!e.NewLocalName.Ok)
        throw Refusal("'" + in_.Path() + "': " + Label(i, e.LocalName) +
                      " (its local header): " + e.NewLocalName.Problem);
      // A name changes when its UTF-8 differs from the stored bytes, or when it is non-ASCII and
      // lacks the UTF-8 flag that AdjustFixed will set.
      auto changes = [](const DecodedName& n, const std::string& stored, uint16_t flags) {
        return n.Utf8 != stored || (!(flags & kFlagUtf8) && !IsAscii(n.Utf8));
      };
      if (changes(e.NewCentralName, e.CentralName, centralFlags) ||
          changes(e.NewLocalName, e.LocalName, localFlags))
        plan_.Needed = true;
      // A comment goes with the name's flag: converted as the name would be
      // when the flag is newly set.
      e.NewComment = e.Comment;
      // Only when the flag is newly set for a non-ASCII name is a non-ASCII comment converted, so
      // it reads under the same flag as the name.
      if (!(centralFlags & kFlagUtf8) && !IsAscii(e.NewCentralName.Utf8) && !IsAscii(e.Comment)) {
        DecodedName c = DecodeEntryName(e.Comment, centralFlags, host, nullptr, 0, codePage_);
        // A comment that fails to convert or exceeds the 16-bit length field is written empty;
        // only the first case adds a warning.
        e.NewComment = c.Ok && c.Utf8.size() <= 0xFFFF ? c.Utf8 : std::string();
        if (!c.Ok)
          plan_.Warnings.push_back(Label(i, e.NewCentralName.Utf8) +
                                   ": its comment is not valid UTF-8 and was left out");
      }
    }
    // Zip64 anywhere forces a rewrite, since the writer always produces plain records.
    if (plan_.Zip64) plan_.Needed = true;
  }

  const InputFile& in_;
  unsigned codePage_;
  ZipRewritePlan plan_;
  // Offsets within the input: endOffset_ is the end record, centralStart_ and centralEnd_ bound
  // the directory, shift_ corrects stored offsets, and next_ is where the walk expects the next
  // record.
  uint64_t endOffset_ = 0, centralStart_ = 0, centralEnd_ = 0, shift_ = 0, next_ = 0;
  uint32_t count_ = 0;
};

// The fixed header with its name set: flag bit 11 for a non-ASCII UTF-8
// name, the version needed back to 2.0 when Zip64 was all that raised it.
void AdjustFixed(uint8_t* fixed, uint32_t flagsAt, uint32_t versionAt, const std::string& name,
                 bool zip64Dropped) {
  // The UTF-8 flag is only ever set here, never cleared; an ASCII name keeps whatever flag it had.
  uint16_t flags = ReadLe16(fixed + flagsAt);
  if (!IsAscii(name)) flags |= kFlagUtf8;
  WriteLe16(fixed + flagsAt, flags);
  // Only the exact value 45 is lowered, so a higher version needed for another reason stays.
  if (zip64Dropped && ReadLe16(fixed + versionAt) == kVersionZip64)
    WriteLe16(fixed + versionAt, kVersionPlain);
}

// Truncates to 32 bits; every value passed here was either read from a 32-bit field or checked by
// the planner to be below kZip64Marker.
uint32_t Narrow(uint64_t v) { return (uint32_t)v; }

}  // namespace

// ---- names ----------------------------------------------------------------------

void CheckCodePage(unsigned codePage) {
  // The default code page needs no iconv because Cp437ToUtf8 is built in; otherwise the descriptor
  // is opened only to test that the conversion exists.
  if (codePage == kDefaultOemCodePage) return;
  std::string name = "CP" + std::to_string(codePage);
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == (iconv_t)-1)
    throw Refusal("--oem-codepage " + std::to_string(codePage) +
                  ": this system cannot convert from code page " + std::to_string(codePage) +
                  " (iconv has no " + name + ")");
  iconv_close(cd);
}

bool IsAscii(const std::string& bytes) {
  for (char c : bytes)
    if ((uint8_t)c >= 0x80) return false;
  return true;
}

// Each byte becomes one code point of at most three UTF-8 bytes, which is what the reservation
// allows for.
std::string Cp437ToUtf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  for (char ch : bytes) {
    uint8_t c = (uint8_t)ch;
    // ASCII bytes map to themselves; others index the table from 0x80.
    AppendUtf8(c < 0x80 ? c : kCp437High[c - 0x80], &out);
  }
  return out;
}

bool IsDosHost(uint8_t host) {
  // Only names from these host values are converted from a code page; all others are taken as
  // UTF-8.
  return host == 0 || host == 6 || host == 10 || host == 11 || host == 14;
}

DecodedName DecodeEntryName(const std::string& stored, uint16_t flags, uint8_t host,
                            const uint8_t* extra, size_t extraLength, unsigned codePage) {
  // Order of trust: a matching Unicode path field, then the UTF-8 flag, then plain ASCII, then the
  // code page for these hosts, then the bytes as UTF-8; otherwise a problem is returned.
  DecodedName d;
  size_t size = 0;
  const uint8_t* unicode =
      extra ? FindExtra(extra, extraLength, kExtraUnicodePath, &size) : nullptr;
  // The field's data is a version byte of 1, a CRC-32 of the stored name, then the name; the CRC
  // must match the stored bytes, so a field left over from another name is ignored, and size above
  // 5 requires at least one name byte.
  if (unicode && size > 5 && unicode[0] == 1 &&
      ReadLe32(unicode + 1) ==
          (uint32_t)crc32(0, (const Bytef*)stored.data(), (uInt)stored.size())) {
    std::string name((const char*)unicode + 5, size - 5);
    if (IsUtf8(name)) {
      d.Ok = true;
      d.Utf8 = name;
      d.FromUnicodeField = true;
      return d;
    }
  }
  // A flagged name that is not valid UTF-8 is an error, with no fallback to the code page.
  if (flags & kFlagUtf8) {
    d.Ok = IsUtf8(stored);
    if (d.Ok)
      d.Utf8 = stored;
    else
      d.Problem = "its name is flagged as UTF-8 but is not valid UTF-8";
    return d;
  }
  if (IsAscii(stored)) {
    d.Ok = true;
    d.Utf8 = stored;
    return d;
  }
  if (IsDosHost(host)) {
    std::string converted;
    // The default code page uses the built-in table; any other goes through iconv, and the result
    // must still be valid UTF-8.
    bool ok = codePage == kDefaultOemCodePage ? (converted = Cp437ToUtf8(stored), true)
                                              : ConvertWithIconv(stored, codePage, &converted);
    if (ok && IsUtf8(converted)) {
      d.Ok = true;
      d.Utf8 = converted;
    } else {
      d.Problem = "its name is not valid in code page " + std::to_string(codePage) +
                  " (the code page of names written on DOS and Windows; --oem-codepage "
                  "names another)";
    }
    return d;
  }
  if (IsUtf8(stored)) {
    d.Ok = true;
    d.Utf8 = stored;
    return d;
  }
  d.Problem = "its name is not valid UTF-8 and was written on host " + std::to_string(host) +
              ", whose names are taken as UTF-8 (only names from DOS and Windows hosts are "
              "converted from a code page)";
  return d;
}

// Clips to 240 bytes and writes each byte that begins no valid sequence, and each control byte, as
// \xNN; a sequence cut by the clip appears escaped. Example: the bytes a, 0x01, b give a\x01b.
std::string EscapedName(const std::string& bytes) {
  std::string out;
  const uint8_t* p = (const uint8_t*)bytes.data();
  size_t n = std::min<size_t>(bytes.size(), 240);
  for (size_t i = 0; i < n;) {
    size_t length = Utf8SequenceAt(p + i, n - i);
    if (length == 0 || p[i] < 0x20 || p[i] == 0x7F) {
      char b[8];
      snprintf(b, sizeof b, "\\x%02X", p[i]);
      out += b;
      ++i;
    } else {
      out.append((const char*)p + i, length);
      i += length;
    }
  }
  // The ellipsis marks that the input was longer than the clip.
  if (bytes.size() > n) out += "...";
  return out;
}

std::string DisplayName(const std::string& stored, uint16_t flags, uint8_t host) {
  // Uses the default code page and no extra field, so a Unicode path field is not consulted; an
  // undecodable name is shown as its raw bytes, escaped.
  DecodedName d = DecodeEntryName(stored, flags, host, nullptr, 0, kDefaultOemCodePage);
  return EscapedName(d.Ok ? d.Utf8 : stored);
}

// ---- the rewrite ------------------------------------------------------------------

ZipRewritePlan PlanZipRewrite(const InputFile& in, unsigned codePage) {
  return Planner(in, codePage).Run();
}

void WriteZipRewrite(const InputFile& in, const ZipRewritePlan& plan, OutputFile* out) {
  // Offsets are counted from `base`, the output's position on entry, so they are relative to the
  // archive's first byte however much the output already holds.
  const uint64_t base = out->Position();
  const std::string changed = "'" + in.Path() + "' changed while it was being read";
  const std::string tooLarge = "'" + in.Path() +
                               "' would be larger than 4 GiB once rewritten, which self-extractors "
                               "cannot address";
  std::vector<uint32_t> offsets;
  std::vector<uint8_t> buffer(kCopyChunk);
  for (const RewriteEntry& e : plan.Entries) {
    uint64_t at = out->Position() - base;
    // Every local header offset must fit the 32-bit central header field.
    if (at >= kZip64Marker) throw Refusal(tooLarge);
    offsets.push_back((uint32_t)at);
    const DecodedName& name = e.NewLocalName;
    // A renamed entry loses its Unicode path field, whose CRC covers the old stored bytes; the
    // name now travels as flagged UTF-8.
    bool renamed = name.Utf8 != e.LocalName || name.FromUnicodeField;
    std::vector<uint8_t> fixed = e.LocalFixed;
    // The Zip64 field is dropped whenever the header had one, since the sizes are written into the
    // fixed fields below.
    std::vector<uint8_t> extra = WithoutFields(e.LocalExtra, e.LocalZip64, renamed);
    AdjustFixed(fixed.data(), kLocalFlags, kLocalVersionNeeded, name.Utf8, e.LocalZip64);
    // Resolved sizes replace any marker values in the fixed header.
    WriteLe32(&fixed[kLocalCompressedSize], Narrow(e.LocalCompressed));
    WriteLe32(&fixed[kLocalUncompressedSize], Narrow(e.LocalUncompressed));
    // Converted names can grow, up to three UTF-8 bytes per code page byte, past the 16-bit length
    // field.
    if (name.Utf8.size() > 0xFFFF || extra.size() > 0xFFFF)
      throw Refusal("entry '" + EscapedName(name.Utf8) + "': its converted name is too long");
    WriteLe16(&fixed[kLocalNameLength], (uint16_t)name.Utf8.size());
    WriteLe16(&fixed[kLocalExtraLength], (uint16_t)extra.size());
    out->Write(fixed.data(), fixed.size());
    out->Write(name.Utf8.data(), name.Utf8.size());
    out->Write(extra.data(), extra.size());
    // Entry data is copied unchanged in chunks; a failed read means the input no longer matches
    // the plan.
    for (uint64_t done = 0; done < e.DataLength;) {
      size_t n = (size_t)std::min<uint64_t>(e.DataLength - done, buffer.size());
      if (!in.ReadAt(e.DataStart + done, buffer.data(), n)) throw Refusal(changed);
      out->Write(buffer.data(), n);
      done += n;
    }
    // Any descriptor is written in the 32-bit form with its signature, matching a local header
    // that no longer has a Zip64 field.
    if (e.DescriptorLength) {
      uint8_t d[kDescriptorSize];
      WriteLe32(d, kSpanMarkerSignature);
      WriteLe32(d + kDescriptorCrc, e.DescriptorCrc);
      WriteLe32(d + kDescriptorCompressedSize, Narrow(e.DescriptorCompressed));
      WriteLe32(d + kDescriptorUncompressedSize, Narrow(e.DescriptorUncompressed));
      out->Write(d, sizeof d);
    }
  }

  // The directory offset must fit the 32-bit end-record field.
  const uint64_t centralStart = out->Position() - base;
  if (centralStart >= kZip64Marker) throw Refusal(tooLarge);
  for (size_t i = 0; i < plan.Entries.size(); ++i) {
    const RewriteEntry& e = plan.Entries[i];
    const DecodedName& name = e.NewCentralName;
    bool renamed = name.Utf8 != e.CentralName || name.FromUnicodeField;
    std::vector<uint8_t> fixed = e.CentralFixed;
    std::vector<uint8_t> extra = WithoutFields(e.CentralExtra, e.CentralZip64, renamed);
    AdjustFixed(fixed.data(), kCentralFlags, kCentralVersionNeeded, name.Utf8, e.CentralZip64);
    const std::string& comment = e.NewComment;
    WriteLe32(&fixed[kCentralCompressedSize], Narrow(e.CompressedSize));
    WriteLe32(&fixed[kCentralUncompressedSize], Narrow(e.UncompressedSize));
    // Disk start 0 and the new offsets, since the output is a single file and records may have
    // moved.
    WriteLe16(&fixed[kCentralDiskStart], 0);
    WriteLe32(&fixed[kCentralLocalOffset], offsets[i]);
    if (name.Utf8.size() > 0xFFFF || extra.size() > 0xFFFF)
      throw Refusal("entry '" + EscapedName(name.Utf8) + "': its converted name is too long");
    WriteLe16(&fixed[kCentralNameLength], (uint16_t)name.Utf8.size());
    WriteLe16(&fixed[kCentralExtraLength], (uint16_t)extra.size());
    WriteLe16(&fixed[kCentralCommentLength], (uint16_t)comment.size());
    out->Write(fixed.data(), fixed.size());
    out->Write(name.Utf8.data(), name.Utf8.size());
    out->Write(extra.data(), extra.size());
    out->Write(comment.data(), comment.size());
  }
  // The end of the directory must also stay below 4 GiB.
  const uint64_t centralSize = out->Position() - base - centralStart;
  if (centralStart + centralSize >= kZip64Marker) throw Refusal(tooLarge);
  // Zero-filled, so both disk numbers stay 0.
  uint8_t end[kEndRecordSize] = {};
  WriteLe32(end, kEndRecordSignature);
  WriteLe16(end + kEndEntriesOnDisk, (uint16_t)plan.Entries.size());
  WriteLe16(end + kEndEntriesTotal, (uint16_t)plan.Entries.size());
  WriteLe32(end + kEndDirectorySize, (uint32_t)centralSize);
  WriteLe32(end + kEndDirectoryOffset, (uint32_t)centralStart);
  WriteLe16(end + kEndCommentLength, (uint16_t)plan.ArchiveComment.size());
  out->Write(end, sizeof end);
  // The archive comment is copied unchanged after the end record.
  out->Write(plan.ArchiveComment.data(), plan.ArchiveComment.size());
}
