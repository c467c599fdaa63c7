// The central directory as the walk's reference. People and their ZIP tools
// see an archive through its central directory; a run walks the local
// records. So that both see the same files, a run over an archive that is
// not spanned loads the directory once and holds every local record against
// the next central header: same order, same offset, same name bytes,
// method, flag bits 0 and 3, CRC and sizes. Anything else ends the run
// before the record is written.
#include "archive/zip_signatures.h"
#include "archive/current_entry.h"
#include "archive/zip_format.h"
#include "decode/decoder.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "core/messages.h"
#include "core/report.h"
#include "core/settings.h"

using zipfmt::kCentralCommentLength;
using zipfmt::kCentralCompressedSize;
using zipfmt::kCentralCrc;
using zipfmt::kCentralExtraLength;
using zipfmt::kCentralFlags;
using zipfmt::kCentralHeaderSize;
using zipfmt::kCentralLocalOffset;
using zipfmt::kCentralMethod;
using zipfmt::kCentralNameLength;
using zipfmt::kCentralUncompressedSize;
using zipfmt::kEndCommentLength;
using zipfmt::kEndDirectoryOffset;
using zipfmt::kEndDirectorySize;
using zipfmt::kEndEntriesOnDisk;
using zipfmt::kEndEntriesTotal;
using zipfmt::kEndRecordSize;
using zipfmt::kLongestComment;

LoadedDirectory g_Directory;

namespace {

const uint32_t kScanPiece = 1024;
const uint16_t kComparedFlags = zipfmt::kFlagEncrypted | zipfmt::kFlagDescriptor;

FileHandle Archive() { return g_Decoder.Source.Archive; }

bool ReadAt(uint32_t position, uint8_t* buffer, uint32_t count) {
  if (g_Platform.SeekFile(Archive(), (int32_t)position, kSeekSet) != (int32_t)position)
    return false;
  return g_Platform.ReadFile(Archive(), buffer, count) == (int32_t)count;
}

bool IsEndRecordAt(const uint8_t* p) { return IsZipSignature(p, kSigEndRecord); }

// The end record: the last end-record signature in the file, as ZIP tools
// find it. A self-extractor's configuration names where its end record
// lies; any signature after that one (a second directory appended, or one
// in a comment) would make ZIP tools list another directory than the one
// the run follows, so it is refused. Without a configuration the search
// looks at the usual tail, and the last signature there must be a whole
// record: there is no falling back to an earlier one.
bool FindEndRecord(uint32_t fileSize, uint32_t* found) {
  uint8_t piece[kScanPiece];
  const StubConfig* config = g_Settings.Config;
  uint32_t named = config ? config->EocdOffset : 0;
  if (fileSize < kEndRecordSize || named > fileSize - kEndRecordSize) return false;
  uint32_t floor = named;
  if (!named && fileSize > kLongestComment + kEndRecordSize + 512)
    floor = fileSize - (kLongestComment + kEndRecordSize + 512);
  // Pieces from the end backwards, overlapping by three bytes so that no
  // signature falls between two pieces.
  uint32_t pieceEnd = fileSize;
  for (;;) {
    uint32_t pieceStart = pieceEnd - floor > kScanPiece ? pieceEnd - kScanPiece : floor;
    uint32_t length = pieceEnd - pieceStart;
    if (length < 4 || !ReadAt(pieceStart, piece, length)) return false;
    for (uint32_t i = length - 4 + 1; i-- > 0;) {
      if (!IsEndRecordAt(piece + i)) continue;
      uint32_t at = *found = pieceStart + i;
      if (named) return at == named;
      uint8_t record[kEndRecordSize];
      return at <= fileSize - kEndRecordSize && ReadAt(at, record, kEndRecordSize) &&
             ReadLe16(record + kEndCommentLength) <= fileSize - kEndRecordSize - at;
    }
    if (pieceStart == floor) return false;
    pieceEnd = pieceStart + 3;
  }
}

// The directory's headers, one after another from its start to its end,
// each with its signature and whole; their number is the end record's.
// Every listed name is checked on the way as the walk will check it, so an
// archive that lists one name the system cannot take writes nothing at all.
bool HeadersAreWhole(uint32_t listed) {
  const LoadedDirectory& d = g_Directory;
  uint32_t at = 0, count = 0;
  while (at < d.Size) {
    if (d.Size - at < kCentralHeaderSize) return false;
    const uint8_t* h = d.Headers + at;
    if (!IsZipSignature(h, kSigCentralHeader)) return false;
    uint16_t nameLength = ReadLe16(h + kCentralNameLength);
    uint32_t length = kCentralHeaderSize + nameLength + ReadLe16(h + kCentralExtraLength) +
                      ReadLe16(h + kCentralCommentLength);
    if (length > d.Size - at) return false;
    if (nameLength > kMaxNameLength) ReportNameTooLong();
    MemCopy(g_Entry.EntryPath, h + kCentralHeaderSize, nameLength);
    g_Entry.EntryPath[nameLength] = 0;
    g_Entry.NameLength = nameLength;
    g_Entry.GeneralFlags = ReadLe16(h + kCentralFlags);
    CheckStoredName();
    at += length;
    count++;
  }
  return count == listed;
}

// Ends the run: `name` (an entry's, or the archive's path) does not agree
// with the directory.
[[noreturn]] void ReportNotAsListed(const char* name) {
  char shown[kEntryPathSize * 4];
  EscapeControls(shown, sizeof shown, name);
  ReportMessage(kMsgNotAsListed, shown);
}

[[noreturn]] void ReportArchiveNotAsListed() { ReportNotAsListed(g_Settings.SelfPath); }

// One of CRC and sizes: a local header with a data descriptor may leave it
// 0 for the directory to give; otherwise both must say the same.
bool TakeListedValue(uint32_t* local, uint32_t listed) {
  if (*local == 0 && g_Entry.HasDescriptor) *local = listed;
  return *local == listed;
}

}  // namespace

