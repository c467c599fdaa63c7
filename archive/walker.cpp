// The archive walker: the record loop over the archive in file order, the
// local-entry steps, the skips over central headers and the end record, and
// the read-error report with its numeric codes.
#include "archive/current_entry.h"
#include "decode/decoder.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "stub/messages.h"
#include "stub/report.h"
#include "stub/session.h"

CurrentEntry g_Entry;

namespace {

const uint32_t kLocalHeaderSize = 26;
const uint32_t kCentralHeaderSize = 42;
const uint32_t kEndRecordSize = 18;
const int32_t kDescriptorSize = 16;

// Signatures as completed at start-up (the image holds none of them whole).
bool IsSignature(const uint8_t* bytes, ZipSignatureIndex which) {
  return MemCompare(bytes, g_Session.ZipSignatures[which], 4) == 0;
}

FileHandle Archive() { return g_Decoder.Source.Archive; }

// Exact-size read of the archive; true only when every byte arrived.
bool ReadExact(void* buffer, uint32_t count) {
  return g_Platform.ReadFile(Archive(), buffer, count) == (int32_t)count;
}

// Passes over `count` bytes: a relative seek whose result is not examined (a
// seek past the end shows up as a short read at the next signature); on a
// spanned archive the bytes are read through, onto the next disk if need be.
void SkipForward(uint32_t count) {
  if (!count) return;
  if (g_Session.Spanned) {
    SkipAcrossVolumes(count);
    return;
  }
  g_Platform.SeekFile(Archive(), (int32_t)count, kSeekCur);
}

// Reads `count` bytes of a record head. On a spanned archive a volume that
// ends inside them is followed onto the next one, where the rest is read;
// a short read there is `spannedCode`, a short read elsewhere `plainCode`.
void ReadRecordHead(uint8_t* buffer, uint32_t count, int plainCode, int spannedCode) {
  if (ReadAcrossVolumes(buffer, count)) return;
  ReportReadError(g_Session.Spanned ? spannedCode : plainCode);
}

[[noreturn]] void ReportNameTooLong() { ShowErrorAndAbort(GetMessageText(kMsgNameTooLong)); }

// Local header fields into CurrentEntry; the compressed size also becomes the
// byte source's count of entry bytes not yet read.
void StoreLocalHeader(const uint8_t* h) {
  g_Entry.VersionNeeded = ReadLe16(h + 0);
  g_Entry.GeneralFlags = ReadLe16(h + 2);
  g_Entry.Method = ReadLe16(h + 4);
  g_Entry.DosTime = ReadLe16(h + 6);
  g_Entry.DosDate = ReadLe16(h + 8);
  g_Entry.Crc32 = ReadLe32(h + 10);
  g_Entry.CompressedSize = ReadLe32(h + 14);
  g_Entry.UncompressedSize = ReadLe32(h + 18);
  g_Entry.NameLength = ReadLe16(h + 22);
  g_Entry.ExtraLength = ReadLe16(h + 24);
  g_Entry.EntryEncrypted = (g_Entry.GeneralFlags & 0x1) != 0;
  g_Entry.HasDescriptor = (g_Entry.GeneralFlags & 0x8) != 0;
  g_Decoder.Source.RemainingCompressed = g_Entry.CompressedSize;
}

void ProcessFolderEntry() {
  TextCopy(g_Entry.DisplayPath, g_Entry.EntryPath, kEntryPathSize);
  CreateFolders();
  if (g_Entry.UncompressedSize == 0 && g_Entry.CompressedSize != 0)
    SkipForward(g_Entry.CompressedSize);
}

void ProcessFileEntry() {
  TextCopy(g_Entry.DisplayPath, g_Entry.EntryPath, kEntryPathSize);
  BuildTargetPath();
  CreateFolders();
  if (!ConfirmOverwrite()) {
    // Skipped whole, encryption header included.
    SkipForward(g_Entry.CompressedSize);
    return;
  }
  if (g_Entry.EntryEncrypted) PasswordGate();
  ExtractEntry();
}

}  // namespace

void ReportReadError(int code) {
  char* text = g_Session.MessageBuffer;
  FormatText(text, kMessageBufferSize, GetMessageText(kMsgReadError), g_Session.SelfPath);
  uint32_t used = TextLength(text);
  FormatText(text + used, kMessageBufferSize - used, " <%d>", code);
  ShowErrorAndAbort(text);
}

void ReadEntryName(uint16_t length, char* buffer) {
  if (length && !ReadAcrossVolumes(buffer, length)) ReportReadError(1);
  buffer[length] = 0;
}

void ProcessLocalEntry() {
  uint8_t header[kLocalHeaderSize];
  ReadRecordHead(header, kLocalHeaderSize, 4, 3);
  StoreLocalHeader(header);
  if (g_Entry.NameLength > kMaxNameLength) ReportNameTooLong();
  ReadEntryName(g_Entry.NameLength, g_Entry.EntryPath);
  SkipForward(g_Entry.ExtraLength);

  // Streamed entries leave their sizes and CRC to the data descriptor; take
  // them from the central directory before anything depends on them.
  if (g_Entry.HasDescriptor && (g_Entry.CompressedSize == 0 || g_Entry.Crc32 == 0))
    ResolveDescriptorEntry();

  CheckStoredName();
  uint16_t n = g_Entry.NameLength;
  if (n > 0 && IsSeparator(g_Entry.EntryPath[n - 1])) {
    ProcessFolderEntry();
  } else {
    ProcessFileEntry();
  }
  // Flag bit 3 as it stands now, for folder, skipped and extracted entries.
  if (g_Entry.GeneralFlags & 0x8) SkipForward(kDescriptorSize);
}

void SkipCentralHeader() {
  uint8_t header[kCentralHeaderSize];
  if (!ReadExact(header, kCentralHeaderSize)) ReportReadError(6);
  uint16_t nameLength = ReadLe16(header + 24);
  if (nameLength > kMaxNameLength) ReportNameTooLong();
  ReadEntryName(nameLength, g_Entry.EntryPath);
  SkipForward(ReadLe16(header + 26));
  SkipForward(ReadLe16(header + 28));
}

void ReadEndRecord() {
  uint8_t record[kEndRecordSize];
  if (!ReadExact(record, kEndRecordSize)) ReportReadError(7);
  SkipForward(ReadLe16(record + 16));
}

void WalkArchive() {
  uint8_t sig[4];
  for (;;) {
    ReadRecordHead(sig, 4, 9, 8);
    if (IsSignature(sig, kSigLocalHeader)) {
      ProcessLocalEntry();
    } else if (IsSignature(sig, kSigSpanMarker)) {
      if (!g_Session.Spanned) ShowErrorAndAbort(GetMessageText(kMsgInvalidHeader));
    } else if (IsSignature(sig, kSigCentralHeader)) {
      if (g_Session.Spanned) return;
      SkipCentralHeader();
    } else if (IsSignature(sig, kSigEndRecord)) {
      ReadEndRecord();
      return;
    } else if (IsSignature(sig, kSigSpannedSingle)) {
      // Prepared for spanning, fits on one volume: nothing to do.
    } else if (!g_Session.Spanned) {
      ShowErrorAndAbort(GetMessageText(kMsgInvalidHeader));
    }
    // Spanned: unknown bytes are passed over four at a time.
  }
}
