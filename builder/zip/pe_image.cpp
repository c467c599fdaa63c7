// PE32 header parsing, the added section and the PE header checksum.
#include "builder/zip/pe_image.h"

#include <string.h>

#include "platform/text.h"

namespace {

// The message is written only when `why` is given; returning false lets each check end in one
// return.
bool Fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

// v & (v - 1) clears the lowest set bit, so only a single set bit leaves zero.
bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

// The alignment must be a power of two; e.g. AlignUp(0x1234, 0x200) gives 0x1400.
uint32_t AlignUp(uint32_t value, uint32_t alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}

// Sections with no raw data are skipped; with none left, the end is SizeOfHeaders.
uint32_t PeImage::RawEnd() const {
  uint32_t end = SizeOfHeaders;
  for (const PeSection& s : Sections)
    if (s.SizeOfRawData != 0 && s.PointerToRawData + s.SizeOfRawData > end)
      end = s.PointerToRawData + s.SizeOfRawData;
  return end;
}

uint32_t PeImage::NextVirtualAddress() const {
  uint32_t end = AlignUp(SizeOfHeaders, SectionAlignment);
  for (const PeSection& s : Sections) {
    // The larger of virtual and raw size is used, so the next address clears both.
    uint32_t size = s.VirtualSize > s.SizeOfRawData ? s.VirtualSize : s.SizeOfRawData;
    uint32_t top = AlignUp(s.VirtualAddress + size, SectionAlignment);
    if (top > end) end = top;
  }
  return end;
}

bool ParsePeHeaders(const uint8_t* data, size_t size, PeImage* image, std::string* why) {
  // 64 bytes cover the DOS header, including its e_lfanew field.
  if (size < 64 || data[0] != 'M' || data[1] != 'Z')
    return Fail(why, "not a Windows executable (no MZ header)");
  uint32_t pe = ReadLe32(data + kDosLfanewOffset);
  // The 64-bit sum keeps a huge e_lfanew from wrapping past the size check.
  if (pe < 64 || (uint64_t)pe + kPeOptionalHeader + kOptionalHeaderSize32 > size)
    return Fail(why, "not a Windows executable (bad e_lfanew)");
  if (memcmp(data + pe, "PE\0\0", 4) != 0)
    return Fail(why, "not a Windows executable (no PE signature)");
  // 0x14C is the i386 machine value; 0x10B is the PE32 optional-header magic.
  if (ReadLe16(data + pe + kPeMachine) != 0x14C) return Fail(why, "not an i386 executable");
  if (ReadLe16(data + pe + kPeMagic) != 0x10B ||
      ReadLe16(data + pe + kPeSizeOfOptionalHeader) != kOptionalHeaderSize32)
    return Fail(why, "not a PE32 executable (optional header is not the 224-byte PE32 form)");

  PeImage out;
  out.PeOffset = pe;
  out.SectionTable = pe + kPeOptionalHeader + kOptionalHeaderSize32;
  out.FileAlignment = ReadLe32(data + pe + kPeFileAlignment);
  out.SectionAlignment = ReadLe32(data + pe + kPeSectionAlignment);
  out.SizeOfImage = ReadLe32(data + pe + kPeSizeOfImage);
  out.SizeOfHeaders = ReadLe32(data + pe + kPeSizeOfHeaders);
  out.SizeOfInitializedData = ReadLe32(data + pe + kPeSizeOfInitializedData);
  out.AddressOfEntryPoint = ReadLe32(data + pe + kPeAddressOfEntryPoint);
  out.CheckSum = ReadLe32(data + pe + kPeCheckSum);
  // A file alignment must be a power of two from 0x200 to 0x10000, with a section alignment no
  // smaller; AlignUp relies on this.
  if (!IsPowerOfTwo(out.FileAlignment) || out.FileAlignment < 0x200 ||
      out.FileAlignment > 0x10000 || !IsPowerOfTwo(out.SectionAlignment) ||
      out.SectionAlignment < out.FileAlignment)
    return Fail(why, "executable has an unusable file or section alignment");
  uint32_t directories = ReadLe32(data + pe + kPeNumberOfRvaAndSizes);
  // The security directory is read only when the header lists that many directories; otherwise its
  // fields keep their defaults.
  if (directories > kSecurityDirectoryIndex) {
    const uint8_t* sec = data + pe + kPeDataDirectories + (size_t)8 * kSecurityDirectoryIndex;
    out.SecurityOffset = ReadLe32(sec);
    out.SecuritySize = ReadLe32(sec + 4);
  }
  uint32_t count = ReadLe16(data + pe + kPeNumberOfSections);
  if ((uint64_t)out.SectionTable + (uint64_t)count * kSectionHeaderSize > size)
    return Fail(why, "executable's section table runs past the end of the file");
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* h = data + out.SectionTable + (size_t)i * kSectionHeaderSize;
    PeSection s;
    memcpy(s.Name, h, 8);
    s.Name[8] = 0;
    s.VirtualSize = ReadLe32(h + 8);
    s.VirtualAddress = ReadLe32(h + 12);
    s.SizeOfRawData = ReadLe32(h + 16);
    s.PointerToRawData = ReadLe32(h + 20);
    s.Characteristics = ReadLe32(h + 36);
    out.Sections.push_back(s);
  }
  *image = out;
  return true;
}

