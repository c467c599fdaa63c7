// A platform table for the fuzz targets: the "archive" is a block in memory
// (read in pieces that a target may cut short), output files go to a sink
// that keeps what was written, memory comes from calloc. Anything the
// decoders must never ask for in these runs traps.
#ifndef QSFX_FUZZ_MEMORY_PLATFORM_H
#define QSFX_FUZZ_MEMORY_PLATFORM_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "decode/decoder.h"
#include "platform/platform.h"

struct MemoryFiles {
  const uint8_t* Archive = nullptr;  // the archive's bytes
  uint32_t ArchiveSize = 0;
  uint32_t ArchivePos = 0;
  const uint8_t* PieceLimits = nullptr;  // successive caps on read sizes (0: none)
  uint32_t PieceLimitCount = 0;
  uint32_t PieceIndex = 0;
  std::vector<uint8_t> Written;  // everything written to output files
};

inline MemoryFiles g_MemoryFiles;

inline int32_t MemoryRead(FileHandle, void* buffer, uint32_t count) {
  MemoryFiles& f = g_MemoryFiles;
  if (f.PieceLimitCount) {
    uint32_t cap = f.PieceLimits[f.PieceIndex++ % f.PieceLimitCount];
    if (cap < count) count = cap;
  }
  uint32_t left = f.ArchiveSize - f.ArchivePos;
  if (count > left) count = left;
  memcpy(buffer, f.Archive + f.ArchivePos, count);
  f.ArchivePos += count;
  return (int32_t)count;
}

inline int32_t MemoryWrite(FileHandle, const void* buffer, uint32_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  g_MemoryFiles.Written.insert(g_MemoryFiles.Written.end(), p, p + count);
  return (int32_t)count;
}

inline void* MemoryAllocate(uint32_t size) { return calloc(1, size); }
inline void MemoryRelease(void* block) { free(block); }
inline void MemoryUpdateMeter(uint16_t percent) {
  if (percent > 100) __builtin_trap();
}

inline bool MemoryVectorRegistersSaved() { return true; }  // as on Linux

// Installs the table and the decoder's work buffers once per process. CRC-32
// folds with carry-less multiplication where the processor has it, as the
// stub does on NT.
inline void InstallMemoryPlatform() {
  PlatformTable table = {};
  table.ReadFile = MemoryRead;
  table.WriteFile = MemoryWrite;
  table.Allocate = MemoryAllocate;
  table.Release = MemoryRelease;
  table.UpdateMeter = MemoryUpdateMeter;
  table.VectorRegistersSaved = MemoryVectorRegistersSaved;
  g_Platform = table;
  BuildCrc32Table();
  if (!AllocateWorkBuffers()) __builtin_trap();
}

// Decoder hooks for one stream in memory: a failed read, a failed or short
// write and an allocation failure never happen, so each traps; so does a
// volume's end unless `volumeEnded` is given (a read the fuzzer cuts short,
// taken up again as the next volume of a spanned set would be).
inline void InstallTrappingHooks(void (*volumeEnded)()) {
  g_Decoder.Hooks.ReadFailed = [](int) { __builtin_trap(); };
  g_Decoder.Hooks.VolumeEnded = volumeEnded;
  if (!volumeEnded) g_Decoder.Hooks.VolumeEnded = [] { __builtin_trap(); };
  g_Decoder.Hooks.CheckWrite = [](int32_t written, int32_t expected) {
    if (written != expected) __builtin_trap();
  };
  g_Decoder.Hooks.OutOfMemory = [] { __builtin_trap(); };
}

// Starts an entry over `size` bytes of `archive` as the entry's data.
inline void StartMemoryEntry(const uint8_t* archive, uint32_t size) {
  MemoryFiles& f = g_MemoryFiles;
  f.Archive = archive;
  f.ArchiveSize = size;
  f.ArchivePos = 0;
  f.PieceIndex = 0;
  f.Written.clear();
  ByteSource& source = g_Decoder.Source;
  source.Archive = 3;
  source.RemainingCompressed = size;
  source.Encrypted = false;
  source.Spanned = false;
  source.MemoryMode = false;
  ResetByteSource();
  ResetOutputSink();
  g_Decoder.Sink.Output = 4;
  g_Decoder.Crc32Register = 0xFFFFFFFFu;
}

// What ExtractEntry does after the decoder: the last partial buffer.
inline void FinishMemoryEntry() {
  OutputSink& sink = g_Decoder.Sink;
  if (sink.Count > 0) {
    UpdateCrc32(sink.OutputBuffer, (uint32_t)sink.Count);
    MemoryWrite(sink.Output, sink.OutputBuffer, (uint32_t)sink.Count);
    sink.Count = 0;
    sink.Cursor = sink.OutputBuffer;
  }
}

#endif
