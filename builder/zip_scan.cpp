// ZIP input: end record, central directory, the stub's walk over the local
// records, and the streaming copy with rewritten offsets.
#include "builder/zip_scan.h"

#include <string.h>

#include <algorithm>

#include "platform/text.h"

// Reads the fixed fields of a central header by their byte offsets; `h` must hold a whole fixed
// header, and the signature is not checked here because the callers compare it first.
CentralRecord ReadCentralRecord(const uint8_t* h) {
  CentralRecord r;
  r.Flags = ReadLe16(h + 8);
  r.Method = ReadLe16(h + 10);
  r.Crc = ReadLe32(h + 16);
  r.CompressedSize = ReadLe32(h + 20);
  r.UncompressedSize = ReadLe32(h + 24);
  r.NameLength = ReadLe16(h + 28);
  r.ExtraLength = ReadLe16(h + 30);
  r.CommentLength = ReadLe16(h + 32);
  r.DiskStart = ReadLe16(h + 34);
  r.LocalOffset = ReadLe32(h + 42);
  return r;
}

namespace {

// The four-byte signatures, compared with memcmp; besides the local one, a descriptor, marker or
// end signature at the start of a file also makes a file without an end record count as a
// truncated ZIP rather than no ZIP at all.
const uint8_t kLocalSig[4] = {'P', 'K', 3, 4};
const uint8_t kCentralSig[4] = {'P', 'K', 1, 2};
const uint8_t kEndSig[4] = {'P', 'K', 5, 6};
const uint8_t kZip64LocatorSig[4] = {'P', 'K', 6, 7};
const uint8_t kDescriptorSig[4] = {'P', 'K', 7, 8};
const uint8_t kMarkerSig[4] = {'P', 'K', '0', '0'};
// 64 KiB: the buffer size of ChunkReader and of the data copy in CopyArchive.
const size_t kCopyChunk = 1 << 16;

// Sequential reads through a fixed buffer.
class ChunkReader {
 public:
  // `base_` is the file offset of the buffer's first byte, `have_` how many bytes it holds and
  // `at_` how many are consumed; both start at zero, so the first Read loads from `start` itself.
  ChunkReader(const InputFile& in, uint64_t start) : in_(in), base_(start), buf_(kCopyChunk) {}
  // Refills only when the buffer is used up, from `base_ + have_`, so reads stay sequential; for
  // example 100 bytes asked with 30 left copies 30, refills, then copies 70. A zero-byte refill
  // returns false, possibly after part of `out` was written.
  bool Read(void* out, size_t n) {
    uint8_t* o = (uint8_t*)out;
    while (n) {
      if (at_ == have_) {
        base_ += have_;
        at_ = 0;
        have_ = in_.ReadSome(base_, buf_.data(), buf_.size());
        if (have_ == 0) return false;
      }
      size_t k = std::min(n, have_ - at_);
      memcpy(o, buf_.data() + at_, k);
      o += k;
      at_ += k;
      n -= k;
    }
    return true;
  }
  // The file offset of the next byte to be read.
  uint64_t Tell() const { return base_ + at_; }