bool AddSection(std::vector<uint8_t>* headers, const PeImage& image, const NewSection& section,
                std::string* why) {
  // The new header goes in the slot right after the last existing one.
  uint32_t at = image.SectionTable + (uint32_t)image.Sections.size() * kSectionHeaderSize;
  // The new header must fit in the header area, before the first section's data.
  uint32_t limit = image.SizeOfHeaders;
  for (const PeSection& s : image.Sections)
    if (s.SizeOfRawData != 0 && s.PointerToRawData < limit) limit = s.PointerToRawData;
  // The slot must lie before every section's raw data and inside the given header buffer.
  if (at + kSectionHeaderSize > limit || at + kSectionHeaderSize > headers->size())
    return Fail(why, "the stub has no room in its headers for another section header");
  uint8_t* h = headers->data() + at;
  // A slot holding any non-zero byte is refused.
  for (uint32_t i = 0; i < kSectionHeaderSize; ++i)
    if (h[i] != 0) return Fail(why, "the stub's header area after the section table is not free");

  // The raw size is rounded to FileAlignment, while the virtual size stays the exact content size.
  uint32_t rawSize = AlignUp(section.ContentSize, image.FileAlignment);
  uint32_t va = image.NextVirtualAddress();
  memcpy(h, section.Name, 8);
  WriteLe32(h + 8, section.ContentSize);
  WriteLe32(h + 12, va);
  WriteLe32(h + 16, rawSize);
  WriteLe32(h + 20, section.PointerToRawData);
  WriteLe32(h + 36, section.Characteristics);

  uint8_t* pe = headers->data() + image.PeOffset;
  // The section count, SizeOfImage and SizeOfInitializedData are updated; CheckSum is left as it
  // was.
  WriteLe16(pe + kPeNumberOfSections, (uint16_t)(image.Sections.size() + 1));
  WriteLe32(pe + kPeSizeOfImage, AlignUp(va + section.ContentSize, image.SectionAlignment));
  WriteLe32(pe + kPeSizeOfInitializedData, image.SizeOfInitializedData + rawSize);
  return true;
}

void PeChecksum::Add(const uint8_t* bytes, size_t count, uint64_t fileOffset) {
  size_t i = 0;
  // Bytes at even file offsets are low bytes of 16-bit words and go to low_; bytes at odd offsets
  // go to high_, so an odd start sends its first byte to high_.
  if ((fileOffset & 1) && count) high_ += bytes[i++];
  for (; i + 1 < count; i += 2) {
    low_ += bytes[i];
    high_ += bytes[i + 1];
  }
  if (i < count) low_ += bytes[i];
}

void PeChecksum::AddResidue(uint32_t residue) { low_ += residue; }

uint32_t PeChecksum::Residue() const {
  // high_ weighs 256 per byte; since 0x10000 leaves 1 modulo 0xFFFF, folding carries is the same
  // as reducing modulo 0xFFFF.
  return (uint32_t)((low_ % 0xFFFF + (high_ % 0xFFFF) * 256) % 0xFFFF);
}

uint32_t PeChecksum::Finish(uint32_t fileLength) const {
  return FromResidue(Residue(), fileLength);
}

uint32_t PeChecksum::FromResidue(uint32_t residue, uint32_t fileLength) {
  // The fold keeps a non-zero running sum non-zero, so a total that is a
  // multiple of 0xFFFF comes out as 0xFFFF.
  return (residue % 0xFFFF == 0 ? 0xFFFF : residue % 0xFFFF) + fileLength;
}

// Gives the residue a 32-bit value would add at fileOffset, which AddResidue can then add to a
// running sum without the bytes.
uint32_t PeChecksum::ResidueOfValue(uint32_t value, uint64_t fileOffset) {
  uint8_t b[4];
  WriteLe32(b, value);
  PeChecksum sum;
  sum.Add(b, 4, fileOffset);
  return sum.Residue();
}
