// ZIP input: end record, central directory, the stub's walk over the local
// records held against the directory, and the streaming copy that tests each
// entry's data and rewrites the offsets.
#include "builder/zip/zip_scan.h"

#include <string.h>

#include <algorithm>

#include "builder/zip/build_progress.h"
#include "platform/text.h"

using namespace zipfmt;

namespace {

// Copy buffer size; CopyArchive grows the buffer when a local header with its name and extra field
// is longer than this.
const size_t kCopyChunk = 1 << 16;

// The AES method is tested before the general method test so that it gets its own message. The
// strong-encryption flag is also tested first, so the generic "compression method" refusal covers
// only the remaining unsupported methods.
void CheckMethod(uint16_t method, uint16_t flags, const std::string& name) {
  if (method == kMethodAes)
    throw Refusal("entry " + name +
                  " is AES-encrypted (method 99); only the traditional ZIP "
                  "password scheme is supported");
  if (flags & kFlagStrongEncryption)
    throw Refusal("entry " + name +
                  " uses strong encryption; only the traditional ZIP "
                  "password scheme is supported");
  if (method != kMethodStored && method != kMethodDeflated)
    throw Refusal("entry " + name + " uses compression method " + std::to_string(method) +
                  "; only stored (0) and deflated (8) entries can be extracted");
}

// When an entry has both extra fields, the Zip64 refusal is the one reported.
void CheckExtra(bool zip64, bool aes, const std::string& name) {
  if (zip64)
    throw Refusal("entry " + name + " uses Zip64 extensions, which self-extractors do not support");
  if (aes)
    throw Refusal("entry " + name +
                  " is AES-encrypted; only the traditional ZIP password "
                  "scheme is supported");
}

// The first four bytes only choose the wording of the final refusal: a file that starts like a ZIP
// but has no end record is called truncated, any other is "not a ZIP archive". The search results
// are checked first: a comment that runs past the end, then data after the last signature, then no
// signature at all.
EndRecord FindInputEndRecord(const InputFile& in) {
  uint8_t head[kSignatureSize] = {};
  in.ReadAt(0, head, sizeof head);
  uint32_t first = ReadLe32(head);
  bool looksLikeZip = first == kLocalHeaderSignature || first == kSpanMarkerSignature ||
                      first == kSpannedSingleSignature || first == kEndRecordSignature;
  EndSearchResult found = FindEndRecord(in, EndSearch::kEndsFile);
  if (found.Found) return found.Record;
  const std::string last = "the last end-of-central-directory signature (at offset " +
                           std::to_string(found.LastSignature) + ")";
  if (found.CommentTooLong)
    throw Refusal("'" + in.Path() +
                  "' is a truncated ZIP archive, or its comment holds an end-record signature: " +
                  last + " starts a record whose comment runs past the end of the file");
  if (found.TrailingData)
    throw Refusal("'" + in.Path() + "' has data after the end of its ZIP archive: " + last +
                  " does not end the file, and self-extractors take the last signature as the "
                  "end record (a second directory, or data after the archive)");
  if (looksLikeZip)
    throw Refusal("'" + in.Path() +
                  "' is a truncated ZIP archive: it has no end-of-central-directory record");
  throw Refusal("'" + in.Path() +
                "' is not a ZIP archive (no end-of-central-directory record found)");
}

// What a self-extractor cannot carry, entry by entry, as the directory says.
void CheckDirectoryEntries(const InputFile& in, const CentralDirectory& directory,
                           uint64_t centralStart) {
  for (size_t i = 0; i < directory.Entries.size(); ++i) {
    const CentralEntry& e = directory.Entries[i];
    std::string name = QuotedName(e.Name);
    // Any 32-bit field at the Zip64 marker, or the disk number at its 16-bit marker, means the
    // real value lives in a Zip64 field. Such an entry is refused even when the extra field itself
    // is absent.
    if (e.CompressedSize == kZip64Marker || e.UncompressedSize == kZip64Marker ||
        e.LocalOffset == kZip64Marker || e.DiskStart == kZip64Marker16)
      throw Refusal("entry " + name +
                    " uses Zip64 extensions, which self-extractors do not support");
    CheckExtra(e.Zip64Extra, e.AesExtra, name);
    if (e.NameLength > kMaxEntryName)
      throw Refusal("entry " + name + " has a name of " + std::to_string(e.NameLength) +
                    " bytes; self-extractors accept names of at most 200 bytes");
    CheckMethod(e.Method, e.Flags, name);
    if (e.DiskStart != 0)
      throw Refusal("entry " + name +
                    " starts on another disk; multi-volume archives are not supported as input");
    // The recorded offset is shifted to a true file offset as a signed value, so a shift that
    // would go below zero is caught. For example, with a shift of 1024, a recorded 0 becomes 1024.
    // The local header's fixed part must end at or before the directory.
    int64_t offset = (int64_t)e.LocalOffset + directory.OffsetShift;
    if (offset < 0 || (uint64_t)offset + kLocalHeaderSize > centralStart)
      throw Refusal("'" + in.Path() + "' is damaged: entry " + name +
                    " points outside the archive");
  }
}

}  // namespace

