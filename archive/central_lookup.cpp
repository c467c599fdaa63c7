// Sizes and CRC of streamed entries. A ZIP written to a pipe cannot go back
// to fill in the local header, so such an entry (flag bit 3) carries zeros
// there and the real values in a data descriptor after its data, where a
// forward reader cannot see them in time. The central directory repeats
// them: this finds the end record once per run, then the central header of
// the entry by its local-header position, and copies its CRC and sizes into
// CurrentEntry. The ArchiveHandle is put back where it was.
#include "archive/current_entry.h"
#include "decode/decoder.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "stub/session.h"

namespace {

const uint32_t kEndRecordBytes = 22;      // with its signature
const uint32_t kCentralHeaderBytes = 46;  // with its signature
const uint32_t kLocalHeaderBytes = 30;    // with its signature
const uint32_t kLongestComment = 65535;
const uint32_t kScanPiece = 1024;
const uint32_t kUnknown32 = 0xFFFFFFFFu;  // a 64-bit size stands elsewhere

FileHandle Archive() { return g_Decoder.Source.Archive; }

bool ReadAt(uint32_t position, uint8_t* buffer, uint32_t count) {
  if (g_Platform.SeekFile(Archive(), (int32_t)position, kSeekSet) != (int32_t)position) return false;
  return g_Platform.ReadFile(Archive(), buffer, count) == (int32_t)count;
}

bool IsEndRecordAt(const uint8_t* p) { return MemCompare(p, g_Session.ZipSignatures[kSigEndRecord], 4) == 0; }

// The end record: the one the configuration names, or the last one found in
// the file's tail whose comment fits before the end of the file.
bool FindEndRecord(uint32_t fileSize, uint32_t* found) {
  uint8_t piece[kScanPiece];
  const StubConfig* config = g_Session.Config;
  if (config && config->EocdOffset && config->EocdOffset + kEndRecordBytes <= fileSize &&
      ReadAt(config->EocdOffset, piece, 4) && IsEndRecordAt(piece)) {
    *found = config->EocdOffset;
    return true;
  }
  if (fileSize < kEndRecordBytes) return false;
  uint32_t floor = fileSize > kLongestComment + kEndRecordBytes + 512
                       ? fileSize - (kLongestComment + kEndRecordBytes + 512)
                       : 0;
  // Pieces from the end backwards, overlapping by three bytes so that no
  // signature falls between two pieces.
  uint32_t pieceEnd = fileSize;
  for (;;) {
    uint32_t pieceStart = pieceEnd - floor > kScanPiece ? pieceEnd - kScanPiece : floor;
    uint32_t length = pieceEnd - pieceStart;
    if (length < 4 || !ReadAt(pieceStart, piece, length)) return false;
    for (uint32_t i = length - 4 + 1; i-- > 0;) {
      if (!IsEndRecordAt(piece + i)) continue;
      uint32_t at = pieceStart + i;
      uint8_t record[kEndRecordBytes];
      if (at + kEndRecordBytes > fileSize || !ReadAt(at, record, kEndRecordBytes)) continue;
      if (at + kEndRecordBytes + ReadLe16(record + 20) > fileSize) continue;
      *found = at;
      return true;
    }
    if (pieceStart == floor) return false;
    pieceEnd = pieceStart + 3;
  }
}

void LocateCentralDirectory() {
  CentralIndex& index = g_Entry.Central;
  index.Searched = true;
  index.Usable = false;
  int32_t size = g_Platform.SeekFile(Archive(), 0, kSeekEnd);
  if (size <= 0) return;
  uint32_t endRecord;
  if (!FindEndRecord((uint32_t)size, &endRecord)) return;
  uint8_t record[kEndRecordBytes];
  if (!ReadAt(endRecord, record, kEndRecordBytes)) return;
  uint32_t directorySize = ReadLe32(record + 12);
  uint32_t directoryOffset = ReadLe32(record + 16);
  if (directorySize == kUnknown32 || directoryOffset == kUnknown32 || directorySize > endRecord)
    return;
  // The directory ends where the end record begins; the difference between
  // where it is and where the record says it is shifts every recorded
  // local-header offset the same way (a self-extractor counts them from the
  // start of its file, a plain ZIP from the start of the archive).
  index.Start = endRecord - directorySize;
  index.End = endRecord;
  index.OffsetShift = index.Start - directoryOffset;
  index.Cursor = index.Start;
  index.Usable = true;
}

// Looks for the central header of the local header at `localPosition`, from
// the cursor to the end of the directory and then once from its start.
bool FindCentralHeader(uint32_t localPosition, uint8_t* header) {
  CentralIndex& index = g_Entry.Central;
  uint32_t position = index.Cursor;
  bool wrapped = position == index.Start;
  for (;;) {
    if (position + kCentralHeaderBytes > index.End || !ReadAt(position, header, kCentralHeaderBytes) ||
        MemCompare(header, g_Session.ZipSignatures[kSigCentralHeader], 4) != 0) {
      if (wrapped) return false;
      wrapped = true;
      position = index.Start;
      continue;
    }
    uint32_t next = position + kCentralHeaderBytes + ReadLe16(header + 28) +
                    ReadLe16(header + 30) + ReadLe16(header + 32);
    if (ReadLe32(header + 42) + index.OffsetShift == localPosition) {
      index.Cursor = next;
      return true;
    }
    if (next <= position) return false;
    position = next;
  }
}

}  // namespace

void ResolveDescriptorEntry() {
  if (g_Session.Spanned) return;
  int32_t here = g_Platform.SeekFile(Archive(), 0, kSeekCur);
  uint32_t headerLength = kLocalHeaderBytes + g_Entry.NameLength + g_Entry.ExtraLength;
  if (here < 0 || (uint32_t)here < headerLength) return;
  if (!g_Entry.Central.Searched) LocateCentralDirectory();
  uint8_t header[kCentralHeaderBytes];
  if (g_Entry.Central.Usable && FindCentralHeader((uint32_t)here - headerLength, header)) {
    uint32_t crc = ReadLe32(header + 16);
    uint32_t compressed = ReadLe32(header + 20);
    uint32_t uncompressed = ReadLe32(header + 24);
    if (compressed != kUnknown32 && uncompressed != kUnknown32) {
      g_Entry.Crc32 = crc;
      g_Entry.CompressedSize = compressed;
      g_Entry.UncompressedSize = uncompressed;
      g_Decoder.Source.RemainingCompressed = compressed;
    }
  }
  g_Platform.SeekFile(Archive(), here, kSeekSet);
}
