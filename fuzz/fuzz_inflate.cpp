// Fuzz target: the input is a raw deflate stream. It is inflated as an entry
// (byte source over the input, output to a sink) with both widths of the fast
// loop's bit word, which must agree byte for byte and on the result; whatever
// zlib inflates completely must come out the same; and a stream that decodes
// is inflated once more in memory, into a block it must fill exactly.
#include <stddef.h>
#include <stdint.h>
#include <zlib.h>

#include <vector>

#include "decode/inflate_template.h"
#include "fuzz/memory_platform.h"

namespace {

void Fail() { __builtin_trap(); }

bool Setup() {
  InstallMemoryPlatform();
  InstallTrappingHooks(nullptr);
  return true;
}

template <class Word>
int RunEntry(const uint8_t* data, size_t size, std::vector<uint8_t>* output, uint32_t* crc) {
  StartMemoryEntry(data, (uint32_t)size);
  int result = Inflater<Word>::Inflate();
  FinishMemoryEntry();
  *crc = ~g_Decoder.Crc32Register;
  output->swap(g_MemoryFiles.Written);
  return result;
}

// zlib's answer, or false when it does not finish the stream (or the output
// would be larger than this target cares to compare).
bool ZlibInflate(const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
  z_stream z = {};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = (uInt)size;
  int status = Z_OK;
  while (status == Z_OK && out->size() < (64u << 20)) {
    uint8_t chunk[32768];
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    status = inflate(&z, Z_NO_FLUSH);
    out->insert(out->end(), chunk, chunk + (sizeof chunk - z.avail_out));
    if (status == Z_BUF_ERROR) break;
  }
  inflateEnd(&z);
  return status == Z_STREAM_END;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Setup();
  (void)ready;
  // The input in a block of its own size, so any read past it is caught.
  std::vector<uint8_t> input(data, data + size);

  std::vector<uint8_t> wide, narrow;
  uint32_t wideCrc, narrowCrc;
  int wideResult = RunEntry<uint64_t>(input.data(), size, &wide, &wideCrc);
  int narrowResult = RunEntry<uint32_t>(input.data(), size, &narrow, &narrowCrc);
  if (wideResult < 0 || wideResult > 2) Fail();
  if (wideResult != narrowResult || wide != narrow || wideCrc != narrowCrc) Fail();
  if (wideCrc != (uint32_t)crc32(0, wide.data(), (uInt)wide.size())) Fail();

  std::vector<uint8_t> reference;
  if (ZlibInflate(input.data(), size, &reference)) {
    if (wideResult != 0 || wide != reference) Fail();
  }

  if (wideResult == 0) {
    // The same stream in memory: contiguous output, nothing beyond it.
    std::vector<uint8_t> block(wide.size() + 16, 0xA5);
    g_Decoder.Sink.Count = (int32_t)(size % 2048);  // as an earlier run may leave it
    uint32_t crcBefore = g_Decoder.Crc32Register;
    size_t writtenBefore = g_MemoryFiles.Written.size();
    if (InflateFromMemory(input.data(), (uint32_t)size, block.data()) != 0) Fail();
    for (size_t n = 0; n < wide.size(); n++)
      if (block[n] != wide[n]) Fail();
    for (size_t n = wide.size(); n < block.size(); n++)
      if (block[n] != 0xA5) Fail();
    if (g_Decoder.Crc32Register != crcBefore || g_MemoryFiles.Written.size() != writtenBefore)
      Fail();
  }
  return 0;
}