 private:
  const InputFile& in_;
  uint64_t base_;
  std::vector<uint8_t> buf_;
  size_t at_ = 0, have_ = 0;
};

// Shows at most 240 bytes, turning control bytes and 0x7F into '?' while bytes from 0x80 pass
// unchanged; a 250-byte name gives its first 240 bytes followed by "...".
std::string Quoted(const uint8_t* name, size_t length) {
  std::string s = "'";
  for (size_t i = 0; i < length && i < 240; ++i) {
    uint8_t c = name[i];
    if (c >= 0x20 && c != 0x7F) s += (char)c;
    else s += '?';
  }
  if (length > 240) s += "...";
  return s + "'";
}

// Extra-field ids the stub cannot honour.
void CheckExtra(const uint8_t* extra, size_t length, const std::string& name) {
  // Steps through id/size blocks; the loop ends once fewer than four bytes remain for a block
  // header.
  size_t at = 0;
  while (at + 4 <= length) {
    uint16_t id = ReadLe16(extra + at);
    uint16_t size = ReadLe16(extra + at + 2);
    if (id == 0x0001)
      throw Refusal("entry " + name + " uses Zip64 extensions, which self-extractors do not support");
    if (id == 0x9901)
      throw Refusal("entry " + name + " is AES-encrypted; only the traditional ZIP password "
                    "scheme is supported");
    at += 4 + (size_t)size;
  }
}

// Method 99 is tested first so an AES entry gets the AES message rather than the generic
// unsupported-method one; flag bit 0x40 then marks strong encryption, and only methods 0 and 8
// remain.
void CheckMethod(uint16_t method, uint16_t flags, const std::string& name) {
  if (method == 99)
    throw Refusal("entry " + name + " is AES-encrypted (method 99); only the traditional ZIP "
                  "password scheme is supported");
  if (flags & 0x40)
    throw Refusal("entry " + name + " uses strong encryption; only the traditional ZIP "
                  "password scheme is supported");
  if (method != 0 && method != 8)
    throw Refusal("entry " + name + " uses compression method " + std::to_string(method) +
                  "; only stored (0) and deflated (8) entries can be extracted");
}

// The offset of the end record's signature and a copy of its fixed bytes.
struct EndRecord {
  uint64_t Offset;
  uint8_t Bytes[kEndRecordSize];
};

// Scans the tail backwards and takes the last signature whose record and comment end exactly at
// the file size; signatures that miss are only remembered, to choose the message when none fits.
EndRecord FindEndRecord(const InputFile& in) {
  uint64_t size = in.Size();
  uint8_t head[4] = {};
  in.ReadAt(0, head, 4);
  bool looksLikeZip = memcmp(head, kLocalSig, 4) == 0 || memcmp(head, kDescriptorSig, 4) == 0 ||
                      memcmp(head, kMarkerSig, 4) == 0 || memcmp(head, kEndSig, 4) == 0;
  // The fixed record plus the largest comment a 16-bit length allows; a shorter file is read
  // whole.
  uint64_t tailLength = std::min<uint64_t>(size, kEndRecordSize + 0xFFFF);
  std::vector<uint8_t> tail(tailLength);
  uint64_t tailStart = size - tailLength;
  if (!in.ReadAt(tailStart, tail.data(), tail.size()))
    throw Refusal("cannot read '" + in.Path() + "'");
  bool commentTooLong = false, trailingData = false;
  // The first `i` is the last position where a whole fixed record still fits in the tail, so
  // `tail[i + 20]` is always inside; a file of 1000 bytes starts at i = 978, and a tail shorter
  // than a record gives no iterations.
  for (uint64_t i = tailLength >= kEndRecordSize ? tailLength - kEndRecordSize + 1 : 0; i-- > 0;) {
    if (memcmp(&tail[i], kEndSig, 4) != 0) continue;
    uint64_t end = tailStart + i + kEndRecordSize + ReadLe16(&tail[i + 20]);
    if (end == size) {
      EndRecord rec;
      rec.Offset = tailStart + i;
      memcpy(rec.Bytes, &tail[i], kEndRecordSize);
      return rec;
    }
    // A comment running past the end outranks trailing data in the message, whichever signature
    // showed it.
    if (end > size) commentTooLong = true;
    else trailingData = true;
  }
  if (commentTooLong)
    throw Refusal("'" + in.Path() + "' is a truncated ZIP archive: its comment runs past the end of the file");
  if (trailingData)
    throw Refusal("'" + in.Path() + "' has data after the end of its ZIP archive");
  if (looksLikeZip)
    throw Refusal("'" + in.Path() + "' is a truncated ZIP archive: it has no end-of-central-directory record");
  throw Refusal("'" + in.Path() + "' is not a ZIP archive (no end-of-central-directory record found)");
}

// The central directory, in directory order.
std::vector<ZipEntryInfo> ReadCentralDirectory(const InputFile& in, ZipScan* scan, uint32_t count) {
  // The reservation is capped because `count` comes from the file.
  std::vector<ZipEntryInfo> entries;
  entries.reserve(std::min<uint32_t>(count, 1 << 16));
  ChunkReader reader(in, scan->CentralStart);
  std::vector<uint8_t> variable;
  // Any short read or wrong signature in the directory gives this one message.
  const std::string damaged = "'" + in.Path() + "' is damaged: its central directory is unreadable";
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t h[kCentralHeaderSize];
    if (!reader.Read(h, sizeof h) || memcmp(h, kCentralSig, 4) != 0) throw Refusal(damaged);
    CentralRecord r = ReadCentralRecord(h);
    uint16_t nameLength = r.NameLength, extraLength = r.ExtraLength;
    // Name, extra field and comment are read in one piece; the extra field starts at `nameLength`.
    variable.resize((size_t)nameLength + extraLength + r.CommentLength);
    if (!reader.Read(variable.data(), variable.size())) throw Refusal(damaged);
    // The quoted name is made before any check so every refusal can name the entry.
    std::string name = Quoted(variable.data(), nameLength);
    ZipEntryInfo e;
    e.Flags = r.Flags;
    e.Method = r.Method;
    e.Crc = r.Crc;
    e.CompressedSize = r.CompressedSize;
    e.UncompressedSize = r.UncompressedSize;
    uint32_t recorded = r.LocalOffset;
    // All-ones sizes, offset or disk number are the ZIP format's placeholders for Zip64 values.
    if (e.CompressedSize == 0xFFFFFFFF || e.UncompressedSize == 0xFFFFFFFF ||
        recorded == 0xFFFFFFFF || r.DiskStart == 0xFFFF)
      throw Refusal("entry " + name + " uses Zip64 extensions, which self-extractors do not support");
    CheckExtra(variable.data() + nameLength, extraLength, name);
    if (nameLength > kMaxEntryName)
      throw Refusal("entry " + name + " has a name of " + std::to_string(nameLength) +
                    " bytes; self-extractors accept names of at most 200 bytes");
    CheckMethod(e.Method, e.Flags, name);
    if (r.DiskStart != 0)
      throw Refusal("entry " + name + " starts on another disk; multi-volume archives are not supported as input");
    // A recorded 0 with a shift of 4096 gives 4096; the whole local header must then fit before
    // the central directory.
    int64_t offset = (int64_t)recorded + scan->OffsetShift;
    if (offset < 0 || (uint64_t)offset + kLocalHeaderSize > scan->CentralStart)
      throw Refusal("'" + in.Path() + "' is damaged: entry " + name +
                    " points outside the archive");
    e.LocalOffset = (uint64_t)offset;
    if (e.Flags & 1) scan->AnyEncrypted = true;
    // Uncompressed sizes add up in 64 bits; ScanZip refuses a total over 4 GiB.
    scan->TotalSize += e.UncompressedSize;
    entries.push_back(e);
  }
  // Since CentralStart is the end record's offset minus the directory size, this holds only when
  // the headers read fill the declared size exactly.
  if (reader.Tell() != scan->EndRecord)
    throw Refusal("'" + in.Path() + "' is damaged: its central directory does not end at the end record");
  return entries;
}

