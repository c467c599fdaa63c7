// Entry extraction and output files: the password gate of an encrypted
// entry, the temporary output file, the stored copy or the inflater, the
// checks of size, stream end and CRC, and only then the file's date and its
// real name; the check after every write; the removal of a file that did not
// come out whole.
#include "archive/current_entry.h"
#include "archive/zip_format.h"
#include "decode/decoder.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "stub/messages.h"
#include "stub/report.h"
#include "stub/session.h"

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

[[noreturn]] void ReportWithPath(int id) {
  FormatText(g_Session.MessageBuffer, kMessageBufferSize, GetMessageText(id), g_Entry.DisplayPath);
  ShowErrorAndAbort(g_Session.MessageBuffer);
}

// The output file under a temporary name in the target's folder; the target
// itself is not touched until the entry has come out whole.
void CreateOutputFile() {
  TextCopy(g_Entry.DisplayPath, g_Entry.EntryPath, kEntryPathSize);
  FileHandle file = g_Platform.CreateTempFile(g_Entry.DisplayPath, g_Entry.TempPath);
  if (file == kNoFile) {
    g_Entry.TempPath[0] = 0;
    ReportWithPath(kMsgCannotCreate);
  }
  g_Decoder.Sink.Output = file;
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

// Sets the date, closes, and gives the file its real name, replacing an
// existing file there.
void CommitOutputFile() {
  RestoreFileTime();
  g_Platform.CloseFile(g_Decoder.Sink.Output);
  g_Decoder.Sink.Output = kNoFile;
  if (!g_Platform.ReplaceFile(g_Entry.TempPath, g_Entry.DisplayPath)) {
    DiscardOutputFile();
    ReportWithPath(kMsgCannotCreate);
  }
  g_Entry.TempPath[0] = 0;
}

}  // namespace

void PasswordGate() {
  const char* password = g_Session.PasswordText;
  // An encrypted entry too short to hold its encryption header cannot be read
  // as one: the header read would run into the next record.
  if (password && g_Decoder.Source.RemainingCompressed < zipfmt::kEncryptionHeaderSize)
    ReportReadError(kReadEncryptionHeader);
  uint8_t checkByte = g_Entry.HasDescriptor ? (uint8_t)(g_Entry.DosTime >> 8)
                                            : (uint8_t)(g_Entry.Crc32 >> 24);
  if (CheckEncryptionHeader(password, checkByte)) return;
  ShowErrorAndAbort(GetMessageText(password ? kMsgWrongPassword : kMsgNoPassword));
}

void RestoreFileTime() {
  uint16_t time = g_Entry.DosTime;
  uint16_t seconds2 = time & 0x1F, minutes = (time >> 5) & 0x3F, hours = time >> 11;
  if (seconds2 > 29) seconds2 = 29;
  if (minutes > 59) minutes = 59;
  if (hours > 23) hours = 23;
  uint16_t date = g_Entry.DosDate;
  uint16_t day = date & 0x1F, month = (date >> 5) & 0xF, year = date >> 9;
  if (day == 0) day = 1;
  if (month == 0) month = 1;
  if (month > 12) month = 12;
  g_Platform.SetFileDosTime(g_Decoder.Sink.Output, (uint16_t)((year << 9) | (month << 5) | day),
                            (uint16_t)((hours << 11) | (minutes << 5) | seconds2));
}

void CheckWrite(int32_t written, int32_t expected) {
  if (written == -1 || written != expected) ReportWithPath(kMsgWriteError);
  if (g_Platform.PumpMessages()) AbortRun(kRunFailed);
}

void ReportDataMismatch() { ReportWithPath(kMsgDataMismatch); }

void DiscardOutputFile() {
  if (g_Decoder.Sink.Output != kNoFile) {
    g_Platform.CloseFile(g_Decoder.Sink.Output);
    g_Decoder.Sink.Output = kNoFile;
  }
  if (g_Entry.TempPath[0]) {
    g_Platform.DeleteFile(g_Entry.TempPath);
    g_Entry.TempPath[0] = 0;
  }
}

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
    FormatText(g_Session.MessageBuffer, kMessageBufferSize, GetMessageText(id),
               g_Entry.DisplayPath, crc, g_Entry.Crc32);
    ShowErrorAndAbort(g_Session.MessageBuffer);
  }
  CommitOutputFile();
  g_Run.FilesUnzipped++;
}
