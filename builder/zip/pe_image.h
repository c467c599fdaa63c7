// PE32 headers as the builder and the inspector see them: parsing the stub's
// DOS header, file header, optional header and section table, adding the
// archive section, and the PE header checksum.
#ifndef QSFX_BUILDER_PE_IMAGE_H
#define QSFX_BUILDER_PE_IMAGE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// Offsets from the PE signature (e_lfanew).
enum PeOffset : uint32_t {
  kPeMachine = 4,
  kPeNumberOfSections = 6,
  kPeSizeOfOptionalHeader = 20,
  kPeOptionalHeader = 24,
  kPeMagic = 24,
  kPeSizeOfInitializedData = 32,
  kPeAddressOfEntryPoint = 40,
  kPeSectionAlignment = 56,
  kPeFileAlignment = 60,
  kPeSizeOfImage = 80,
  kPeSizeOfHeaders = 84,
  kPeCheckSum = 88,
  kPeNumberOfRvaAndSizes = 116,
  kPeDataDirectories = 120,
};
static const uint32_t kDosLfanewOffset = 0x3C;
static const uint32_t kOptionalHeaderSize32 = 224;
static const uint32_t kSectionHeaderSize = 40;
static const uint32_t kSecurityDirectoryIndex = 4;

struct PeSection {
  char Name[9];  // NUL-terminated copy of the 8-byte name
  uint32_t VirtualSize;
  uint32_t VirtualAddress;
  uint32_t SizeOfRawData;
  uint32_t PointerToRawData;
  uint32_t Characteristics;
};

struct PeImage {
  uint32_t PeOffset = 0;      // e_lfanew
  uint32_t SectionTable = 0;  // file offset of the first section header
  uint32_t FileAlignment = 0;
  uint32_t SectionAlignment = 0;
  uint32_t SizeOfHeaders = 0;
  uint32_t SizeOfImage = 0;
  uint32_t SizeOfInitializedData = 0;
  uint32_t AddressOfEntryPoint = 0;
  uint32_t CheckSum = 0;
  uint32_t SecurityOffset = 0;  // certificate table (file offset), 0 = unsigned
  uint32_t SecuritySize = 0;
  std::vector<PeSection> Sections;

  uint32_t CheckSumOffset() const { return PeOffset + kPeCheckSum; }
  // End of the last section's raw data in the file.
  uint32_t RawEnd() const;
  // First virtual address after every section, aligned to SectionAlignment.
  uint32_t NextVirtualAddress() const;
};

// Parses the headers of a PE32 i386 image from the first `size` bytes of a
// file. On failure returns false and says why.
bool ParsePeHeaders(const uint8_t* data, size_t size, PeImage* image, std::string* why);

// The new last section: where it goes and what it holds.
struct NewSection {
  char Name[8];
  uint32_t Characteristics;
  uint32_t PointerToRawData;  // file-alignment boundary
  uint32_t ContentSize;       // bytes in use (VirtualSize)
};

// Adds `section` to the headers held in `headers` (a copy of the image's first
// bytes, at least up to the end of the new section header): the section
// header, NumberOfSections, SizeOfImage and SizeOfInitializedData. False with
// a reason when the header area has no room for another section header.
bool AddSection(std::vector<uint8_t>* headers, const PeImage& image, const NewSection& section,
                std::string* why);

uint32_t AlignUp(uint32_t value, uint32_t alignment);

// The PE header checksum: a ones' complement sum of the file's 16-bit
// little-endian words (the checksum field counted as zero), plus the file
// length. Bytes may be added in any pieces; each piece gives its file offset,
// which decides whether its bytes are low or high halves of a word.
class PeChecksum {
 public:
  void Add(const uint8_t* bytes, size_t count, uint64_t fileOffset);
  // Adds an already reduced sum of other bytes (see Residue).
  void AddResidue(uint32_t residue);
  // The sum so far, reduced modulo 0xFFFF.
  uint32_t Residue() const;
  uint32_t Finish(uint32_t fileLength) const;
  // Checksum of a sum reduced modulo 0xFFFF, as the word-by-word fold gives it
  // for any file that starts with a non-zero word.
  static uint32_t FromResidue(uint32_t residue, uint32_t fileLength);
  // What the bytes of a 32-bit value stored at `fileOffset` add to the sum.
  static uint32_t ResidueOfValue(uint32_t value, uint64_t fileOffset);

 private:
  uint64_t low_ = 0;   // bytes at even offsets
  uint64_t high_ = 0;  // bytes at odd offsets
};

#endif
