// Entry extraction and output files: the password gate of an encrypted
// entry, the output file, the stored copy or the inflater, the last flush,
// the file's date and time, the CRC comparison, and the check after every
// write to an output file.
#include "archive/current_entry.h"
#include "decode/decoder.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "stub/messages.h"
#include "stub/report.h"
#include "stub/session.h"

namespace {

const uint32_t kEncryptionHeaderSize = 12;
const uint16_t kMethodStored = 0;
const uint16_t kMethodDeflated = 8;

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

// The last partial buffer: checksummed and written, not counted in BytesDone.
void FlushLastBuffer() {
  OutputSink& sink = g_Decoder.Sink;
  if (sink.Count <= 0) return;
  UpdateCrc32(sink.OutputBuffer, (uint32_t)sink.Count);
  int32_t written = g_Platform.WriteFile(sink.Output, sink.OutputBuffer, (uint32_t)sink.Count);
  CheckWrite(written, sink.Count);
}

[[noreturn]] void ReportWithPath(int id) {
  FormatText(g_Session.MessageBuffer, kMessageBufferSize, GetMessageText(id), g_Entry.DisplayPath);
  ShowErrorAndAbort(g_Session.MessageBuffer);
}

}  // namespace

void PasswordGate() {
  const char* password = g_Session.PasswordText;
  // An encrypted entry too short to hold its encryption header cannot be read
  // as one: the header read would run into the next record.
  if (password && g_Decoder.Source.RemainingCompressed < kEncryptionHeaderSize)
    ReportReadError(14);
  uint8_t checkByte = g_Entry.HasDescriptor ? (uint8_t)(g_Entry.DosTime >> 8)
                                            : (uint8_t)(g_Entry.Crc32 >> 24);
  if (CheckEncryptionHeader(password, checkByte)) return;
  ShowErrorAndAbort(GetMessageText(password ? kMsgWrongPassword : kMsgNoPassword));
}

void CreateOutputFile() {
  TextCopy(g_Entry.DisplayPath, g_Entry.EntryPath, kEntryPathSize);
  FileHandle file = g_Platform.CreateFile(g_Entry.DisplayPath);
  if (file == kNoFile) ReportWithPath(kMsgCannotCreate);
  g_Decoder.Sink.Output = file;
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

void ExtractEntry() {
  g_Decoder.Crc32Register = 0xFFFFFFFFu;
  g_Decoder.Source.Encrypted = g_Entry.EntryEncrypted;
  ResetByteSource();
  ResetOutputSink();
  CreateOutputFile();

  if (g_Decoder.Source.RemainingCompressed > 0) {
    if (g_Entry.Method == kMethodStored) {
      ShowUnzippingStatus();
      CopyStoredData();
    } else if (g_Entry.Method == kMethodDeflated) {
      ShowUnzippingStatus();
      Inflate();  // damage shows up as a CRC mismatch below
    } else {
      ShowErrorAndAbort(GetMessageText(kMsgUnsupportedMethod));
    }
  }

  g_Run.FilesUnzipped++;
  FlushLastBuffer();
  RestoreFileTime();
  g_Platform.CloseFile(g_Decoder.Sink.Output);
  g_Decoder.Sink.Output = kNoFile;

  uint32_t crc = ~g_Decoder.Crc32Register;
  g_Decoder.Crc32Register = crc;
  if (crc != g_Entry.Crc32) {
    FormatText(g_Session.MessageBuffer, kMessageBufferSize, GetMessageText(kMsgBadCrc),
               g_Entry.DisplayPath, crc, g_Entry.Crc32);
    ShowErrorAndAbort(g_Session.MessageBuffer);
  }
}
