// The archive walker: the record loop over the archive in file order, the
// local-entry steps, where each record's successor lies, and the read-error
// report with its numeric codes.
#include "archive/zip_signatures.h"
#include "archive/current_entry.h"
#include "archive/zip_format.h"
#include "decode/decoder.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "core/messages.h"
#include "core/report.h"
#include "core/settings.h"

CurrentEntry g_Entry;

namespace {

const uint32_t kLocalHeaderBody = zipfmt::kLocalHeaderBody;
const uint32_t kEndRecordBody = zipfmt::kEndRecordBody;
const uint32_t kDescriptorSize = zipfmt::kDescriptorSize;

FileHandle Archive() { return g_Decoder.Source.Archive; }

// Exact-size read of the archive; true only when every byte arrived.
bool ReadExact(void* buffer, uint32_t count) {
  return g_Platform.ReadFile(Archive(), buffer, count) == (int32_t)count;
}

// Where the walk stands in an archive that is not spanned.
uint32_t ArchivePosition() {
  int32_t position = g_Platform.SeekFile(Archive(), 0, kSeekCur);
  if (position < 0) ReportReadError(kReadSignature);
  return (uint32_t)position;
}

// Puts the walk on `position` of an archive that is not spanned: a position
// past the end of the file, or a seek that fails, is a read error.
void MoveTo(uint64_t position) {
  if (position > g_Directory.FileSize ||
      g_Platform.SeekFile(Archive(), (int32_t)position, kSeekSet) != (int32_t)position)
    ReportReadError(kReadOutsideFile);
}

// Passes over `count` bytes: forward only, and never past the end of the
// file; on a spanned archive the bytes are read through, onto the next disk
// if need be.
void SkipForward(uint32_t count) {
  if (!count) return;
  if (g_Settings.Spanned) {
    SkipAcrossVolumes(count);
    return;
  }
  MoveTo((uint64_t)ArchivePosition() + count);
}

// Reads `count` bytes of a record head. On a spanned archive a volume that
// ends inside them is followed onto the next one, where the rest is read;
// a short read there is `spannedCode`, a short read elsewhere `plainCode`.
void ReadRecordHead(uint8_t* buffer, uint32_t count, int plainCode, int spannedCode) {
  if (ReadAcrossVolumes(buffer, count)) return;
  ReportReadError(g_Settings.Spanned ? spannedCode : plainCode);
}

// Local header fields into CurrentEntry; the compressed size also becomes the
// byte source's count of entry bytes not yet read.
void StoreLocalHeader(const uint8_t* h) {
  using namespace zipfmt;
  const uint32_t k = kSignatureSize;  // the fields' offsets count it
  g_Entry.VersionNeeded = ReadLe16(h + kLocalVersionNeeded - k);
  g_Entry.GeneralFlags = ReadLe16(h + kLocalFlags - k);
  g_Entry.Method = ReadLe16(h + kLocalMethod - k);
  g_Entry.DosTime = ReadLe16(h + kLocalTime - k);
  g_Entry.DosDate = ReadLe16(h + kLocalDate - k);
  g_Entry.Crc32 = ReadLe32(h + kLocalCrc - k);
  g_Entry.CompressedSize = ReadLe32(h + kLocalCompressedSize - k);
  g_Entry.UncompressedSize = ReadLe32(h + kLocalUncompressedSize - k);
  g_Entry.NameLength = ReadLe16(h + kLocalNameLength - k);
  g_Entry.ExtraLength = ReadLe16(h + kLocalExtraLength - k);
  g_Entry.EntryEncrypted = (g_Entry.GeneralFlags & zipfmt::kFlagEncrypted) != 0;
  g_Entry.HasDescriptor = (g_Entry.GeneralFlags & zipfmt::kFlagDescriptor) != 0;
  g_Entry.UtcTime = 0;
  g_Decoder.Source.RemainingCompressed = g_Entry.CompressedSize;
}

// A folder entry: the folders are made; its data, if it has any, are never
// read as anything.
void ProcessFolderEntry() {
  TextCopy(g_Entry.DisplayPath, g_Entry.EntryPath, kEntryPathSize);
  CreateFolders();
}

// A file entry: false when it was passed over at the overwrite question
// (its data are then still ahead).
bool ProcessFileEntry() {
  TextCopy(g_Entry.DisplayPath, g_Entry.EntryPath, kEntryPathSize);
  BuildTargetPath();
  CreateFolders();
  if (!ConfirmOverwrite()) return false;
  if (g_Entry.EntryEncrypted) PasswordGate();
  ExtractEntry();
  return true;
}

}  // namespace

