// The checks by which start-up accepts its own file: the stub CRC, the header
// texts in front of the archive, the end record and the entry point.
//
// Malformed files are refused with the header-corrupt message rather than
// read past their bounds: an ArchiveStart too small to hold the PE headers it
// is said to follow, a header block before HeaderOffset or longer than 1256
// bytes, a header text longer than its limit, and a block whose five
// terminators do not all lie inside it. In installer mode (flag 0x400) a
// sixth text, the command, follows the five under the same rules; it must
// name a safe relative program, and the temporary-folder flag (0x2000)
// counts only together with it. Under flag 0x200000 every text must be
// UTF-8; without it the texts are in the ANSI code page, and those shown are
// converted to UTF-8 here, the form every text of the stub takes. Flags 0x2 and 0x4
// together are refused too.
#include "archive/zip_signatures.h"
#include "archive/current_entry.h"
#include "decode/decoder.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "platform/text_convert.h"
#include "core/messages.h"
#include "core/report.h"
#include "core/settings.h"
#include "stub/startup.h"

namespace {

const uint32_t kLfanewOffset = 0x3C;
const uint32_t kDosHeaderSize = 64;
const uint32_t kEntryPointOffset = 40;  // AddressOfEntryPoint after "PE\0\0"

// Reads exactly `count` bytes at `offset` of the open archive (Source.Archive).
bool ReadAt(FileHandle file, uint32_t offset, void* buffer, uint32_t count) {
  if (offset > 0x7FFFFFFFu) return false;
  if (g_Platform.SeekFile(file, (int32_t)offset, kSeekSet) != (int32_t)offset) return false;
  return g_Platform.ReadFile(file, buffer, count) == (int32_t)count;
}

// The first occurrence of the 8-byte signature, or -1.
int64_t FindSignature(const uint8_t* buffer, uint32_t size, const uint8_t* signature) {
  for (uint32_t i = 0; i + 8 <= size; i++) {
    if (buffer[i] == signature[0] && MemCompare(buffer + i, signature, 8) == 0) return i;
  }
  return -1;
}

// Verifies the image in `buffer`; false on any mismatch.
bool StubCrcMatches(uint8_t* buffer, uint32_t imageSize, uint32_t storedCrc,
                    const uint8_t* signature) {
  int64_t found = FindSignature(buffer, imageSize, signature);
  if (found < 0) return false;
  // The copy's StubCrc field counts as zero (only what lies inside the range).
  for (uint32_t i = (uint32_t)found + 8; i < (uint32_t)found + 12 && i < imageSize; i++)
    buffer[i] = 0;
  uint32_t start = 0;
  if (g_Settings.Config->Flags & kFlagCrcAfterHeaders) {
    if (imageSize < kDosHeaderSize) return false;
    uint32_t lfanew = ReadLe32(buffer + kLfanewOffset);
    if (lfanew >= imageSize || imageSize - lfanew <= kPeHeadersSize) return false;
    start = lfanew + kPeHeadersSize;
  }
  g_Decoder.Crc32Register = 0xFFFFFFFFu;
  UpdateCrc32(buffer + start, imageSize - start);
  return (g_Decoder.Crc32Register ^ 0xFFFFFFFFu) == storedCrc;
}

// Copies one header text of at most `limit` bytes into `to` (`size` bytes);
// null (header corrupt) when it is longer, runs out of the block or, under
// flag 0x200000, is not UTF-8. A text in the ANSI code page is converted to
// UTF-8 unless `asStored`. Returns the start of the next text.
const char* TakeHeaderText(const char* text, const char* end, char* to, uint32_t limit,
                           uint32_t size, bool asStored = false) {
  uint32_t n = 0;
  while (text + n < end && text[n]) n++;
  if (text + n >= end || n > limit) return nullptr;
  bool utf8 = (g_Settings.Config->Flags & kFlagUtf8Texts) != 0;
  if (utf8 && !IsValidUtf8(text, n)) return nullptr;
  if (to) {
    if (utf8 || asStored) {
      MemCopy(to, text, n);
      to[n] = 0;
    } else if (SystemTextToUtf8(text, n, to, size) < 0) {
      return nullptr;
    }
  }
  return text + n + 1;
}

}  // namespace

