// Rewriting ZIP input where a self-extractor needs it: every entry name as
// UTF-8 with flag bit 11 (from the Unicode Path extra field, from the OEM
// code page of names written on DOS and Windows, or taken as it is), and
// Zip64 records whose values all fit 32 bits turned into plain records. The
// local records and central headers are written anew with their offsets
// recomputed; each entry's data are copied unchanged. An archive that needs
// neither is left alone (and copied byte for byte by the scan's copy).
#ifndef QSFX_BUILDER_ZIP_REWRITE_H
#define QSFX_BUILDER_ZIP_REWRITE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "builder/zip/file_io.h"

// ---- names --------------------------------------------------------------------

// The code page of unflagged names written on DOS and Windows hosts: 437 by
// the built-in table, any other through iconv ("CP" and the number).
static const unsigned kDefaultOemCodePage = 437;

// Throws a Refusal when names cannot be converted from `codePage`.
void CheckCodePage(unsigned codePage);

// (IsUtf8, the strict UTF-8 check, lives with the payload checks.)
bool IsAscii(const std::string& bytes);
// Code page 437 to UTF-8 (every byte has a character).
std::string Cp437ToUtf8(const std::string& bytes);
// The host in "version made by" whose unflagged names are in an OEM code
// page: FAT (0), HPFS (6), NTFS (10 and 11: the numbers differ between
// tools), VFAT (14).
bool IsDosHost(uint8_t host);

struct DecodedName {
  bool Ok = false;
  std::string Utf8;
  bool FromUnicodeField = false;  // taken from the Unicode Path extra field
  std::string Problem;            // when not Ok: why, without the entry's label
};

// A stored name as it will appear: the Unicode Path extra field's name when
// its CRC matches the stored name; a name flagged as UTF-8 as it is; ASCII
// as it is; an unflagged name from a DOS or Windows host converted from
// `codePage`; any other name as it is when it is valid UTF-8. Anything else
// (or an invalid result) is not Ok.
DecodedName DecodeEntryName(const std::string& stored, uint16_t flags, uint8_t host,
                            const uint8_t* extra, size_t extraLength, unsigned codePage);

// A name for messages and listings: bytes that are not valid UTF-8 and
// control characters escaped as \xHH.
std::string EscapedName(const std::string& bytes);

// How `qsfx info` shows a stored name: decoded by the rules above (code page
// 437, no extra field), else escaped.
std::string DisplayName(const std::string& stored, uint16_t flags, uint8_t host);

// ---- the rewrite ------------------------------------------------------------------

struct RewriteEntry {
  // The central header as read, its Zip64 values resolved.
  std::vector<uint8_t> CentralFixed;
  std::string CentralName, Comment;
  std::vector<uint8_t> CentralExtra;
  uint64_t CompressedSize = 0, UncompressedSize = 0, LocalOffset = 0;  // true offset
  bool CentralZip64 = false;
  // The local record as the walk meets it.
  std::vector<uint8_t> LocalFixed;
  std::string LocalName;
  std::vector<uint8_t> LocalExtra;
  uint64_t LocalCompressed = 0, LocalUncompressed = 0;
  bool LocalZip64 = false;
  uint64_t DataStart = 0, DataLength = 0;
  uint32_t DescriptorLength = 0;  // 0, 16 or 24 (with 64-bit sizes)
  uint32_t DescriptorCrc = 0;
  uint64_t DescriptorCompressed = 0, DescriptorUncompressed = 0;
  // What the rewrite writes.
  DecodedName NewCentralName, NewLocalName;
  std::string NewComment;
};

struct ZipRewritePlan {
  bool Needed = false;
  bool Zip64 = false;  // Zip64 records to drop
  std::vector<RewriteEntry> Entries;
  std::vector<uint8_t> ArchiveComment;
  std::vector<std::string> Warnings;
};

// Reads the archive in `in` and decides whether it needs rewriting. Throws a
// Refusal for a name that cannot be converted (naming the entry) and for an
// archive that truly needs Zip64 (naming the limit). An archive it cannot
// make sense of is left to the scan, which says what is wrong with it
// (unless it uses Zip64, which only this reads).
ZipRewritePlan PlanZipRewrite(const InputFile& in, unsigned codePage);

// Writes the rewritten archive to `out` from its current position.
void WriteZipRewrite(const InputFile& in, const ZipRewritePlan& plan, OutputFile* out);

#endif
