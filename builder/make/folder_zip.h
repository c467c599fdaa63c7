// Zipping a folder for a self-extractor: every file and folder below it in
// sorted order, names as UTF-8, DOS dates and extended timestamps from the
// modification times, raw deflate or stored when that is not smaller (or a
// sample shows it would barely shrink), compressed on all cores. The same
// folder always gives the same bytes, whatever the number of threads.
#ifndef QSFX_BUILDER_FOLDER_ZIP_H
#define QSFX_BUILDER_FOLDER_ZIP_H

#include <stdint.h>
#include <time.h>

#include <string>
#include <vector>

#include "builder/zip/file_io.h"
#include "builder/zip/payload_checks.h"

// DOS date (high 16 bits) and time (low 16 bits) of a local time; times
// before 1980 become 1980-01-01 00:00, after 2107 the last day of 2107.
uint32_t DosDateTime(time_t when);

struct FolderItem {
  std::string Name;  // relative path with '/', folders ending in '/'
  bool IsFolder = false;
  uint64_t Size = 0;  // of a file, when it was listed
};

// Everything below `folder`, sorted by name. `skipPath`, if it names an
// existing file, is left out (the self-extractor being rebuilt into the same
// folder). Symbolic links are left out, or with `followLinks` taken as what
// they point to (a link back to a folder that holds it, or to nothing, is
// left out); FIFOs, sockets and devices are left out and never opened. Each
// kind left out gets one line in `warnings`: how many, and the first five.
std::vector<FolderItem> ListFolder(const std::string& folder, const std::string& skipPath,
                                   bool followLinks, std::vector<std::string>* warnings);

// The listed items as the payload checks take them.
std::vector<PayloadEntry> FolderPayload(const std::vector<FolderItem>& items);

// How the folder's files are compressed: `Best` the strongest (and slowest)
// level; `Jobs` threads (0: one per online CPU).
struct FolderCompression {
  bool Best = false;
  int Jobs = 0;
};

// Writes the ZIP archive of the listed items into `output` (already created,
// nothing written yet). Names that are not ASCII carry the UTF-8 flag (bit
// 11); every entry carries its modification time in an extended timestamp
// (0x5455) beside the DOS time, when the time fits its 32 bits. Throws a
// Refusal when a file cannot be read, is no longer a plain file, its name is
// not UTF-8, or the archive would need Zip64.
void WriteFolderZip(const std::string& folder, const std::vector<FolderItem>& items,
                    bool followLinks, const FolderCompression& compression, OutputFile* output);

#endif
