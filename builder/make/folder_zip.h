// Zipping a folder for a self-extractor: every file and folder below it in
// sorted order, DOS dates from the modification times, raw deflate at the
// highest level or stored when that is not smaller. The same folder always
// gives the same bytes.
#ifndef QSFX_BUILDER_FOLDER_ZIP_H
#define QSFX_BUILDER_FOLDER_ZIP_H

#include <stdint.h>
#include <time.h>

#include <string>
#include <vector>

#include "builder/zip/file_io.h"

// DOS date (high 16 bits) and time (low 16 bits) of a local time; times
// before 1980 become 1980-01-01 00:00, after 2107 the last day of 2107.
uint32_t DosDateTime(time_t when);

struct FolderItem {
  std::string Name;  // relative path with '/', folders ending in '/'
  bool IsFolder = false;
};

// Everything below `folder`, sorted by name. `skipPath`, if it names an
// existing file, is left out (the self-extractor being rebuilt into the same
// folder). Anything that is neither a regular file nor a folder (links,
// devices) is left out with a line in `warnings`.
std::vector<FolderItem> ListFolder(const std::string& folder, const std::string& skipPath,
                                   std::vector<std::string>* warnings);

// Writes the ZIP archive of the listed items into `output` (already created,
// nothing written yet). Throws a Refusal when a file cannot be read or the
// archive would need Zip64.
void WriteFolderZip(const std::string& folder, const std::vector<FolderItem>& items,
                    OutputFile* output);

#endif
