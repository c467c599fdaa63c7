// Entry extraction: the password gate of an encrypted entry, the stored copy
// or the inflater into the output file, and the checks of size, stream end
// and CRC before the file may take its real name.
#include "archive/current_entry.h"
#include "archive/zip_format.h"
#include "decode/decoder.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "core/messages.h"
#include "core/report.h"
#include "core/settings.h"

namespace {

// The stored copy: whole pieces from the byte source's buffer into the
// output buffer, flushed each time it holds 2048 bytes. Byte for byte the
// same as NextByte into PutByte, without a call per byte.
void CopyStoredData() {
  ByteSource& source = g_Decoder.Source;
  OutputSink& sink = g_Decoder.Sink;
  for (;;) {
    if (source.Available == 0 && FillInput() == 0) return;
    uint32_t room = kOutputBufferSize - (uint32_t)sink.Count;
    uint32_t piece = source.Available < room ? source.Available : room;
    __builtin_memcpy(sink.Cursor, source.ReadPos, piece);  // the stub brings its own memcpy
    source.ReadPos += piece;
    source.Available -= piece;
    sink.Cursor += piece;
    sink.Count += (int32_t)piece;
    if ((uint32_t)sink.Count == kOutputBufferSize) FlushOutput();
  }
}

// The entry's data into the output file: the stored copy or the inflater.
// A deflate stream must decode cleanly and end exactly where the entry's
// data end.
void DecodeEntryData() {
  if (g_Decoder.Source.RemainingCompressed == 0) return;
  ShowUnzippingStatus();
  if (g_Entry.Method == zipfmt::kMethodStored) {
    CopyStoredData();
  } else if (Inflate() != kInflateOk || !StreamEndedAtDataEnd()) {
    ReportDataMismatch();
  }
}

}  // namespace

void PasswordGate() {
  const char* password = g_Settings.PasswordText;
  // An encrypted entry too short to hold its encryption header cannot be read
  // as one: the header read would run into the next record.
  if (password && g_Decoder.Source.RemainingCompressed < zipfmt::kEncryptionHeaderSize)
    ReportReadError(kReadEncryptionHeader);
  uint8_t checkByte =
      g_Entry.HasDescriptor ? (uint8_t)(g_Entry.DosTime >> 8) : (uint8_t)(g_Entry.Crc32 >> 24);
  if (CheckEncryptionHeader(password, checkByte)) return;
  g_Log.Subject = g_Entry.DisplayPath;  // the texts do not name the file
  ShowErrorAndAbort(GetMessageText(password ? kMsgWrongPassword : kMsgNoPassword));
}

void ReportDataMismatch() { ReportMessage(kMsgDataMismatch, g_Entry.DisplayPath); }

void ExtractEntry() {
  uint16_t method = g_Entry.Method;
  if (g_Decoder.Source.RemainingCompressed > 0 && method != zipfmt::kMethodStored &&
      method != zipfmt::kMethodDeflated)
    ShowErrorAndAbort(GetMessageText(kMsgUnsupportedMethod));

  g_Decoder.Crc32Register = 0xFFFFFFFFu;
  g_Decoder.Source.Encrypted = g_Entry.EntryEncrypted;
  ResetByteSource();
  ResetOutputSink();
  g_Decoder.Sink.EntryLimit = g_Entry.UncompressedSize;
  CreateOutputFile();
  DecodeEntryData();
  FlushLastOutput();
  if (g_Decoder.Sink.EntryWritten != g_Entry.UncompressedSize) ReportDataMismatch();

  uint32_t crc = ~g_Decoder.Crc32Register;
  g_Decoder.Crc32Register = crc;
  if (crc != g_Entry.Crc32) {
    int id = g_Entry.EntryEncrypted ? kMsgBadCrcEncrypted : kMsgBadCrc;
    ReportMessage(id, g_Entry.DisplayPath, crc, g_Entry.Crc32);
  }
  CommitOutputFile();
  g_Run.FilesUnzipped++;
}