void ReportNameTooLong() { ShowErrorAndAbort(GetMessageText(kMsgNameTooLong)); }

void ReportReadError(int code) {
  char* text = g_MessageBuffer;
  FormatText(text, kMessageBufferSize, GetMessageText(kMsgReadError), g_Settings.SelfPath);
  uint32_t used = TextLength(text);
  FormatText(text + used, kMessageBufferSize - used, " <%d>", code);
  ShowErrorAndAbort(text);
}

void ReadEntryName(uint16_t length, char* buffer) {
  if (length && !ReadAcrossVolumes(buffer, length)) ReportReadError(kReadEntryName);
  buffer[length] = 0;
}

// One local record, its signature read at `position` (archives that are not
// spanned). Whatever the entry's data turn out to hold and however much of
// them the decoder takes, the next record is looked for right after them.
void ProcessLocalEntry(uint32_t position) {
  uint8_t header[kLocalHeaderBody];
  ReadRecordHead(header, kLocalHeaderBody, kReadLocalHeader, kReadSpannedHeader);
  StoreLocalHeader(header);
  if (g_Entry.NameLength > kMaxNameLength) ReportNameTooLong();
  ReadEntryName(g_Entry.NameLength, g_Entry.EntryPath);

  bool spanned = g_Settings.Spanned;
  uint64_t next = 0;
  if (spanned) {
    SkipForward(g_Entry.ExtraLength);
  } else {
    // Held against the directory before anything else is done with it; a
    // streamed entry's CRC and sizes come from there.
    MatchCentralHeader(position);
    uint64_t dataStart =
        (uint64_t)position + zipfmt::kLocalHeaderSize + g_Entry.NameLength + g_Entry.ExtraLength;
    next = dataStart + g_Entry.CompressedSize + (g_Entry.HasDescriptor ? kDescriptorSize : 0);
    if (next > g_Directory.FileSize) ReportReadError(kReadOutsideFile);
    MoveTo(dataStart);
  }

  CheckStoredName();
  uint16_t n = g_Entry.NameLength;
  bool folder = n > 0 && IsSeparator(g_Entry.EntryPath[n - 1]);
  bool dataAhead = true;  // a folder's data, or a file's passed over
  if (folder) {
    ProcessFolderEntry();
  } else {
    dataAhead = !ProcessFileEntry();
  }
  if (!spanned) {
    MoveTo(next);
    return;
  }
  if (dataAhead) SkipForward(g_Entry.CompressedSize);
  if (g_Entry.HasDescriptor) SkipForward(kDescriptorSize);
}

void ReadEndRecord() {
  uint8_t record[kEndRecordBody];
  if (!ReadExact(record, kEndRecordBody)) ReportReadError(kReadEndRecord);
  SkipForward(ReadLe16(record + zipfmt::kEndCommentLength - zipfmt::kSignatureSize));
}

void WalkArchive() {
  bool spanned = g_Settings.Spanned;
  uint8_t sig[4];
  for (;;) {
    uint32_t position = spanned ? 0 : ArchivePosition();
    ReadRecordHead(sig, 4, kReadSignature, kReadSpannedSignature);
    if (IsZipSignature(sig, kSigLocalHeader)) {
      ProcessLocalEntry(position);
    } else if (IsZipSignature(sig, kSigSpanMarker)) {
      if (!spanned) ShowErrorAndAbort(GetMessageText(kMsgInvalidHeader));
    } else if (IsZipSignature(sig, kSigCentralHeader)) {
      // The walk ends at the first central header: nothing after it is
      // extracted, and every listed entry must have been met by now.
      if (!spanned) CheckDirectoryReached(position);
      return;
    } else if (IsZipSignature(sig, kSigEndRecord)) {
      if (spanned)
        ReadEndRecord();
      else
        CheckDirectoryReached(position);
      return;
    } else if (IsZipSignature(sig, kSigSpannedSingle)) {
      // Prepared for spanning, fits on one volume: nothing to do.
    } else if (!spanned) {
      ShowErrorAndAbort(GetMessageText(kMsgInvalidHeader));
    }
    // Spanned: unknown bytes are passed over four at a time.
  }
}
