// The ZIP records as the builder's tools read them: the one end-record
// search, the central directory, and the one walk over the local records,
// made by the engine's rules and held against the directory field by field;
// then each entry's data tested with the engine's own decoder. The scan of
// an input archive, the inspection of a self-extractor and the spanned sets
// all read archives through here.
#ifndef QSFX_BUILDER_ZIP_WALK_H
#define QSFX_BUILDER_ZIP_WALK_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "archive/zip_format.h"
#include "builder/zip/file_io.h"

static const uint32_t kMaxEntryName = 200;
static const uint32_t kKeptNameBytes = 241;

// ---- the end record -------------------------------------------------------

struct EndRecord {
  uint64_t Offset = 0;  // of its signature
  uint16_t DiskNumber = 0, DirectoryDisk = 0, EntriesOnDisk = 0, EntriesTotal = 0;
  uint32_t DirectorySize = 0, DirectoryOffset = 0;
  uint16_t CommentLength = 0;
  uint8_t Bytes[zipfmt::kEndRecordSize] = {};
  uint64_t End() const { return Offset + zipfmt::kEndRecordSize + CommentLength; }
};
// The fields of the 22 bytes at `bytes` (its signature first).
EndRecord ParseEndRecord(const uint8_t* bytes, uint64_t offset);

enum class EndSearch {
  // The record and its comment end the file, or only zero bytes follow them
  // (a ZIP archive as tools write it; bsdtar writing to a pipe pads its
  // output to whole blocks).
  kEndsFile,
  // As a run looks for it: the last record in the file's tail, whose comment
  // must fit inside the file (a self-extractor's section padding may follow).
  kCommentFits,
};
// Either way the last end-record signature in the file's tail decides: when
// it is not an end record as `mode` takes it, nothing is found (an earlier
// signature is never taken in its place).

struct EndSearchResult {
  bool Found = false;
  EndRecord Record;
  // When nothing was found: the last signature's comment would run past the
  // end of the file, or (kEndsFile) other bytes than zeros follow it.
  bool CommentTooLong = false, TrailingData = false;
  uint64_t LastSignature = 0;  // where that signature is
};
EndSearchResult FindEndRecord(const InputFile& in, EndSearch mode);

// ---- the central directory --------------------------------------------------

struct CentralEntry {
  uint64_t HeaderOffset = 0;  // file offset of its central header
  uint16_t MadeBy = 0;        // version made by: the host in its high byte
  uint16_t Flags = 0, Method = 0, DiskStart = 0;
  uint16_t ExtraLength = 0, CommentLength = 0;
  uint32_t Crc = 0, CompressedSize = 0, UncompressedSize = 0;
  uint32_t LocalOffset = 0;  // as recorded
  uint16_t NameLength = 0;
  // The stored bytes; of a name over kMaxEntryName bytes only the first
  // kKeptNameBytes are kept (enough to show; such a name is refused anyway).
  std::string Name;
  bool Zip64Extra = false;  // extra field 0x0001
  bool AesExtra = false;    // extra field 0x9901
};

// The fixed fields of the central header at `h` (its signature first).
CentralEntry ParseCentralHeader(const uint8_t* h);

struct CentralDirectory {
  uint64_t Start = 0;                 // file offset of the first central header
  uint64_t End = 0;                   // just after the last header read
  int64_t OffsetShift = 0;            // file offset = recorded offset + OffsetShift
  std::vector<CentralEntry> Entries;  // in directory order
  uint64_t LocalOffset(size_t i) const {
    return (uint64_t)((int64_t)Entries[i].LocalOffset + OffsetShift);
  }
};

// Reads `count` central headers from `start`, none reaching past `limit`.
// False, with `why`, when one is not there whole.
bool ReadCentralDirectory(const InputFile& in, uint64_t start, uint64_t limit, uint32_t count,
                          CentralDirectory* directory, std::string* why);

// ---- the walk ----------------------------------------------------------------

// One local record as the walk meets it.
struct LocalRecord {
  uint64_t Offset = 0;  // of its signature
  uint16_t Flags = 0, Method = 0, NameLength = 0, ExtraLength = 0;
  std::string Name;
  bool Zip64Extra = false, AesExtra = false;
  // The CRC and sizes a run works with: the local header's, or for a
  // streamed header (flag bit 3 with zero CRC or compressed size) the
  // directory's.
  uint32_t Crc = 0, CompressedSize = 0, UncompressedSize = 0;
  bool Streamed = false;
  bool Folder = false;  // the name ends with a separator
  uint64_t DataStart = 0;
  uint64_t Next = 0;  // data start + compressed size (+ the data descriptor)
  bool Encrypted() const { return (Flags & zipfmt::kFlagEncrypted) != 0; }
  bool Descriptor() const { return (Flags & zipfmt::kFlagDescriptor) != 0; }
};

enum class WalkEnd { kCentralHeader, kEndRecord, kVolumeEnd, kFailed };

struct WalkResult {
  std::vector<LocalRecord> Records;
  WalkEnd End = WalkEnd::kFailed;
  uint64_t EndOffset = 0;  // where the walk stopped
  uint32_t Markers = 0;    // "PK00" markers passed over
  std::string Problem;     // kFailed: why, naming the entry where there is one
  bool Ok() const { return End != WalkEnd::kFailed; }
};

// Walks the local records from `start` as a run does: a record ends at its
// data start + compressed size (+16 for a data descriptor, whose signature
// must be there) whatever its data hold; the walk ends at the first central
// header (or an end record); "PK00" markers are passed over; anything else
// is an invalid header. With `directory`, record n must be the directory's
// entry n: at its offset, with identical name bytes, method, flag bits 0 and
// 3, CRC and sizes; every record lies inside [start, limit) and the walk
// must end at the directory's start having met every entry it lists.
// Without a directory (a spanned set's first volume) a volume may end
// anywhere, "PK 7 8" is passed over and unknown bytes four at a time.
WalkResult WalkLocalRecords(const InputFile& in, uint64_t start, uint64_t limit,
                            const CentralDirectory* directory);

// "entry 2 'readme.txt'": the entry's number in walk order and its name.
std::string EntryLabel(size_t index, const std::string& name);
// A stored name as printable text in quotes (control characters and bytes
// that are not UTF-8 as \xHH).
std::string QuotedName(const std::string& name);

// ---- testing an entry's data ----------------------------------------------------

// Tests an entry's data with the engine's decoder, reading its compressed
// bytes once and handing each piece to `copy` (when given) as it is read.
// A deflated entry must decode, its stream must end exactly at the
// compressed size, and the output must be as long as the declared size and
// carry the declared CRC; a stored entry must be as long as declared with
// the right CRC; a folder entry carries nothing (an empty deflate stream at
// most). Encrypted entries cannot be decoded without the password: only
// their structure is checked, and `tested` comes back false. Natively all of
// this runs on one thread; the platform table and the decoder record are put
// back as they were. Empty when the entry tests, else what is wrong with it
// (without its label).
std::string TestEntryData(const InputFile& in, const LocalRecord& record,
                          const std::function<void(const uint8_t*, size_t)>& copy, bool* tested);

#endif
