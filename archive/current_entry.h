// CurrentEntry: the one record of the entry being processed, overwritten by
// every local header, and the archive-walk operations that use it.
#ifndef QSFX_ARCHIVE_CURRENT_ENTRY_H
#define QSFX_ARCHIVE_CURRENT_ENTRY_H

#include <stdint.h>

#include "platform/platform.h"

// Names are UTF-8: room for a target path of kMaxTargetPath UTF-16 units at
// three bytes each, and for any stored name of kMaxNameLength bytes once
// decoded from the ANSI code page.
static const uint32_t kEntryPathSize = 784;
static const uint32_t kMaxNameLength = 200;
// Longest target path accepted (UTF-16 units, as Windows counts them,
// without the terminator).
static const uint32_t kMaxTargetPath = 260;

// The archive's central directory, loaded at the start of a run over an
// archive that is not spanned (written by LoadCentralDirectory and
// MatchCentralHeader only).
struct LoadedDirectory {
  uint8_t* Headers;         // the directory's bytes (null when not loaded)
  uint32_t Size;            // bytes at Headers
  uint32_t Start;           // file position of the first central header
  uint32_t EndRecord;       // file position of the end record
  uint32_t OffsetShift;     // added to a recorded local-header offset gives its file position
  uint32_t Cursor;          // offset in Headers of the header the next local record must match
  uint32_t EntriesListed;   // the end record's count
  uint32_t EntriesMatched;  // local records matched so far
  uint32_t FileSize;        // size of the archive file
};

extern LoadedDirectory g_Directory;

// The entry being processed: written by the walk from each local header (and
// from the central directory, for what a data descriptor left out), the
// target path by the path rules, TempPath by the output file.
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
  uint16_t NameLength;  // after CheckStoredName, of the decoded name
  uint16_t ExtraLength;
  bool EntryEncrypted;  // flag bit 0
  bool HasDescriptor;   // flag bit 3
  // The exact modification time from the directory's extra fields, in
  // 100-nanosecond units since 1601 (UTC); 0 when there is none and the
  // DOS time (local time) is all there is.
  uint64_t UtcTime;
  char EntryPath[kEntryPathSize];    // stored name, decoded to UTF-8, then the target path
  char DisplayPath[kEntryPathSize];  // path named in messages
  // The output file's temporary name while it is being written (empty
  // otherwise); whoever ends the run removes it.
  char TempPath[kTempPathSize];
};

extern CurrentEntry g_Entry;

// Archive walk (one forward pass from Source.Archive's position).
void WalkArchive();
void ProcessLocalEntry(uint32_t position);
void ReadEndRecord();
void ReadEntryName(uint16_t length, char* buffer);
[[noreturn]] void ReportReadError(int code);

// The central directory (archives that are not spanned). Load finds the end
// record and reads the whole directory, ending the run (message 41) when it
// is missing or malformed. MatchCentralHeader holds the local record just
// read (at `localPosition`) against the next central header, fills in CRC
// and sizes that a data descriptor left to the directory, and ends the run
// (message 41) on any difference. CheckDirectoryReached ends the walk's
// check where the first central header (or the end record) is met at
// `position`: every listed entry must have been matched.
void LoadCentralDirectory();
void ReleaseCentralDirectory();
void MatchCentralHeader(uint32_t localPosition);
void CheckDirectoryReached(uint32_t position);
// Decodes the stored name to UTF-8 (a name flagged as UTF-8 must be
// well-formed; any other is in the system's code page) and refuses it
// (message 14, naming the entry) when it could land outside the destination
// folder or on something that is not a file, or (message 25) when the
// system takes names through a code page that cannot hold it.
void CheckStoredName();
// Ends the run: a stored name longer than kMaxNameLength bytes.
[[noreturn]] void ReportNameTooLong();
bool StoredNameIsSafe(const char* name, uint16_t length);

// Target paths, folders and overwrite decisions.
void BuildTargetPath();
void CreateFolders();
// Forgets the folders CreateFolders found or made (at the start of a run).
void ForgetCheckedFolders();
bool ConfirmOverwrite();
void ShowUnzippingStatus();
const char* LastPathComponent(const char* text);
bool DriveIsValid(const char* path);
void AddTrailingSeparator(char* text);  // text has room for one more byte

// Entry extraction.
void PasswordGate();
void ExtractEntry();

// Output files: CreateOutputFile opens a new temporary file beside the
// target (message 28 when it cannot); CommitOutputFile dates it, closes it
// and renames it over the target.
void CreateOutputFile();
void CommitOutputFile();
void RestoreFileTime();
// The exact modification time in an extra field block: the NTFS field's
// (0x000A, attribute 1) or else the extended timestamp's (0x5455, when its
// flags say it holds one), in 100-nanosecond units since 1601; 0 when there
// is neither. Reads nothing outside `length` bytes.
uint64_t ReadExactTime(const uint8_t* extra, uint32_t length);
void CheckWrite(int32_t written, int32_t expected);
// Ends the run with message 40 for the current entry: its data do not
// match its sizes.
[[noreturn]] void ReportDataMismatch();
// Closes and removes a partly written output file (the run's way out).
void DiscardOutputFile();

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
