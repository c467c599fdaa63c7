// Spanned sets and split input: the archive stream with the spanning marker,
// where its volumes end, the central directory rewritten as a split archive
// has it, the volume files in their disk folders; and joining the pieces of
// a split archive into one.
#include "builder/make/span.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "builder/native/native_platform.h"
#include "builder/zip/zip_walk.h"
#include "platform/text.h"
#include "core/stub_config.h"

namespace {

const size_t kCopyChunk = 1 << 16;

std::string SystemError() { return strerror(errno); }

bool EndsWithNoCase(const std::string& text, const std::string& tail) {
  if (text.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    char a = text[text.size() - tail.size() + i], b = tail[i];
    if (a >= 'A' && a <= 'Z') a = (char)(a - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// ---- split input -----------------------------------------------------------

// The pieces read as one stream.
class JoinedPieces {
 public:
  explicit JoinedPieces(const SplitArchive& split) {
    uint64_t base = 0;
    for (const std::string& path : split.Pieces) {
      files_.emplace_back(new InputFile);
      files_.back()->Open(path, "piece of the split archive");
      bases_.push_back(base);
      base += files_.back()->Size();
    }
    size_ = base;
  }
  uint64_t Size() const { return size_; }
  uint64_t Base(size_t piece) const { return bases_[piece]; }
  size_t Pieces() const { return files_.size(); }
  bool Read(uint64_t at, void* buffer, size_t count) const {
    uint8_t* out = (uint8_t*)buffer;
    while (count) {
      size_t piece = PieceAt(at);
      if (piece >= files_.size()) return false;
      uint64_t inPiece = at - bases_[piece];
      size_t n = (size_t)std::min<uint64_t>(count, files_[piece]->Size() - inPiece);
      if (n == 0 || !files_[piece]->ReadAt(inPiece, out, n)) return false;
      out += n;
      at += n;
      count -= n;
    }
    return true;
  }

 private:
  size_t PieceAt(uint64_t at) const {
    size_t piece = 0;
    while (piece + 1 < files_.size() && at >= bases_[piece + 1]) ++piece;
    return at < size_ ? piece : files_.size();
  }
  std::vector<std::unique_ptr<InputFile>> files_;
  std::vector<uint64_t> bases_;
  uint64_t size_ = 0;
};

// ---- the spanned set ---------------------------------------------------------

// Where volumes may not end: inside an encrypted entry's 12-byte encryption
// header, which the self-extractor reads in one piece from one volume (and
// right before it, where the header would begin the next volume).
struct Zone {
  uint64_t From, To;  // no cut c with From <= c < To
};

const Zone* ZoneAt(const std::vector<Zone>& zones, uint64_t cut) {
  for (const Zone& z : zones)
    if (cut >= z.From && cut < z.To) return &z;
  return nullptr;
}

// The encryption headers of the scanned entries, as offsets in the stream
// (which starts with the spanning marker in front of the first record).
std::vector<Zone> EncryptionHeaderZones(const ZipScan& scan) {
  std::vector<Zone> zones;
  for (const ZipEntryInfo& e : scan.Entries) {
    if (!(e.Flags & zipfmt::kFlagEncrypted) || e.CompressedSize < zipfmt::kEncryptionHeaderSize)
      continue;
    uint64_t data = e.DataStart - scan.Start + zipfmt::kSignatureSize;
    zones.push_back({data, data + zipfmt::kEncryptionHeaderSize});
  }
  return zones;
}

// The stream offsets where the volumes end (the last one: the stream's end).
// Volume 1 of a set of .EXE volumes is the self-extractor: its archive part
// ends where the file reaches a file-alignment boundary, so that the section
// needs no padding (the walk would read padding as archive bytes).
std::vector<uint64_t> VolumeEnds(uint64_t length, uint64_t spanSize, const std::vector<Zone>& zones,
                                 bool exeVolumes, uint32_t archiveStart, uint32_t alignment) {
  std::vector<uint64_t> ends;
  uint64_t cut;
  if (exeVolumes) {
    uint64_t room = spanSize / alignment * alignment;
    if (room <= (uint64_t)archiveStart + alignment)
      throw Refusal(
          "--span " + std::to_string(spanSize) +
          " is too small: the first volume is the "
          "self-extractor, whose stub and header texts take " +
          std::to_string(archiveStart) + " bytes; volumes of at least " +
          std::to_string(((uint64_t)archiveStart + alignment) / alignment * alignment + alignment) +
          " bytes are needed");
    cut = room - archiveStart;
    while (cut < length && ZoneAt(zones, cut)) {
      if (cut <= alignment) throw Refusal("--span " + std::to_string(spanSize) + " is too small");
      cut -= alignment;
    }
  } else {
    cut = spanSize;
    if (const Zone* z = ZoneAt(zones, cut)) cut = z->From - 1;
  }
  while (cut < length) {
    ends.push_back(cut);
    uint64_t next = cut + spanSize;
    if (const Zone* z = ZoneAt(zones, next)) next = z->From - 1;
    cut = next;
  }
  ends.push_back(length);
  if (ends.size() > kMaxSpanDisks)
    throw Refusal("volumes of " + std::to_string(spanSize) + " bytes would need " +
                  std::to_string(ends.size()) + " disks; at most " + std::to_string(kMaxSpanDisks) +
                  " are possible");
  return ends;
}

// The volume holding stream offset `pos` (0-based) and the offset in its file.
struct VolumeSpot {
  uint16_t Disk;
  uint32_t Offset;
};

VolumeSpot SpotOf(const std::vector<uint64_t>& ends, uint64_t pos, uint32_t firstVolumeStart) {
  size_t disk = (size_t)(std::upper_bound(ends.begin(), ends.end(), pos) - ends.begin());
  if (disk >= ends.size()) disk = ends.size() - 1;
  uint64_t volumeStart = disk == 0 ? 0 : ends[disk - 1];
  uint64_t offset = pos - volumeStart + (disk == 0 ? firstVolumeStart : 0);
  return VolumeSpot{(uint16_t)disk, (uint32_t)offset};
}

// The central directory and end record as a split archive has them: each
// local-header offset is the disk where the header starts and the offset in
// that disk's file; the end record names the last disk, the disk where the
// directory starts, the records on the last disk and the directory's offset.
void RewriteDirectory(OutputFile* streamOut, const InputFile& stream, uint64_t centralStart,
                      uint64_t endRecord, const std::vector<uint64_t>& ends,
                      uint32_t firstVolumeStart) {
  std::vector<uint8_t> dir((size_t)(endRecord - centralStart) + zipfmt::kEndRecordSize);
  if (!stream.ReadAt(centralStart, dir.data(), dir.size()))
    throw Refusal("internal error: the spanned stream is short");
  uint16_t lastDisk = (uint16_t)(ends.size() - 1);
  uint16_t onLastDisk = 0, records = 0;
  size_t at = 0;
  while (at + zipfmt::kCentralHeaderSize <= dir.size() - zipfmt::kEndRecordSize &&
         ReadLe32(&dir[at]) == zipfmt::kCentralHeaderSignature) {
    uint8_t* h = &dir[at];
    VolumeSpot local = SpotOf(ends, ReadLe32(h + zipfmt::kCentralLocalOffset), firstVolumeStart);
    WriteLe16(h + zipfmt::kCentralDiskStart, local.Disk);
    WriteLe32(h + zipfmt::kCentralLocalOffset, local.Offset);
    if (SpotOf(ends, centralStart + at, firstVolumeStart).Disk == lastDisk) ++onLastDisk;
    ++records;
    at += zipfmt::kCentralHeaderSize + ReadLe16(h + zipfmt::kCentralNameLength) +
          ReadLe16(h + zipfmt::kCentralExtraLength) + ReadLe16(h + zipfmt::kCentralCommentLength);
  }
  uint8_t* e = &dir[dir.size() - zipfmt::kEndRecordSize];
  if (ReadLe32(e) != zipfmt::kEndRecordSignature)
    throw Refusal("internal error: no end record in the spanned stream");
  VolumeSpot directory = SpotOf(ends, centralStart, firstVolumeStart);
  WriteLe16(e + zipfmt::kEndDiskNumber, lastDisk);
  WriteLe16(e + zipfmt::kEndDirectoryDisk, directory.Disk);
  WriteLe16(e + zipfmt::kEndEntriesOnDisk, onLastDisk);
  WriteLe16(e + zipfmt::kEndEntriesTotal, records);
  WriteLe32(e + zipfmt::kEndDirectoryOffset, directory.Offset);
  streamOut->WriteAt(centralStart, dir.data(), dir.size());
  streamOut->Flush();
}

void CopyRange(const InputFile& from, uint64_t begin, uint64_t end, OutputFile* to) {
  std::vector<uint8_t> buffer(kCopyChunk);
  while (begin < end) {
    size_t n = (size_t)std::min<uint64_t>(end - begin, buffer.size());
    if (!from.ReadAt(begin, buffer.data(), n))
      throw Refusal("internal error: the spanned stream is short");
    to->Write(buffer.data(), n);
    begin += n;
  }
}

void MakeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
    throw Refusal("cannot create the folder '" + path + "': " + SystemError());
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw Refusal("'" + path + "' is in the way of a disk folder");
}

// NAME of OUT/NAME.EXE (the file name without its extension).
std::string BaseName(const std::string& output) {
  size_t slash = output.rfind('/');
  std::string name = slash == std::string::npos ? output : output.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

}  // namespace

bool ParseSpanSize(const std::string& text, uint64_t* size) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  uint64_t value = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (uint64_t)(text[i] - '0');
    if (value > 0xFFFFFFFFull) return false;
  }
  std::string unit = text.substr(i);
  if (unit == "K" || unit == "k")
    value *= 1024;
  else if (unit == "M" || unit == "m")
    value *= 1024ul * 1024ul;
  else if (!unit.empty())
    return false;
  if (value > 0xFFFFFFFFull) return false;
  *size = value;
  return true;
}

bool FindSplitArchive(const std::string& path, SplitArchive* split) {
  if (!EndsWithNoCase(path, ".zip")) return false;
  InputFile last;
  last.Open(path, "input");
  EndSearchResult end = FindEndRecord(last, EndSearch::kEndsFile);
  if (!end.Found) return false;
  uint16_t lastDisk = end.Record.DiskNumber;
  if (lastDisk == 0) return false;
  if (lastDisk == zipfmt::kZip64Marker16)
    throw Refusal("'" + path + "' is a Zip64 archive, which self-extractors do not support");
  std::string base = path.substr(0, path.size() - 4);
  split->Pieces.clear();
  for (unsigned i = 1; i <= lastDisk; ++i) {
    char suffix[16];
    snprintf(suffix, sizeof suffix, i < 100 ? ".z%02u" : ".z%u", i);
    std::string piece = base + suffix;
    struct stat st;
    if (stat(piece.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      throw Refusal("'" + path + "' is the last of " + std::to_string(lastDisk + 1) +
                    " pieces of a split archive, but '" + piece + "' is missing");
    if (i == 1) split->PieceSize = (uint64_t)st.st_size;
    split->Pieces.push_back(piece);
  }
  split->Pieces.push_back(path);
  return true;
}

void JoinSplitArchive(const SplitArchive& split, OutputFile* out) {
  JoinedPieces pieces(split);
  const std::string& name = split.Pieces.back();
  const std::string damaged = "the split archive '" + name + "' is damaged";
  InputFile last;
  last.Open(name, "input");
  EndSearchResult found = FindEndRecord(last, EndSearch::kEndsFile);
  if (!found.Found) throw Refusal(damaged + ": no end record");
  const EndRecord& record = found.Record;
  const uint64_t endAt = record.Offset;
  std::vector<uint8_t> end(record.Bytes, record.Bytes + zipfmt::kEndRecordSize);
  uint16_t directoryDisk = record.DirectoryDisk;
  uint16_t total = record.EntriesTotal;
  uint32_t directorySize = record.DirectorySize, directoryOffset = record.DirectoryOffset;
  if (directorySize == zipfmt::kZip64Marker || directoryOffset == zipfmt::kZip64Marker ||
      total == zipfmt::kZip64Marker16)
    throw Refusal("'" + name + "' is a Zip64 archive, which self-extractors do not support");
  if (directoryDisk >= pieces.Pieces())
    throw Refusal(damaged + ": its central directory is on a missing piece");
  uint64_t directoryStart = pieces.Base(directoryDisk) + directoryOffset;
  uint64_t endRecord = pieces.Base(pieces.Pieces() - 1) + endAt;
  // Zip64 end records (zip -s writes them for input from a pipe) sit between
  // the directory and the end record; with no marker in the end record they
  // repeat its values and are left out.
  uint8_t locator[zipfmt::kZip64LocatorSize];
  if (endAt >= sizeof locator && last.ReadAt(endAt - sizeof locator, locator, sizeof locator) &&
      ReadLe32(locator) == zipfmt::kZip64LocatorSignature) {
    uint32_t disk = ReadLe32(locator + zipfmt::kZip64LocatorRecordDisk);
    uint64_t offset = ReadLe32(locator + zipfmt::kZip64LocatorRecordOffset) |
                      ((uint64_t)ReadLe32(locator + zipfmt::kZip64LocatorRecordOffset + 4) << 32);
    uint8_t sig[zipfmt::kSignatureSize];
    if (disk >= pieces.Pieces() || !pieces.Read(pieces.Base(disk) + offset, sig, sizeof sig) ||
        ReadLe32(sig) != zipfmt::kZip64EndRecordSignature)
      throw Refusal(damaged + ": its Zip64 end record is not where its locator says");
    endRecord = pieces.Base(disk) + offset;
  }
  if (directoryStart + directorySize != endRecord)
    throw Refusal(damaged + ": its central directory is not where its end record says");

  // Everything before the directory, as it is.
  std::vector<uint8_t> buffer(kCopyChunk);
  for (uint64_t at = 0; at < directoryStart;) {
    size_t n = (size_t)std::min<uint64_t>(directoryStart - at, buffer.size());
    if (!pieces.Read(at, buffer.data(), n)) throw Refusal(damaged + ": a piece is short");
    out->Write(buffer.data(), n);
    at += n;
  }
  // The directory with offsets on one disk.
  std::vector<uint8_t> dir(directorySize);
  if (!pieces.Read(directoryStart, dir.data(), dir.size()))
    throw Refusal(damaged + ": its central directory is unreadable");
  size_t at = 0;
  for (uint32_t i = 0; i < total; ++i) {
    if (at + zipfmt::kCentralHeaderSize > dir.size() ||
        ReadLe32(&dir[at]) != zipfmt::kCentralHeaderSignature)
      throw Refusal(damaged + ": its central directory is unreadable");
    uint8_t* h = &dir[at];
    uint16_t disk = ReadLe16(h + zipfmt::kCentralDiskStart);
    uint32_t offset = ReadLe32(h + zipfmt::kCentralLocalOffset);
    if (disk == zipfmt::kZip64Marker16 || offset == zipfmt::kZip64Marker)
      throw Refusal("'" + name + "' uses Zip64 extensions, which self-extractors do not support");
    if (disk >= pieces.Pieces()) throw Refusal(damaged + ": an entry starts on a missing piece");
    uint64_t local = pieces.Base(disk) + offset;
    if (local > 0xFFFFFFFFull) throw Refusal("'" + name + "' is larger than 4 GiB");
    WriteLe16(h + zipfmt::kCentralDiskStart, 0);
    WriteLe32(h + zipfmt::kCentralLocalOffset, (uint32_t)local);
    at += zipfmt::kCentralHeaderSize + ReadLe16(h + zipfmt::kCentralNameLength) +
          ReadLe16(h + zipfmt::kCentralExtraLength) + ReadLe16(h + zipfmt::kCentralCommentLength);
  }
  if (at != dir.size()) throw Refusal(damaged + ": its central directory is unreadable");
  out->Write(dir.data(), dir.size());
  if (directoryStart > 0xFFFFFFFFull) throw Refusal("'" + name + "' is larger than 4 GiB");
  // The end record as found, its comment after it.
  std::vector<uint8_t> comment(record.CommentLength);
  if (!last.ReadAt(endAt + zipfmt::kEndRecordSize, comment.data(), comment.size()))
    throw Refusal(damaged + ": its comment is unreadable");
  end.insert(end.end(), comment.begin(), comment.end());
  WriteLe16(&end[zipfmt::kEndDiskNumber], 0);
  WriteLe16(&end[zipfmt::kEndDirectoryDisk], 0);
  WriteLe16(&end[zipfmt::kEndEntriesOnDisk], total);
  WriteLe32(&end[zipfmt::kEndDirectoryOffset], (uint32_t)directoryStart);
  out->Write(end.data(), end.size());
}

void BuildSpannedSet(const BuildOptions& o, uint64_t spanSize, const LoadedStub& stub,
                     const std::vector<uint8_t>& texts, uint32_t flags, const InputFile& input,
                     const ZipScan& scan, BuildResult* result) {
  if (spanSize < kMinSpanSize)
    throw Refusal("--span " + std::to_string(spanSize) + " is too small; volumes hold at least " +
                  std::to_string(kMinSpanSize) + " bytes");
  flags |= kFlagSpanned;
  const bool exeVolumes = (flags & kFlagFirstVolumeIsExe) != 0;
  const uint32_t alignment = stub.Image.FileAlignment;

  // Where the self-extractor's archive part would start (its head is the
  // same whatever the archive's length).
  SfxHead probe = MakeSfxHead(stub, o.StubPath, texts, o.WriteHeaderTexts, 0, -1, 0, flags);
  // No volume is larger than the volume size, nor than the stub, the header
  // texts and the whole stream (the marker and the archive) together.
  uint64_t largest = std::min<uint64_t>(
      spanSize, (uint64_t)probe.ArchiveStart + alignment + zipfmt::kSignatureSize + scan.Length());
  std::string tooBig = SizeLimitProblem(largest, "a volume would be up to");
  if (!tooBig.empty()) throw Refusal(tooBig + "; give a smaller --span");

  // The archive stream: the spanning marker, the records with their offsets
  // counted from the marker, the directory and the end record.
  OutputFile streamOut;
  streamOut.Create(o.Output, "qsfx-span");
  uint8_t marker[zipfmt::kSignatureSize];
  WriteLe32(marker, zipfmt::kSpanMarkerSignature);
  streamOut.Write(marker, sizeof marker);
  CopyArchive(input, scan, &streamOut);
  streamOut.Flush();
  InputFile stream;
  stream.Open(streamOut.TemporaryPath(), "the spanned stream");
  const uint64_t length = stream.Size();
  const uint64_t centralStart = scan.CentralStart - scan.Start + sizeof marker;
  const uint64_t endRecord = scan.EndRecord - scan.Start + sizeof marker;

  std::vector<uint64_t> ends = VolumeEnds(length, spanSize, EncryptionHeaderZones(scan), exeVolumes,
                                          probe.ArchiveStart, alignment);
  RewriteDirectory(&streamOut, stream, centralStart, endRecord, ends,
                   exeVolumes ? probe.ArchiveStart : 0);

  // The disk folders and files, each written beside its place first.
  const std::string folder = FolderOf(o.Output);
  const std::string name = BaseName(o.Output);
  const std::string volumeName = name + (exeVolumes ? ".EXE" : ".ZIP");
  std::vector<std::unique_ptr<OutputFile>> files;
  std::vector<std::string> folders;
  for (size_t disk = 1; disk <= ends.size(); ++disk) {
    folders.push_back(folder + "/disk" + std::to_string(disk));
    MakeFolder(folders.back());
  }

  uint64_t exeArchive = exeVolumes ? ends[0] : 0;
  SfxHead head = MakeSfxHead(stub, o.StubPath, texts, o.WriteHeaderTexts, exeArchive, -1,
                             (uint32_t)scan.TotalSize, flags);
  if (exeVolumes && ends.size() > 1 && head.FileSize != head.ArchiveStart + exeArchive)
    throw Refusal("internal error: the first volume would need padding");
  std::string exePath = folders[0] + "/" + name + ".EXE";
  files.emplace_back(new OutputFile);
  files.back()->Create(exePath, "qsfx");
  WriteSelfExtractor(files.back().get(), &head, stub, o.WriteStubCrc,
                     [&](OutputFile* file) { CopyRange(stream, 0, exeArchive, file); });

  result->Volumes.clear();
  for (size_t disk = 0; disk < ends.size(); ++disk) {
    SpanVolume volume;
    volume.Disk = (int)disk + 1;
    volume.Label = DiskLabel(volume.Disk);
    uint64_t begin = disk == 0 ? 0 : ends[disk - 1];
    if (disk == 0) volume.Files.push_back("disk1/" + name + ".EXE");
    if (disk == 0 && exeVolumes) {
      volume.Size = head.FileSize;
    } else {
      std::string path = folders[disk] + "/" + volumeName;
      files.emplace_back(new OutputFile);
      files.back()->Create(path, "qsfx");
      CopyRange(stream, begin, ends[disk], files.back().get());
      volume.Files.push_back("disk" + std::to_string(disk + 1) + "/" + volumeName);
      volume.Size = ends[disk] - begin;
    }
    result->Volumes.push_back(volume);
  }
  // Each disk folder says which disk it is (Wine takes a drive's label from
  // this file).
  for (size_t disk = 0; disk < ends.size(); ++disk) {
    std::string labelPath = folders[disk] + "/.windows-label";
    files.emplace_back(new OutputFile);
    files.back()->Create(labelPath, "qsfx");
    std::string label = DiskLabel((int)disk + 1);
    files.back()->Write(label.data(), label.size());
  }
  files[0]->Commit(0755);
  for (size_t i = 1; i < files.size(); ++i) files[i]->Commit(0644);

  result->ArchiveStart = head.ArchiveStart;
  result->HeaderOffset = head.HeaderOffset;
  result->EocdOffset = head.EocdOffset;
  result->TotalSize = (uint32_t)scan.TotalSize;
  result->Flags = flags;
  result->StubCrc = ReadLe32(head.Bytes.data() + stub.ConfigOffset + kCfgStubCrc);
  result->FileSize = (uint32_t)head.FileSize;
  result->EntryCount = scan.EntryCount;
}
