// The ByteSource: an entry's compressed data in pieces of at most 2048 bytes
// from the archive (decrypted in place when the entry is encrypted, across
// volume ends on spanned archives), or a block in memory in MemoryMode.
#include "decode/decode_internal.h"

namespace {

// A read failed or came short where that is fatal: read error 2. The hook
// ends the run; should it come back, the entry's data simply ends here.
uint32_t DataReadFailed() {
  if (g_Decoder.Hooks.ReadFailed) g_Decoder.Hooks.ReadFailed(kReadEntryData);
  g_Decoder.Source.Available = 0;
  return 0;
}

}  // namespace

void ResetByteSource() {
  ByteSource& source = g_Decoder.Source;
  source.ReadPos = source.InputBuffer;
  source.Available = 0;
}

uint32_t FillInput() {
  ByteSource& source = g_Decoder.Source;
  source.Available = 0;
  if (source.MemoryMode || source.RemainingCompressed == 0) return 0;
  uint32_t want =
      source.RemainingCompressed < kInputBufferSize ? source.RemainingCompressed : kInputBufferSize;
  int32_t got = g_Platform.ReadFile(source.Archive, source.InputBuffer, want);
  if (got < 0 || (uint32_t)got > want) return DataReadFailed();
  if ((uint32_t)got != want) {
    if (!source.Spanned) return DataReadFailed();
    // The volume ended inside the entry: go on with the next one. A piece
    // that came partly is used as it is; an empty one is read again there.
    if (g_Decoder.Hooks.VolumeEnded) g_Decoder.Hooks.VolumeEnded();
    if (got == 0) {
      got = g_Platform.ReadFile(source.Archive, source.InputBuffer, want);
      if (got < 0 || (uint32_t)got > want) return DataReadFailed();
      // Nothing on the next volume either: the entry's data ends here, and
      // every later request reports end of data without asking for disks.
      if (got == 0) source.RemainingCompressed = 0;
    }
  }
  source.RemainingCompressed -= (uint32_t)got;
  source.ReadPos = source.InputBuffer;
  if (source.Encrypted) DecryptBuffer(source.InputBuffer, (uint32_t)got);
  source.Available = (uint32_t)got;
  return (uint32_t)got;
}

int NextByte(uint16_t* cell) { return NextByteInline(cell); }