ZipScan ScanZip(const InputFile& in) {
  ZipScan scan;
  EndRecord end = FindInputEndRecord(in);
  scan.EndRecord = end.Offset;
  // End includes the archive comment. Zero padding that FindEndRecord accepted after it is not
  // part of the archive and is not copied.
  scan.End = end.End();  // zero padding after it stays behind
  uint8_t locator[kSignatureSize];
  // Any of these is a Zip64 archive: a locator signature just before the end record (read only
  // when there is room for a locator, and a failed read counts as no locator), or end-record
  // fields at their markers.
  if ((end.Offset >= kZip64LocatorSize &&
       in.ReadAt(end.Offset - kZip64LocatorSize, locator, sizeof locator) &&
       ReadLe32(locator) == kZip64LocatorSignature) ||
      end.DirectorySize == kZip64Marker || end.DirectoryOffset == kZip64Marker ||
      end.DiskNumber == kZip64Marker16)
    throw Refusal("'" + in.Path() + "' is a Zip64 archive, which self-extractors do not support");
  if (end.DiskNumber != 0 || end.DirectoryDisk != 0 || end.EntriesOnDisk != end.EntriesTotal)
    throw Refusal("'" + in.Path() +
                  "' is one volume of a multi-volume archive; "
                  "only single-file archives are supported as input");
  // This check comes first so that the subtraction below cannot wrap around.
  if (end.DirectorySize > end.Offset)
    throw Refusal("'" + in.Path() +
                  "' is truncated or damaged: its central directory "
                  "would start before the file");
  // The directory is located by counting back from the end record rather than by the recorded
  // offset. This way an archive with data prepended to it is still found.
  scan.CentralStart = end.Offset - end.DirectorySize;
  scan.CentralSize = end.DirectorySize;
  // A directory lying before its recorded offset would give a negative shift. Refusing it here
  // keeps OffsetShift at zero or above.
  if (scan.CentralStart < end.DirectoryOffset)
    throw Refusal("'" + in.Path() +
                  "' is truncated or damaged: its central directory "
                  "is not where the end record says");
  scan.EntryCount = end.EntriesTotal;

  CentralDirectory directory;
  std::string why;
  // The read is bounded by the end record, so no header may run into it.
  if (!ReadCentralDirectory(in, scan.CentralStart, scan.EndRecord, end.EntriesTotal, &directory,
                            &why))
    throw Refusal("'" + in.Path() + "' is damaged: its central directory is unreadable (" + why +
                  ")");
  // Offsets may count from an earlier start (a prefix was added later): the
  // distance between where the directory is and where the end record says it
  // is applies to every entry.
  directory.OffsetShift = (int64_t)(scan.CentralStart - end.DirectoryOffset);
  // CopyArchive needs the shift again to turn each header's recorded offset back into a true
  // offset.
  scan.OffsetShift = directory.OffsetShift;
  CheckDirectoryEntries(in, directory, scan.CentralStart);

  // The walk the stub will make, from the first entry the directory lists.
  scan.Start = directory.Entries.empty() ? scan.CentralStart : directory.LocalOffset(0);
  WalkResult walk = WalkLocalRecords(in, scan.Start, scan.CentralStart, &directory);
  if (!walk.Ok()) throw Refusal("'" + in.Path() + "': " + walk.Problem);
  // Markers counts spanned-single signatures that the walk stepped over. The stub reads entries
  // back to back and would not skip them.
  if (walk.Markers)
    throw Refusal("'" + in.Path() +
                  "' has spanning markers between its entries; "
                  "the self-extractor reads the entries back to back");
  // No gap is allowed between the last central header and the end record.
  if (directory.End != scan.EndRecord)
    throw Refusal("'" + in.Path() +
                  "' is damaged: its central directory does not end at the end record");

  // The walk's records already carry the directory's CRC and sizes in place of a streamed header's
  // zeros, so ZipEntryInfo holds the values that get patched into the local header.
  for (size_t i = 0; i < walk.Records.size(); ++i) {
    const LocalRecord& r = walk.Records[i];
    CheckExtra(r.Zip64Extra, r.AesExtra, QuotedName(r.Name));
    ZipEntryInfo e;
    e.LocalOffset = r.Offset;
    e.DataStart = r.DataStart;
    e.CompressedSize = r.CompressedSize;
    e.UncompressedSize = r.UncompressedSize;
    e.Crc = r.Crc;
    e.Flags = r.Flags;
    e.Method = r.Method;
    e.Name = r.Name;
    e.Folder = r.Folder;
    e.PatchLocal = r.Descriptor();  // the stub takes CRC and sizes from the local header
    if (r.Encrypted()) scan.AnyEncrypted = true;
    // The total is summed in 64 bits, so it cannot wrap before the 4 GiB test below.
    scan.TotalSize += e.UncompressedSize;
    scan.Entries.push_back(e);
  }
  if (scan.TotalSize > 0xFFFFFFFFull)
    throw Refusal("'" + in.Path() +
                  "' holds more than 4 GiB of data, which self-extractors do not support");
  return scan;
}