// Walks the local records from the first one as the stub does, checking that
// each lies where the central directory says and that the records follow
// each other without gaps up to the central directory.
void WalkLocalRecords(const InputFile& in, ZipScan* scan) {
  // Entries arrive sorted by local offset, so each must start where the previous one ended: a
  // higher offset means a gap, a lower one an overlap.
  uint64_t pos = scan->Start;
  std::vector<uint8_t> name;
  for (ZipEntryInfo& e : scan->Entries) {
    if (e.LocalOffset != pos)
      throw Refusal("'" + in.Path() + "' has " +
                    (e.LocalOffset > pos ? std::to_string(e.LocalOffset - pos) + " unexpected bytes"
                                         : std::string("overlapping entries")) +
                    " at offset " + std::to_string(pos) +
                    "; the self-extractor reads the entries back to back");
    uint8_t h[kLocalHeaderSize];
    if (!in.ReadAt(pos, h, sizeof h) || memcmp(h, kLocalSig, 4) != 0)
      throw Refusal("'" + in.Path() + "' is damaged: no local header at offset " + std::to_string(pos));
    uint16_t flags = ReadLe16(h + 6), method = ReadLe16(h + 8);
    uint16_t nameLength = ReadLe16(h + 26), extraLength = ReadLe16(h + 28);
    name.resize((size_t)nameLength + extraLength);
    if (!in.ReadAt(pos + kLocalHeaderSize, name.data(), name.size()))
      throw Refusal("'" + in.Path() + "' is truncated inside the local header at offset " + std::to_string(pos));
    std::string quoted = Quoted(name.data(), nameLength);
    if (nameLength > kMaxEntryName)
      throw Refusal("entry " + quoted + " has a name of " + std::to_string(nameLength) +
                    " bytes; self-extractors accept names of at most 200 bytes");
    CheckExtra(name.data() + nameLength, extraLength, quoted);
    CheckMethod(method, flags, quoted);
    // Method and flag bits 0 and 3 must match the directory.
    if (method != e.Method || (flags & 1) != (e.Flags & 1) || (flags & 8) != (e.Flags & 8))
      throw Refusal("'" + in.Path() + "' is damaged: the local header and the central directory "
                    "disagree about entry " + quoted);
    // With flag bit 3 the local CRC and sizes are not compared; PatchLocal has CopyArchive write
    // the directory's values into the copied header.
    if (flags & 8) {
      e.PatchLocal = true;  // the stub takes CRC and sizes from here
    } else if (ReadLe32(h + 14) != e.Crc || ReadLe32(h + 18) != e.CompressedSize ||
               ReadLe32(h + 22) != e.UncompressedSize) {
      throw Refusal("'" + in.Path() + "' is damaged: the local header and the central directory "
                    "disagree about the sizes of entry " + quoted);
    }
    uint64_t dataStart = pos + kLocalHeaderSize + nameLength + extraLength;
    // A folder is refused only when both sizes are nonzero, so compressed bytes with a zero
    // uncompressed size pass.
    bool folder = nameLength > 0 && (name[nameLength - 1] == '/' || name[nameLength - 1] == '\\');
    if (folder && e.UncompressedSize != 0 && e.CompressedSize != 0)
      throw Refusal("folder entry " + quoted + " carries data, which the self-extractor cannot skip");
    // The directory's compressed size decides where the record ends, whatever the data hold.
    uint64_t next = dataStart + e.CompressedSize;
    if (next > scan->CentralStart)
      throw Refusal("'" + in.Path() + "' is damaged: the data of entry " + quoted +
                    " run into the central directory");
    // The descriptor is taken as kDescriptorSize bytes starting with its signature, all before the
    // central directory.
    if (flags & 8) {
      uint8_t sig[4];
      if (next + kDescriptorSize > scan->CentralStart || !in.ReadAt(next, sig, 4) ||
          memcmp(sig, kDescriptorSig, 4) != 0)
        throw Refusal("entry " + quoted + " has a data descriptor without its signature, "
                      "which the self-extractor cannot skip");
      next += kDescriptorSize;
    }
    pos = next;
  }
  // With no entries Start equals CentralStart, so an empty archive passes.
  if (pos != scan->CentralStart)
    throw Refusal("'" + in.Path() + "' has " + std::to_string(scan->CentralStart - pos) +
                  " unexpected bytes before its central directory");
}

}  // namespace

