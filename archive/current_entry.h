// CurrentEntry: the one record of the entry being processed, overwritten by
// every local header, and the archive-walk operations that use it.
#ifndef QSFX_ARCHIVE_CURRENT_ENTRY_H
#define QSFX_ARCHIVE_CURRENT_ENTRY_H

#include <stdint.h>

static const uint32_t kEntryPathSize = 264;
static const uint32_t kMaxNameLength = 200;
// Longest target path accepted (characters, without the terminator).
static const uint32_t kMaxTargetPath = 260;

// Where the central directory lies, found once per run when a streamed entry
// (flag bit 3 with sizes left to its data descriptor) needs its real sizes.
struct CentralIndex {
  bool Searched;         // the end record has been looked for in this run
  bool Usable;           // found, and the directory lies where it says
  uint32_t Start;        // file position of the first central header
  uint32_t End;          // file position just after the last one
  uint32_t OffsetShift;  // added to a recorded local-header offset gives its file position
  uint32_t Cursor;       // where the next lookup starts (entries come in order)
};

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
  CentralIndex Central;
};

extern CurrentEntry g_Entry;

// Archive walk (one forward pass from the ArchiveHandle's position).
void WalkArchive();
void ProcessLocalEntry();
void SkipCentralHeader();
void ReadEndRecord();
void ReadEntryName(uint16_t length, char* buffer);
[[noreturn]] void ReportReadError(int code);
// For an entry whose local header leaves its CRC and sizes to the data
// descriptor: takes them from the matching central directory header (archives
// that are not spanned). Leaves the entry as it is when none is found; the
// ArchiveHandle keeps its position.
void ResolveDescriptorEntry();
// Refuses (message 14, naming the entry) a stored name that could land
// outside the destination folder or on something that is not a file.
void CheckStoredName();
bool StoredNameIsSafe(const char* name, uint16_t length);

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
static const uint16_t kNoDiskNumber = 0xFFFF;  // no usable "PKBACK#" label
uint16_t ReadDiskNumber(const char* drive);
void SwitchVolume(uint16_t wantedDisk, bool exeVolumes);
// Exact read of `count` bytes of the archive; on a spanned archive a volume
// that ends inside them is followed onto the next one. False when short.
bool ReadAcrossVolumes(void* buffer, uint32_t count);
// Spanned archives: passes over `count` bytes by reading them, switching
// volumes where one ends, so that skipped data never leave the walker
// inside them on the next disk.
void SkipAcrossVolumes(uint32_t count);

#endif