// Entries are copied in walk order. Each local header is copied, patched when it has a data
// descriptor. Each entry's data are tested as they pass through `copy`. The descriptor follows.
// Then the directory is copied with its offsets moved, and finally the end record with the
// comment.
void CopyArchive(const InputFile& in, const ZipScan& scan, OutputFile* out) {
  const uint64_t archiveStart = out->Position();
  // Maps a true input offset to the output file. For example, with Start 1024 and the archive
  // written from output position 50000, an entry at 1100 goes to 50076. The result is cut to 32
  // bits, the width of the fields it fills.
  auto moved = [&](uint64_t trueOffset) {
    return (uint32_t)(trueOffset - scan.Start + archiveStart);
  };
  // Any read that no longer matches what ScanZip saw is reported this way.
  const std::string changed = "'" + in.Path() + "' changed while it was being read";
  std::vector<uint8_t> buffer(kCopyChunk);
  // TestEntryData hands every data byte it reads to this lambda, so each entry is tested and
  // copied in a single pass.
  auto copy = [&](const uint8_t* bytes, size_t n) { out->Write(bytes, n); };

  for (size_t i = 0; i < scan.Entries.size(); ++i) {
    const ZipEntryInfo& e = scan.Entries[i];
    // Covers the fixed header, the name and the extra field, exactly as the walk measured them.
    size_t headerLength = (size_t)(e.DataStart - e.LocalOffset);
    buffer.resize(std::max(headerLength, kCopyChunk));
    uint8_t* h = buffer.data();
    if (!in.ReadAt(e.LocalOffset, h, headerLength) || ReadLe32(h) != kLocalHeaderSignature)
      throw Refusal(changed);
    // The stub reads only the local header, so a header with a data descriptor gets the
    // directory's CRC and sizes written into its zero fields. The input file itself is not
    // changed.
    if (e.PatchLocal) {
      WriteLe32(h + kLocalCrc, e.Crc);
      WriteLe32(h + kLocalCompressedSize, e.CompressedSize);
      WriteLe32(h + kLocalUncompressedSize, e.UncompressedSize);
    }
    out->Write(h, headerLength);

    // TestEntryData takes a LocalRecord, so one is rebuilt from the scan's values, including the
    // directory's CRC and sizes.
    LocalRecord record;
    record.Offset = e.LocalOffset;
    record.Flags = e.Flags;
    record.Method = e.Method;
    record.Name = e.Name;
    record.Folder = e.Folder;
    record.Crc = e.Crc;
    record.CompressedSize = e.CompressedSize;
    record.UncompressedSize = e.UncompressedSize;
    record.DataStart = e.DataStart;
    bool tested = false;
    std::string problem = TestEntryData(in, record, copy, &tested);
    if (!problem.empty())
      throw Refusal("'" + in.Path() + "': " + EntryLabel(i, e.Name) + ": " + problem);
    // The walk checked the descriptor's signature and that its values match the directory, so it
    // is copied as it stands.
    if (e.Flags & kFlagDescriptor) {
      if (!in.ReadAt(e.DataStart + e.CompressedSize, buffer.data(), kDescriptorSize))
        throw Refusal(changed);
      out->Write(buffer.data(), kDescriptorSize);
    }
    NoteEntryWritten(e.UncompressedSize);
  }

  // The directory, header by header, with the offsets moved.
  std::vector<uint8_t> record;
  // The directory is read again header by header. Each header keeps its length, so the directory
  // size in the end record stays valid.
  uint64_t at = scan.CentralStart;
  for (uint32_t i = 0; i < scan.EntryCount; ++i) {
    record.resize(kCentralHeaderSize);
    if (!in.ReadAt(at, record.data(), kCentralHeaderSize) ||
        ReadLe32(record.data()) != kCentralHeaderSignature)
      throw Refusal(changed);
    size_t variable = (size_t)ReadLe16(&record[kCentralNameLength]) +
                      ReadLe16(&record[kCentralExtraLength]) +
                      ReadLe16(&record[kCentralCommentLength]);
    record.resize(kCentralHeaderSize + variable);
    if (!in.ReadAt(at + kCentralHeaderSize, record.data() + kCentralHeaderSize, variable))
      throw Refusal(changed);
    // Recorded offset plus OffsetShift gives the true input offset, which is then moved to the
    // output.
    uint64_t trueOffset =
        (uint64_t)((int64_t)ReadLe32(&record[kCentralLocalOffset]) + scan.OffsetShift);
    WriteLe32(&record[kCentralLocalOffset], moved(trueOffset));
    out->Write(record.data(), record.size());
    at += record.size();
  }

  // The end record and the archive comment, up to End.
  record.resize((size_t)(scan.End - scan.EndRecord));
  if (!in.ReadAt(scan.EndRecord, record.data(), record.size())) throw Refusal(changed);
  // The walk ensured the last entry ends where the directory starts, so in the output the
  // directory begins at moved(CentralStart).
  WriteLe32(&record[kEndDirectoryOffset], moved(scan.CentralStart));
  out->Write(record.data(), record.size());
}