// Order matters: the end record gives the directory's size and position, the directory is read,
// sorted by local offset and then walked, since the walk expects records in file order.
ZipScan ScanZip(const InputFile& in) {
  ZipScan scan;
  EndRecord end = FindEndRecord(in);
  const uint8_t* r = end.Bytes;
  scan.EndRecord = end.Offset;
  scan.End = in.Size();
  uint16_t disk = ReadLe16(r + 4), centralDisk = ReadLe16(r + 6);
  uint16_t onDisk = ReadLe16(r + 8), total = ReadLe16(r + 10);
  uint32_t centralSize = ReadLe32(r + 12), centralOffset = ReadLe32(r + 16);
  uint8_t locator[4];
  // A Zip64 locator sits in the 20 bytes just before the end record.
  if ((end.Offset >= 20 && in.ReadAt(end.Offset - 20, locator, 4) &&
       memcmp(locator, kZip64LocatorSig, 4) == 0) ||
      centralSize == 0xFFFFFFFF || centralOffset == 0xFFFFFFFF || disk == 0xFFFF)
    throw Refusal("'" + in.Path() + "' is a Zip64 archive, which self-extractors do not support");
  if (disk != 0 || centralDisk != 0 || onDisk != total)
    throw Refusal("'" + in.Path() + "' is one volume of a multi-volume archive; "
                  "only single-file archives are supported as input");
  // Guards the subtraction below against wrapping.
  if (centralSize > end.Offset)
    throw Refusal("'" + in.Path() + "' is truncated or damaged: its central directory "
                  "would start before the file");
  scan.CentralStart = end.Offset - centralSize;
  scan.CentralSize = centralSize;
  // Keeps the shift nonnegative; for example a 4096-byte prefix with a recorded directory offset
  // of 1000 puts the directory at 5096, giving a shift of 4096.
  if (scan.CentralStart < centralOffset)
    throw Refusal("'" + in.Path() + "' is truncated or damaged: its central directory "
                  "is not where the end record says");
  // Offsets may count from an earlier start (a prefix was added later): the
  // distance between where the directory is and where the end record says it
  // is applies to every entry.
  scan.OffsetShift = (int64_t)(scan.CentralStart - centralOffset);
  scan.EntryCount = total;
  scan.Entries = ReadCentralDirectory(in, &scan, total);
  std::sort(scan.Entries.begin(), scan.Entries.end(),
            [](const ZipEntryInfo& a, const ZipEntryInfo& b) { return a.LocalOffset < b.LocalOffset; });
  // An empty archive starts at its central directory.
  scan.Start = scan.Entries.empty() ? scan.CentralStart : scan.Entries.front().LocalOffset;
  WalkLocalRecords(in, &scan);
  if (scan.TotalSize > 0xFFFFFFFFull)
    throw Refusal("'" + in.Path() + "' holds more than 4 GiB of data, which self-extractors do not support");
  return scan;
}