void CheckStubCrc(uint32_t imageSize, uint32_t storedCrc, const uint8_t* signature) {
  if (imageSize == 0) ReportHeaderCorrupt();
  uint8_t* buffer = static_cast<uint8_t*>(g_Platform.Allocate(imageSize));
  if (!buffer) ReportHeaderCorrupt();
  bool ok = ReadAt(g_Decoder.Source.Archive, 0, buffer, imageSize) &&
            StubCrcMatches(buffer, imageSize, storedCrc, signature);
  g_Platform.Release(buffer);
  if (!ok) ReportHeaderCorrupt();
}

void ReadHeaderTexts() {
  const StubConfig& config = *g_Settings.Config;
  bool runProgram = (config.Flags & kFlagRunProgram) != 0;
  if ((config.Flags & kFlagRunInTemp) && !runProgram) ReportHeaderCorrupt();
  // Replacing and keeping existing files at once: no builder writes both.
  if ((config.Flags & kFlagOverwrite) && (config.Flags & kFlagSkipExisting)) ReportHeaderCorrupt();
  if (config.HeaderOffset == 0) {
    if (runProgram) ReportHeaderCorrupt();
    return;
  }
  // A spanned set's texts are in the ".EXE" file on disk 1 (which start-up
  // has normally just made current, so this asks nothing).
  if (g_Settings.Spanned) SwitchVolume(1, true);
  if (config.ArchiveStart < config.HeaderOffset) ReportHeaderCorrupt();
  uint32_t length = config.ArchiveStart - config.HeaderOffset;
  if (length > kMaxHeaderBlock) ReportHeaderCorrupt();
  char block[kMaxHeaderBlock];
  if (!ReadAt(g_Decoder.Source.Archive, config.HeaderOffset, block, length)) ReportHeaderCorrupt();

  const char* end = block + length;
  char prompt[kPromptSize];
  const char* p = block;
  // The owner text is never shown, and the command goes to the system as
  // it is stored: both are kept as they are.
  p = TakeHeaderText(p, end, g_Settings.DestinationFolder, kHeaderTextLimits[0], kPathSize);
  if (p) p = TakeHeaderText(p, end, g_Settings.OwnerText, kHeaderTextLimits[1], 0, true);
  if (p) p = TakeHeaderText(p, end, prompt, kHeaderTextLimits[2], sizeof prompt);
  if (p) {
    bool caption = (config.Flags & kFlagCaption) != 0;
    p = TakeHeaderText(p, end, caption ? g_Settings.CaptionText : nullptr, kHeaderTextLimits[3],
                       sizeof g_Settings.CaptionText);
  }
  if (p)
    p = TakeHeaderText(p, end, g_Settings.InfoText, kHeaderTextLimits[4],
                       sizeof g_Settings.InfoText);
  if (p && runProgram) {
    p = TakeHeaderText(p, end, g_Settings.RunCommand, kRunCommandLimit, 0, true);
    const char* arguments = nullptr;
    if (p && !SplitRunCommand(g_Settings.RunCommand, g_Settings.RunProgram, &arguments))
      p = nullptr;
  }
  if (!p) ReportHeaderCorrupt();
  if (prompt[0]) {
    g_Settings.StartupPrompt = static_cast<char*>(g_Platform.Allocate(sizeof prompt));
    if (!g_Settings.StartupPrompt) ReportHeaderCorrupt();
    TextCopy(g_Settings.StartupPrompt, prompt, sizeof prompt);
  }
}

void CheckEndRecord() {
  uint8_t bytes[4];
  if (!ReadAt(g_Decoder.Source.Archive, g_Settings.Config->EocdOffset, bytes, 4) ||
      !IsZipSignature(bytes, kSigEndRecord))
    ShowErrorAndAbort(GetMessageText(kMsgDamaged));
}

bool CheckEntryPoint() {
  uint8_t* headers = static_cast<uint8_t*>(g_Platform.Allocate(kPeHeadersSize));
  if (!headers) return false;
  bool ok = false;
  FileHandle file = g_Platform.OpenFile(g_Settings.SelfPath, kShareDenyNone);
  if (file != kNoFile) {
    // The DOS header fits in the 248-byte buffer; only e_lfanew is kept.
    if (g_Platform.ReadFile(file, headers, kDosHeaderSize) == (int32_t)kDosHeaderSize) {
      uint32_t lfanew = ReadLe32(headers + kLfanewOffset);
      ok = ReadAt(file, lfanew, headers, kPeHeadersSize) &&
           ReadLe32(headers + kEntryPointOffset) == g_Settings.Config->EntryPointCheck;
    }
    g_Platform.CloseFile(file);
  }
  g_Platform.Release(headers);
  return ok;
}
