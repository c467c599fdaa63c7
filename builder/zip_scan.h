// Reading a ZIP archive as the builder takes it in: the end record, the
// central directory, the archive's true start inside the file, and a walk
// over the local records exactly as the stub will make it, so that anything
// the stub could not extract is refused before a byte is written. Then the
// streaming copy that moves the archive to its place in the self-extractor,
// rewriting the central directory's offsets as the records pass.
#ifndef QSFX_BUILDER_ZIP_SCAN_H
#define QSFX_BUILDER_ZIP_SCAN_H

#include <stdint.h>

#include <string>
#include <vector>

#include "builder/file_io.h"

static const uint32_t kLocalHeaderSize = 30;
static const uint32_t kCentralHeaderSize = 46;
static const uint32_t kEndRecordSize = 22;
static const uint32_t kDescriptorSize = 16;
static const uint32_t kMaxEntryName = 200;

// One entry, as the central directory describes it.
// The fixed fields of a central directory header; `h` points at its
// signature (kCentralHeaderSize bytes).
struct CentralRecord {
  uint16_t Flags, Method, NameLength, ExtraLength, CommentLength, DiskStart;
  uint32_t Crc, CompressedSize, UncompressedSize, LocalOffset;
};
CentralRecord ReadCentralRecord(const uint8_t* h);

struct ZipEntryInfo {
  uint64_t LocalOffset = 0;       // true file offset of its local header in the input
  uint32_t CompressedSize = 0;
  uint32_t UncompressedSize = 0;
  uint32_t Crc = 0;
  uint16_t Flags = 0;
  uint16_t Method = 0;
  // The local header has a data descriptor and gets the central directory's
  // CRC and sizes written into it (the stub reads only the local header).
  bool PatchLocal = false;
};

struct ZipScan {
  uint64_t Start = 0;          // first local header (or the central directory when empty)
  uint64_t CentralStart = 0;   // true offset of the central directory
  uint32_t CentralSize = 0;
  int64_t OffsetShift = 0;     // true offset = recorded offset + OffsetShift
  uint64_t EndRecord = 0;      // true offset of the end record
  uint64_t End = 0;            // end of the archive comment
  uint32_t EntryCount = 0;
  uint64_t TotalSize = 0;      // sum of the uncompressed sizes
  bool AnyEncrypted = false;
  std::vector<ZipEntryInfo> Entries;  // in file order

  uint64_t Length() const { return End - Start; }
};

// Scans the archive in `input`; throws a Refusal that says what is wrong.
ZipScan ScanZip(const InputFile& input);

// Copies the archive from `input` to `output`, whose current position is where
// the archive's first byte goes; offsets in the central directory and the end
// record are rewritten to count from the start of the output file.
void CopyArchive(const InputFile& input, const ZipScan& scan, OutputFile* output);

#endif
