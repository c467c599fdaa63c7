// CurrentEntry: the one record of the entry being processed, overwritten by
// every local header, and the archive-walk operations that use it.
#ifndef QSFX_ARCHIVE_CURRENT_ENTRY_H
#define QSFX_ARCHIVE_CURRENT_ENTRY_H

#include <stdint.h>

static const uint32_t kEntryPathSize = 264;
static const uint32_t kMaxNameLength = 200;

struct CurrentEntry {
  // The 26 local-header bytes after the signature, field by field. The
  // compressed size lives on as g_Decoder.Source.RemainingCompressed.
  uint16_t VersionNeeded;
  uint16_t GeneralFlags;
  uint16_t Method;
  uint16_t DosTime;
  uint16_t DosDate;
  uint32_t Crc32;
  uint32_t CompressedSize;
  uint32_t UncompressedSize;
  uint16_t NameLength;
  uint16_t ExtraLength;
  bool EntryEncrypted;              // flag bit 0 (also set at start-up from the config)
  bool HasDescriptor;               // flag bit 3
  char EntryPath[kEntryPathSize];   // stored name, then the target path
  char DisplayPath[kEntryPathSize]; // path named in messages
};

extern CurrentEntry g_Entry;

// Archive walk (one forward pass from the ArchiveHandle's position).
void WalkArchive();
void ProcessLocalEntry();
void SkipCentralHeader();
void ReadEndRecord();
void ReadEntryName(uint16_t length, char* buffer);
[[noreturn]] void ReportReadError(int code);

// Target paths, folders and overwrite decisions.
void BuildTargetPath();
void CreateFolders();
bool ConfirmOverwrite();
void ShowUnzippingStatus();
const char* LastPathComponent(const char* text);
bool PathExists(const char* path);
bool DriveIsValid(const char* path);
void AddTrailingSeparator(char* text);  // text has room for one more byte

// Entry extraction and output files.
void PasswordGate();
void ExtractEntry();
void CreateOutputFile();
void RestoreFileTime();
void CheckWrite(int32_t written, int32_t expected);

// Spanned volumes.
uint16_t ReadDiskNumber(const char* drive);
void SwitchVolume(uint16_t wantedDisk, bool exeVolumes);

#endif