void LoadCentralDirectory() {
  ReleaseCentralDirectory();
  LoadedDirectory& d = g_Directory;
  int32_t size = g_Platform.SeekFile(Archive(), 0, kSeekEnd);
  if (size <= 0) ReportArchiveNotAsListed();
  d.FileSize = (uint32_t)size;
  uint8_t record[kEndRecordSize];
  if (!FindEndRecord(d.FileSize, &d.EndRecord) || !ReadAt(d.EndRecord, record, kEndRecordSize))
    ReportArchiveNotAsListed();
  uint32_t directorySize = ReadLe32(record + kEndDirectorySize);
  uint32_t directoryOffset = ReadLe32(record + kEndDirectoryOffset);
  uint32_t listed = ReadLe16(record + kEndEntriesTotal);
  // The directory ends where the end record begins; where it lies and where
  // the record says it lies differ by the same amount as every recorded
  // local-header offset (a self-extractor counts them from the start of its
  // file, a plain ZIP from the start of the archive).
  if (directorySize > d.EndRecord || ReadLe16(record + kEndEntriesOnDisk) != listed)
    ReportArchiveNotAsListed();
  d.Start = d.EndRecord - directorySize;
  d.OffsetShift = d.Start - directoryOffset;
  d.Headers = static_cast<uint8_t*>(g_Platform.Allocate(directorySize));
  if (!d.Headers) ShowErrorAndAbort(kNotEnoughMemoryText);
  d.Size = directorySize;
  d.Cursor = 0;
  d.EntriesListed = listed;
  d.EntriesMatched = 0;
  if ((directorySize && !ReadAt(d.Start, d.Headers, directorySize)) || !HeadersAreWhole(listed))
    ReportArchiveNotAsListed();
}

void ReleaseCentralDirectory() {
  if (g_Directory.Headers) g_Platform.Release(g_Directory.Headers);
  g_Directory = LoadedDirectory();
}

void MatchCentralHeader(uint32_t localPosition) {
  LoadedDirectory& d = g_Directory;
  const char* name = g_Entry.EntryPath;
  if (d.Cursor >= d.Size) ReportNotAsListed(name);
  const uint8_t* h = d.Headers + d.Cursor;
  uint16_t nameLength = ReadLe16(h + kCentralNameLength);
  bool same =
      ReadLe32(h + kCentralLocalOffset) + d.OffsetShift == localPosition &&
      nameLength == g_Entry.NameLength &&
      MemCompare(h + kCentralHeaderSize, name, nameLength) == 0 &&
      ReadLe16(h + kCentralMethod) == g_Entry.Method &&
      (ReadLe16(h + kCentralFlags) & kComparedFlags) == (g_Entry.GeneralFlags & kComparedFlags) &&
      TakeListedValue(&g_Entry.Crc32, ReadLe32(h + kCentralCrc)) &&
      TakeListedValue(&g_Entry.CompressedSize, ReadLe32(h + kCentralCompressedSize)) &&
      TakeListedValue(&g_Entry.UncompressedSize, ReadLe32(h + kCentralUncompressedSize));
  if (!same) ReportNotAsListed(name);
  g_Decoder.Source.RemainingCompressed = g_Entry.CompressedSize;
  // A name the directory flags as UTF-8 is UTF-8, whatever the local header says.
  g_Entry.GeneralFlags |= ReadLe16(h + kCentralFlags) & zipfmt::kFlagUtf8;
  uint16_t extraLength = ReadLe16(h + kCentralExtraLength);
  g_Entry.UtcTime = ReadExactTime(h + kCentralHeaderSize + nameLength, extraLength);
  d.Cursor += kCentralHeaderSize + nameLength + extraLength + ReadLe16(h + kCentralCommentLength);
  d.EntriesMatched++;
}

void CheckDirectoryReached(uint32_t position) {
  const LoadedDirectory& d = g_Directory;
  uint32_t expected = d.Size ? d.Start : d.EndRecord;
  if (position != expected || d.Cursor != d.Size || d.EntriesMatched != d.EntriesListed)
    ReportArchiveNotAsListed();
}