// Writes the entries back to back from the output's current position, then the directory, then the
// end record; the walk has proven the records contiguous from Start, so each offset moves by the
// same amount: with Start 4096 and an output position of 10000, an entry at 5000 lands at 10904.
void CopyArchive(const InputFile& in, const ZipScan& scan, OutputFile* out) {
  const uint64_t archiveStart = out->Position();
  auto moved = [&](uint64_t trueOffset) { return (uint32_t)(trueOffset - scan.Start + archiveStart); };
  const std::string truncated = "'" + in.Path() + "' changed while it was being read";
  std::vector<uint8_t> buffer(kCopyChunk);

  for (const ZipEntryInfo& e : scan.Entries) {
    uint8_t h[kLocalHeaderSize];
    if (!in.ReadAt(e.LocalOffset, h, sizeof h)) throw Refusal(truncated);
    // Only the copied header is patched; the flags, bit 3 included, are left as they are.
    if (e.PatchLocal) {
      WriteLe32(h + 14, e.Crc);
      WriteLe32(h + 18, e.CompressedSize);
      WriteLe32(h + 22, e.UncompressedSize);
    }
    out->Write(h, sizeof h);
    uint64_t from = e.LocalOffset + kLocalHeaderSize;
    // Name, extra field, data and descriptor: the same span the walk stepped over, so the next
    // entry follows directly.
    uint64_t remaining = (uint64_t)ReadLe16(h + 26) + ReadLe16(h + 28) + e.CompressedSize +
                         ((e.Flags & 8) ? kDescriptorSize : 0);
    while (remaining) {
      size_t n = (size_t)std::min<uint64_t>(remaining, buffer.size());
      if (!in.ReadAt(from, buffer.data(), n)) throw Refusal(truncated);
      out->Write(buffer.data(), n);
      from += n;
      remaining -= n;
    }
  }

  // The directory is copied in file order, not the sorted order, changing only each local offset
  // at byte 42.
  ChunkReader reader(in, scan.CentralStart);
  std::vector<uint8_t> record;
  for (uint32_t i = 0; i < scan.EntryCount; ++i) {
    record.resize(kCentralHeaderSize);
    if (!reader.Read(record.data(), kCentralHeaderSize)) throw Refusal(truncated);
    size_t variable = (size_t)ReadLe16(&record[28]) + ReadLe16(&record[30]) + ReadLe16(&record[32]);
    record.resize(kCentralHeaderSize + variable);
    if (!reader.Read(record.data() + kCentralHeaderSize, variable)) throw Refusal(truncated);
    // The same shift ReadCentralDirectory applied, giving the entry's offset in the input.
    uint64_t trueOffset = (uint64_t)((int64_t)ReadLe32(&record[42]) + scan.OffsetShift);
    WriteLe32(&record[42], moved(trueOffset));
    out->Write(record.data(), record.size());
  }

  // The end record and its comment run to the end of the file, which ScanZip took as the record's
  // end; byte 16 gets the directory's new offset.
  record.resize(scan.End - scan.EndRecord);
  if (!in.ReadAt(scan.EndRecord, record.data(), record.size())) throw Refusal(truncated);
  WriteLe32(&record[16], moved(scan.CentralStart));
  out->Write(record.data(), record.size());
}
