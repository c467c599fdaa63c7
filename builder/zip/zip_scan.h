// Reading a ZIP archive as the builder takes it in: the end record, the
// central directory, the archive's true start inside the file, and the walk
// over the local records exactly as the stub will make it, held against the
// directory, so that anything the stub could not extract, or would extract
// differently from what ZIP tools show, is refused before a byte is written.
// Then the streaming copy that moves the archive to its place in the
// self-extractor, testing every entry's data as it passes and rewriting the
// central directory's offsets.
#ifndef QSFX_BUILDER_ZIP_SCAN_H
#define QSFX_BUILDER_ZIP_SCAN_H

#include <stdint.h>

#include <string>
#include <vector>

#include "builder/zip/file_io.h"
#include "builder/zip/zip_walk.h"

struct ZipEntryInfo {
  uint64_t LocalOffset = 0;  // true file offset of its local header in the input
  uint64_t DataStart = 0;    // true file offset of its data
  uint32_t CompressedSize = 0;
  uint32_t UncompressedSize = 0;
  uint32_t Crc = 0;
  uint16_t Flags = 0;
  uint16_t Method = 0;
  std::string Name;
  bool Folder = false;
  // The local header has a data descriptor and gets the central directory's
  // CRC and sizes written into it (the stub reads only the local header).
  bool PatchLocal = false;
};

struct ZipScan {
  uint64_t Start = 0;         // first local header (or the central directory when empty)
  uint64_t CentralStart = 0;  // true offset of the central directory
  uint32_t CentralSize = 0;
  int64_t OffsetShift = 0;  // true offset = recorded offset + OffsetShift
  uint64_t EndRecord = 0;   // true offset of the end record
  uint64_t End = 0;         // end of the archive comment
  uint32_t EntryCount = 0;
  uint64_t TotalSize = 0;  // sum of the uncompressed sizes
  bool AnyEncrypted = false;
  std::vector<ZipEntryInfo> Entries;  // in file order, which is the directory's order

  uint64_t Length() const { return End - Start; }
};

// Scans the archive in `input`; throws a Refusal that says what is wrong.
ZipScan ScanZip(const InputFile& input);

// Copies the archive from `input` to `output`, whose current position is where
// the archive's first byte goes, testing every entry's data on the way (a
// Refusal names the entry that does not test); offsets in the central
// directory and the end record are rewritten to count from the start of the
// output file.
void CopyArchive(const InputFile& input, const ZipScan& scan, OutputFile* output);

#endif
