// Resource section reading and writing, icon files, version information,
// and the stub rebranded with them.
#include "builder/make/pe_resources.h"

#include <string.h>

#include <algorithm>
#include <map>
#include <set>

#include "platform/text.h"

namespace {

// Sizes of the resource-tree records in bytes: a directory header, one directory entry and one
// data entry. Offsets inside a directory header (the named and numbered counts at 12 and 14) rely
// on the 16-byte header.
const uint32_t kDirectoryHeaderSize = 16;
const uint32_t kDirectoryEntrySize = 8;
const uint32_t kDataEntrySize = 16;
// In a directory entry this bit marks either a name that is a string offset (first field) or a
// target that is a subdirectory (second field); the low 31 bits are an offset from the start of
// the section.
const uint32_t kHighBit = 0x80000000u;
// Slot of the resource table in the PE data directories; the image must declare more than this
// many directories for the slot to exist.
const uint32_t kResourceDirectoryIndex = 2;
// 4 << 20 is 4 MiB, the limit that ParseIconFile's message states.
const size_t kMaxIconFile = 4u << 20;
const uint32_t kMaxIconImages = 64;
const uint32_t kIconHeaderSize = 6;
const uint32_t kIconEntrySize = 16;
const uint32_t kGroupEntrySize = 14;
const uint32_t kBitmapHeaderSize = 40;
const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Returns false so that a check can end with `return Fail(...)`; the text is kept only when the
// caller asked for one.
bool Fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

// PNG fields are big-endian, unlike the little-endian PE and icon fields read through
// ReadLe16/ReadLe32.
uint32_t ReadBe32(const uint8_t* p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// ---- reading the tree ------------------------------------------------------

struct TreeReader {
  // A reference to the caller's section bytes, so the vector must outlive the reader; all offsets
  // in the tree are relative to its start.
  const std::vector<uint8_t>& Section;
  uint32_t Rva;
  std::string* Why;
  // Guards against a tree whose entries point back at a directory already read, which would
  // otherwise recurse without end.
  std::set<uint32_t> Seen;  // directories met, so that none is read twice

  // Written as a subtraction so that offset plus length cannot overflow: offset 10 and length
  // 2^64-5 on a 20-byte section fail, since 2^64-5 > 10.
  bool Has(uint64_t offset, uint64_t length) const {
    return offset <= Section.size() && length <= Section.size() - offset;
  }

  // A name field without the high bit is a number and must fit 16 bits; with it, the low bits
  // point at a length-prefixed UTF-16 string.
  bool ReadKey(uint32_t field, ResourceKey* key) {
    if (!(field & kHighBit)) {
      if (field > 0xFFFF) return Fail(Why, "a resource number is over 65535");
      *key = ResourceKey::Number((uint16_t)field);
      return true;
    }
    uint32_t at = field & ~kHighBit;
    if (!Has(at, 2)) return Fail(Why, "a resource name lies outside the resource section");
    // The length counts UTF-16 units, not bytes, so a name of 3 units spans 2 + 6 bytes.
    uint32_t length = ReadLe16(&Section[at]);
    if (!Has(at + 2, (uint64_t)length * 2))
      return Fail(Why, "a resource name runs past the resource section");
    key->Named = true;
    key->Name.clear();
    // Units are copied as they stand, without any check that surrogates pair up.
    for (uint32_t i = 0; i < length; ++i) key->Name += (char16_t)ReadLe16(&Section[at + 2 + 2 * i]);
    return true;
  }

  // Reads the directory at `offset`, `level` 0 (types), 1 (names) or 2
  // (languages), filling `item` on the way down.
  bool ReadDirectory(uint32_t offset, int level, ResourceItem* item,
                     std::vector<ResourceItem>* items) {
    if (!Has(offset, kDirectoryHeaderSize))
      return Fail(Why, "a resource directory lies outside the resource section");
    // insert().second is false when the offset was already in Seen, which rejects both cycles and
    // two parents sharing a directory.
    if (!Seen.insert(offset).second) return Fail(Why, "a resource directory is reached twice");
    // Named and numbered entry counts are added; the entries are read as one run regardless of
    // which kind each is.
    uint32_t count = (uint32_t)ReadLe16(&Section[offset + 12]) + ReadLe16(&Section[offset + 14]);
    if (!Has((uint64_t)offset + kDirectoryHeaderSize, (uint64_t)count * kDirectoryEntrySize))
      return Fail(Why, "a resource directory's entries run past the resource section");
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* e = &Section[offset + kDirectoryHeaderSize + i * kDirectoryEntrySize];
      uint32_t nameField = ReadLe32(e);
      uint32_t target = ReadLe32(e + 4);
      bool isDirectory = (target & kHighBit) != 0;
      // Levels 0 and 1 must point at subdirectories; their keys go into item->Type and item->Name
      // before descending, so a leaf sees the type and name of its own path.
      if (level < 2) {
        if (!isDirectory) return Fail(Why, "the resource tree is not three levels deep");
        if (!ReadKey(nameField, level == 0 ? &item->Type : &item->Name)) return false;
        if (!ReadDirectory(target & ~kHighBit, level + 1, item, items)) return false;
        continue;
      }
      if (isDirectory) return Fail(Why, "the resource tree is deeper than three levels");
      // At the language level the name field is used directly as the language, so a string name
      // (high bit set) is rejected too.
      if (nameField > 0xFFFF) return Fail(Why, "a resource language is no number");
      if (!Has(target, kDataEntrySize))
        return Fail(Why, "a resource data entry lies outside the resource section");
      uint32_t dataRva = ReadLe32(&Section[target]);
      uint32_t size = ReadLe32(&Section[target + 4]);
      // The data entry holds an RVA, so subtracting the section's RVA gives the offset in Section;
      // an RVA below the section, or a size running past its end, fails.
      if (dataRva < Rva || !Has(dataRva - Rva, size))
        return Fail(Why, "a resource's data lie outside the resource section");
      item->Language = (uint16_t)nameField;
      item->CodePage = ReadLe32(&Section[target + 8]);
      item->Data.assign(Section.begin() + (dataRva - Rva),
                        Section.begin() + (dataRva - Rva + size));
      // Pushes a copy, so later leaves can reuse and overwrite the shared item.
      items->push_back(*item);
    }
    return true;
  }
};

// ---- writing the tree ------------------------------------------------------

// Windows searches names first, in order, then numbers in ascending order.
bool KeyLess(const ResourceKey& a, const ResourceKey& b) {
  // Named keys sort before numbered ones, which is also the order that WriteResources' directory
  // headers count them in (named first, then numbered).
  if (a.Named != b.Named) return a.Named;
  return a.Named ? a.Name < b.Name : a.Id < b.Id;
}

// Wraps KeyLess so it can serve as the comparator of the maps below.
struct KeyOrder {
  bool operator()(const ResourceKey& a, const ResourceKey& b) const { return KeyLess(a, b); }
};

using LanguageMap = std::map<uint16_t, size_t>;  // language -> item index
using NameMap = std::map<ResourceKey, LanguageMap, KeyOrder>;
using TypeMap = std::map<ResourceKey, NameMap, KeyOrder>;

// Both writers need `at` plus the field width to lie inside `out`; WriteResources sizes its buffer
// ahead of time for this.
void Put16(std::vector<uint8_t>* out, size_t at, uint32_t v) {
  WriteLe16(&(*out)[at], (uint16_t)v);
}
void Put32(std::vector<uint8_t>* out, size_t at, uint32_t v) { WriteLe32(&(*out)[at], v); }

// A directory with 3 entries takes 16 + 3 * 8 = 40 bytes.
uint32_t DirectorySize(size_t entries) {
  return kDirectoryHeaderSize + (uint32_t)entries * kDirectoryEntrySize;
}

// ---- version information ---------------------------------------------------

// UTF-8 to UTF-16; false on a malformed sequence, an overlong form or a
// surrogate.
bool Utf8ToUtf16(const std::string& text, std::u16string* out) {
  // Decodes one sequence per loop, where the lead byte gives the number of continuation bytes (0
  // to 3) and their payload bits are shifted in six at a time.
  out->clear();
  for (size_t i = 0; i < text.size();) {
    uint8_t c = (uint8_t)text[i];
    uint32_t cp;
    size_t extra;
    if (c < 0x80) {
      cp = c;
      extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      extra = 3;
    } else {
      return false;
    }
    // A lead byte whose continuation bytes would run past the end fails; with extra 0 this never
    // fires, because i < size.
    if (i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      uint8_t t = (uint8_t)text[i + k];
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    // Smallest code point each length may encode: C0 80 decodes to 0, under 0x80, and is rejected
    // as overlong.
    static const uint32_t kLeast[4] = {0, 0x80, 0x800, 0x10000};
    // NUL is rejected as well, so no text can end early inside the zero-terminated UTF-16 strings.
    if (cp < kLeast[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0)
      return false;
    // Code points above the BMP become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving
    // 0xD83D then 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      *out += (char16_t)(0xD800 + (cp >> 10));
      *out += (char16_t)(0xDC00 + (cp & 0x3FF));
    } else {
      *out += (char16_t)cp;
    }
    i += extra + 1;
  }
  return true;
}

// Pads with zeros up to the next multiple of 4, measured from the start of the vector, so
// alignment holds only relative to where the block starts.
void Align4(std::vector<uint8_t>* out) {
  while (out->size() % 4) out->push_back(0);
}

void AppendUtf16z(std::vector<uint8_t>* out, const std::u16string& text) {
  for (char16_t c : text) {
    out->push_back((uint8_t)(c & 0xFF));
    out->push_back((uint8_t)(c >> 8));
  }
  out->push_back(0);
  out->push_back(0);
}

// One version-information block: wLength, wValueLength, wType, the key, the
// value, then the children, each on a 4-byte boundary.
std::vector<uint8_t> VersionBlock(const char* key, uint16_t type, const std::vector<uint8_t>& value,
                                  uint16_t valueLength, const std::vector<uint8_t>& children) {
  std::vector<uint8_t> out(6, 0);
  std::u16string k;
  // The key is widened byte by byte, which is faithful only for ASCII keys such as those passed in
  // this file.
  for (const char* p = key; *p; ++p) k += (char16_t)(uint8_t)*p;
  AppendUtf16z(&out, k);
  Align4(&out);
  out.insert(out.end(), value.begin(), value.end());
  // A block without children gets no trailing padding, so its wLength stays the exact length;
  // callers align before appending the next sibling.
  if (!children.empty()) {
    Align4(&out);
    out.insert(out.end(), children.begin(), children.end());
  }
  // The header is filled in last, because wLength covers the key, the value and all children and
  // is only known now.
  Put16(&out, 0, (uint32_t)out.size());
  Put16(&out, 2, valueLength);
  Put16(&out, 4, type);
  return out;
}

// The leading numbers of a version text ("2.1.7 beta" gives 2, 1, 7, 0).
void VersionNumbers(const std::string& text, uint16_t parts[4]) {
  // The index i is shared across the four parts; once a part ends in anything but '.', i jumps to
  // the end, so the remaining parts stay 0.
  size_t i = 0;
  for (int p = 0; p < 4; ++p) {
    parts[p] = 0;
    // A part that does not start with a digit stays 0 without moving i, so "10..3" gives 10, 0, 0,
    // 0.
    if (i >= text.size() || text[i] < '0' || text[i] > '9') continue;
    uint32_t v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      v = v * 10 + (uint32_t)(text[i] - '0');
      // Each part is clamped to 65535 as digits accumulate, so "70000" gives 65535.
      if (v > 0xFFFF) v = 0xFFFF;
      ++i;
    }
    parts[p] = (uint16_t)v;
    if (i < text.size() && text[i] == '.')
      ++i;
    else
      i = text.size();
  }
}

// A new resource of `type` in the place (name, language) of the first one of
// that type (name 1 when there is none); every resource of `type` or of
// `alsoDropped` is taken out of `items`.
ResourceItem TakePlaceOf(std::vector<ResourceItem>* items, uint16_t type, uint16_t alsoDropped) {
  // Without a resource of `type` in the stub, the new one gets name 1 and the default language of
  // ResourceItem.
  ResourceItem taken;
  taken.Type = ResourceKey::Number(type);
  taken.Name = ResourceKey::Number(1);
  for (const ResourceItem& item : *items)
    if (item.Type.Is(type)) {
      taken.Name = item.Name;
      taken.Language = item.Language;
      break;
    }
  // Removal comes after the first match has been read, so the returned place is the one the stub
  // had.
  items->erase(std::remove_if(items->begin(), items->end(),
                              [&](const ResourceItem& item) {
                                return item.Type.Is(type) || item.Type.Is(alsoDropped);
                              }),
               items->end());
  return taken;
}

}  // namespace

// The tree must start with the type directory at offset 0 of the section, and `items` is emptied
// first even if reading then fails.
bool ReadResources(const std::vector<uint8_t>& section, uint32_t sectionRva,
                   std::vector<ResourceItem>* items, std::string* why) {
  TreeReader reader{section, sectionRva, why, {}};
  ResourceItem item;
  items->clear();
  return reader.ReadDirectory(0, 0, &item, items);
}

// Lays the section out as all directories, then the data entries, the name strings and the data,
// each data block on an 8-byte boundary.
std::vector<uint8_t> WriteResources(const std::vector<ResourceItem>& items, uint32_t sectionRva) {
  TypeMap tree;
  // Items with the same type, name and language land in one slot, so only the last of them is
  // written into the tree.
  for (size_t i = 0; i < items.size(); ++i)
    tree[items[i].Type][items[i].Name][items[i].Language] = i;

  // Sizes first: every directory, then the data entries, the name strings
  // and the data themselves.
  uint32_t directories = DirectorySize(tree.size());
  size_t leaves = 0;
  for (const auto& type : tree) {
    directories += DirectorySize(type.second.size());
    for (const auto& name : type.second) {
      directories += DirectorySize(name.second.size());
      leaves += name.second.size();
    }
  }
  // Data entries start right after the last directory: one type, one name and one language give 3
  // * 24 = 72 bytes of directories, then a 16-byte entry at 72, strings at 88, data at AlignUp(88,
  // 8) = 88.
  uint32_t dataEntries = directories;
  uint32_t strings = dataEntries + (uint32_t)leaves * kDataEntrySize;
  // Each distinct name string is stored once, even when several keys use it.
  std::map<std::u16string, uint32_t> stringAt;
  uint32_t stringEnd = strings;
  for (const auto& type : tree) {
    std::vector<const ResourceKey*> keys = {&type.first};
    for (const auto& name : type.second) keys.push_back(&name.first);
    for (const ResourceKey* k : keys)
      if (k->Named && !stringAt.count(k->Name)) {
        stringAt[k->Name] = stringEnd;
        stringEnd += 2 + 2 * (uint32_t)k->Name.size();
      }
  }
  // The data space reserved here covers every item, including those dropped as duplicates by the
  // tree.
  uint32_t dataStart = AlignUp(stringEnd, 8);
  uint32_t dataEnd = dataStart;
  for (const ResourceItem& item : items) dataEnd = AlignUp(dataEnd + (uint32_t)item.Data.size(), 8);

  // The buffer starts zeroed, so the directory fields that are never written (characteristics,
  // time stamp, version) are zero.
  std::vector<uint8_t> out(dataEnd, 0);
  for (const auto& s : stringAt) {
    Put16(&out, s.second, (uint32_t)s.first.size());
    for (size_t i = 0; i < s.first.size(); ++i) Put16(&out, s.second + 2 + 2 * i, s.first[i]);
  }
  // Every named key was given an offset above, so this lookup never adds a string.
  auto keyField = [&](const ResourceKey& k) {
    return k.Named ? (stringAt[k.Name] | kHighBit) : (uint32_t)k.Id;
  };
  // Only the two counts are written; the rest of the 16-byte header stays zero.
  auto header = [&](uint32_t at, size_t named, size_t numbered) {
    Put16(&out, at + 12, (uint32_t)named);
    Put16(&out, at + 14, (uint32_t)numbered);
  };
  auto countNamed = [](const auto& map) {
    size_t n = 0;
    for (const auto& e : map) n += e.first.Named ? 1 : 0;
    return n;
  };

  // Directories are handed out in visiting order: the root first, then each type's directory
  // followed by the directories of its names.
  uint32_t nextDirectory = DirectorySize(tree.size());
  uint32_t nextLeaf = dataEntries;
  uint32_t nextData = dataStart;
  header(0, countNamed(tree), tree.size() - countNamed(tree));
  uint32_t typeEntry = kDirectoryHeaderSize;
  for (const auto& type : tree) {
    uint32_t typeDirectory = nextDirectory;
    nextDirectory += DirectorySize(type.second.size());
    Put32(&out, typeEntry, keyField(type.first));
    Put32(&out, typeEntry + 4, typeDirectory | kHighBit);
    typeEntry += kDirectoryEntrySize;
    header(typeDirectory, countNamed(type.second), type.second.size() - countNamed(type.second));
    uint32_t nameEntry = typeDirectory + kDirectoryHeaderSize;
    for (const auto& name : type.second) {
      uint32_t nameDirectory = nextDirectory;
      nextDirectory += DirectorySize(name.second.size());
      Put32(&out, nameEntry, keyField(name.first));
      Put32(&out, nameEntry + 4, nameDirectory | kHighBit);
      nameEntry += kDirectoryEntrySize;
      // Languages are numbers, so a language directory never counts named entries.
      header(nameDirectory, 0, name.second.size());
      uint32_t languageEntry = nameDirectory + kDirectoryHeaderSize;
      for (const auto& language : name.second) {
        const ResourceItem& item = items[language.second];
        Put32(&out, languageEntry, language.first);
        // A language entry points at its data entry without the high bit, which marks the entry as
        // a leaf rather than a directory.
        Put32(&out, languageEntry + 4, nextLeaf);
        languageEntry += kDirectoryEntrySize;
        Put32(&out, nextLeaf, sectionRva + nextData);
        Put32(&out, nextLeaf + 4, (uint32_t)item.Data.size());
        Put32(&out, nextLeaf + 8, item.CodePage);
        nextLeaf += kDataEntrySize;
        if (!item.Data.empty()) memcpy(&out[nextData], item.Data.data(), item.Data.size());
        // The data advance in the same 8-byte steps as the earlier sizing loop, so the last block
        // ends exactly at dataEnd.
        nextData = AlignUp(nextData + (uint32_t)item.Data.size(), 8);
      }
    }
  }
  return out;
}

// Checks every image against its directory entry and copies it out; `images` is emptied first even
// when parsing fails.
bool ParseIconFile(const std::vector<uint8_t>& file, std::vector<IconImage>* images,
                   std::string* why) {
  images->clear();
  if (file.size() > kMaxIconFile) return Fail(why, "it is larger than 4 MiB");
  if (file.size() < kIconHeaderSize || ReadLe16(&file[0]) != 0 || ReadLe16(&file[2]) != 1)
    return Fail(why, "it is not an icon file (no icon header)");
  uint32_t count = ReadLe16(&file[4]);
  if (count == 0) return Fail(why, "it holds no image");
  if (count > kMaxIconImages)
    return Fail(why, "it holds " + std::to_string(count) + " images; at most 64 are taken");
  // With at most 64 images this is at most 6 + 64 * 16 = 1030 bytes, so it cannot overflow.
  uint32_t directoryEnd = kIconHeaderSize + count * kIconEntrySize;
  if (directoryEnd > file.size()) return Fail(why, "its image directory runs past its end");

  std::vector<std::pair<uint32_t, uint32_t>> spans;  // offset, size of each image
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = &file[kIconHeaderSize + i * kIconEntrySize];
    std::string which = "image " + std::to_string(i + 1) + ": ";
    IconImage image;
    image.Width = e[0];
    image.Height = e[1];
    image.ColorCount = e[2];
    uint32_t size = ReadLe32(e + 8);
    uint32_t offset = ReadLe32(e + 12);
    if (e[3] != 0) return Fail(why, which + "its reserved byte is not zero");
    if (size == 0) return Fail(why, which + "it has no bytes");
    // Image bytes may not start inside the header or directory, and the size is checked against
    // the bytes left, so the sum cannot overflow.
    if (offset < directoryEnd || offset > file.size() || size > file.size() - offset)
      return Fail(why, which + "its bytes lie outside the file (offset " + std::to_string(offset) +
                           ", " + std::to_string(size) + " bytes)");
    spans.emplace_back(offset, size);
    // A width or height byte of 0 stands for 256 pixels.
    uint32_t width = image.Width ? image.Width : 256;
    uint32_t height = image.Height ? image.Height : 256;
    const uint8_t* d = &file[offset];
    // A PNG needs 8 signature bytes plus a 25-byte IHDR chunk (4 length, 4 type, 13 data, 4 CRC),
    // 33 in all, with width at offset 16 and height at 20.
    if (size >= 8 && memcmp(d, kPngSignature, 8) == 0) {
      // A PNG image: its IHDR chunk must give the entry's size.
      if (size < 8 + 25 || ReadBe32(d + 8) != 13 || memcmp(d + 12, "IHDR", 4) != 0)
        return Fail(why, which + "its PNG image has no header chunk");
      if (ReadBe32(d + 16) != width || ReadBe32(d + 20) != height)
        return Fail(why, which + "its PNG image is not the size its entry gives");
      image.Planes = 1;
      image.BitCount = 32;
    } else {
      if (size < kBitmapHeaderSize || ReadLe32(d) != kBitmapHeaderSize)
        return Fail(why, which + "it is neither a bitmap with a 40-byte header nor a PNG image");
      int32_t bw = (int32_t)ReadLe32(d + 4);
      int32_t bh = (int32_t)ReadLe32(d + 8);
      uint32_t planes = ReadLe16(d + 12);
      uint32_t bits = ReadLe16(d + 14);
      uint32_t compression = ReadLe32(d + 16);
      uint32_t used = ReadLe32(d + 32);
      // An icon bitmap stacks the colour image and its AND mask, so its header height is twice the
      // icon's height.
      if (bw != (int32_t)width || bh != 2 * (int32_t)height)
        return Fail(why, which + "its bitmap is not the size its entry gives (" +
                             std::to_string(bw) + "x" + std::to_string(bh / 2) + " against " +
                             std::to_string(width) + "x" + std::to_string(height) + ")");
      if (planes != 1) return Fail(why, which + "its bitmap has more than one plane");
      if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return Fail(why, which + "its bitmap has " + std::to_string(bits) + " bits per pixel");
      if (compression != 0) return Fail(why, which + "its bitmap is compressed");
      // Up to 8 bits a used count of 0 means a full palette (1 << bits colours); above 8 bits only
      // the used count is taken.
      uint64_t palette = bits <= 8 ? (used ? used : 1u << bits) : used;
      if (bits <= 8 && palette > (1u << bits))
        return Fail(why, which + "its bitmap's palette is larger than its bits allow");
      // Rows are padded to 32 bits: a 32-pixel, 4-bit image has rows of 16 and mask rows of 4
      // bytes, so with 16 palette colours it needs 40 + 64 + 20 * 32 = 744 bytes.
      uint64_t colourRow = ((uint64_t)width * bits + 31) / 32 * 4;
      uint64_t maskRow = ((uint64_t)width + 31) / 32 * 4;
      uint64_t needed = kBitmapHeaderSize + palette * 4 + (colourRow + maskRow) * height;
      if (needed > size)
        return Fail(why, which + "its bitmap needs " + std::to_string(needed) +
                             " bytes but its entry gives " + std::to_string(size));
      image.Planes = 1;
      image.BitCount = (uint16_t)bits;
    }
    image.Data.assign(d, d + size);
    images->push_back(std::move(image));
  }
  // Sorted by offset, images overlap exactly when one ends after the next one starts, so checking
  // neighbours is enough.
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); ++i)
    if ((uint64_t)spans[i - 1].first + spans[i - 1].second > spans[i].first)
      return Fail(why, "two of its images share bytes");
  return true;
}

// Each text is checked for size and UTF-8 first, so a failure names the option that supplied it.
bool MakeVersionResource(const std::string (&texts)[kVersionTextCount], std::vector<uint8_t>* out,
                         std::string* why) {
  static const char* const kOptionNames[kVersionTextCount] = {"--product-name", "--product-version",
                                                              "--company", "--description"};
  std::u16string wide[kVersionTextCount];
  for (int i = 0; i < kVersionTextCount; ++i) {
    if (texts[i].size() > kVersionTextLimit)
      return Fail(why, std::string(kOptionNames[i]) + " has " + std::to_string(texts[i].size()) +
                           " bytes; its limit is " + std::to_string(kVersionTextLimit));
    if (!Utf8ToUtf16(texts[i], &wide[i]))
      return Fail(why, std::string(kOptionNames[i]) + " is not valid UTF-8 text");
  }
  struct Field {
    const char* Key;
    int Text;
  };
  static const Field kFields[] = {
      {"CompanyName", kVersionCompany},           {"FileDescription", kVersionDescription},
      {"FileVersion", kVersionProductVersion},    {"ProductName", kVersionProductName},
      {"ProductVersion", kVersionProductVersion},
  };
  std::vector<uint8_t> strings;
  for (const Field& f : kFields) {
    // An empty text leaves its string out; an empty product version also sets every version number
    // in the fixed part to 0.
    if (wide[f.Text].empty()) continue;
    std::vector<uint8_t> value;
    AppendUtf16z(&value, wide[f.Text]);
    Align4(&strings);
    std::vector<uint8_t> block =
        VersionBlock(f.Key, 1, value, (uint16_t)(wide[f.Text].size() + 1), {});
    strings.insert(strings.end(), block.begin(), block.end());
  }
  // US English, Unicode: the strings are stored as UTF-16.
  std::vector<uint8_t> table = VersionBlock("040904B0", 1, {}, 0, strings);
  std::vector<uint8_t> stringInfo = VersionBlock("StringFileInfo", 1, {}, 0, table);
  std::vector<uint8_t> translation(4);
  Put16(&translation, 0, 0x0409);
  Put16(&translation, 2, 1200);
  std::vector<uint8_t> var = VersionBlock("Translation", 0, translation, 4, {});
  std::vector<uint8_t> varInfo = VersionBlock("VarFileInfo", 1, {}, 0, var);

  uint16_t v[4];
  // File and product versions in the fixed part both come from the product version text.
  VersionNumbers(texts[kVersionProductVersion], v);
  std::vector<uint8_t> fixed(52, 0);
  Put32(&fixed, 0, 0xFEEF04BD);                     // signature
  Put32(&fixed, 4, 0x00010000);                     // structure version
  Put32(&fixed, 8, ((uint32_t)v[0] << 16) | v[1]);  // file version
  Put32(&fixed, 12, ((uint32_t)v[2] << 16) | v[3]);
  Put32(&fixed, 16, ((uint32_t)v[0] << 16) | v[1]);  // product version
  Put32(&fixed, 20, ((uint32_t)v[2] << 16) | v[3]);
  Put32(&fixed, 24, 0x3F);  // file flags mask
  Put32(&fixed, 32, 0x4);   // Win32
  Put32(&fixed, 36, 0x1);   // an application
  std::vector<uint8_t> children = stringInfo;
  Align4(&children);
  children.insert(children.end(), varInfo.begin(), varInfo.end());
  *out = VersionBlock("VS_VERSION_INFO", 0, fixed, 52, children);
  return true;
}

bool RebrandImage(std::vector<uint8_t>* bytes, const PeImage& image, const Branding& branding,
                  std::string* why) {
  // The last section in the table is taken as the one holding the resources; the checks below make
  // sure of that.
  if (image.Sections.empty()) return Fail(why, "it has no sections");
  const PeSection& last = image.Sections.back();
  uint32_t directories = ReadLe32(bytes->data() + image.PeOffset + kPeNumberOfRvaAndSizes);
  // The count of data directories must reach past the resource slot, or the slot is not part of
  // the header.
  if (directories <= kResourceDirectoryIndex) return Fail(why, "it has no resource section");
  uint8_t* directory =
      bytes->data() + image.PeOffset + kPeDataDirectories + (size_t)8 * kResourceDirectoryIndex;
  uint32_t rva = ReadLe32(directory);
  uint32_t size = ReadLe32(directory + 4);
  if (rva == 0 || size == 0) return Fail(why, "it has no resource section");
  // The resources must begin exactly at the last section so the section can be rebuilt and resized
  // in place.
  if (rva != last.VirtualAddress || size > last.SizeOfRawData)
    return Fail(why, "its resources are not its last section, so they cannot be rewritten");
  // No other section may reach past the resource RVA in memory, so growing the last section
  // overlaps nothing.
  for (const PeSection& s : image.Sections)
    if (&s != &last && s.VirtualAddress + std::max(s.VirtualSize, s.SizeOfRawData) > rva)
      return Fail(why, "its resource section is not its last one in memory");
  // Bytes after the last section would be lost or displaced by the resize below, so such images
  // are refused.
  if ((uint64_t)last.PointerToRawData + last.SizeOfRawData != bytes->size())
    return Fail(why, "it carries bytes after its resource section");

  // Only the directory's size is copied, not the full raw size, so padding at the end of the
  // section is not read as resources.
  std::vector<uint8_t> section(bytes->begin() + last.PointerToRawData,
                               bytes->begin() + last.PointerToRawData + size);
  std::vector<ResourceItem> items;
  std::string problem;
  if (!ReadResources(section, rva, &items, &problem))
    return Fail(why, "its resources cannot be read: " + problem);

  if (branding.HasIcon) {
    // The new group takes the place (name, language) of the stub's first one.
    ResourceItem group = TakePlaceOf(&items, kResourceGroupIcon, kResourceIcon);
    // A group holds a 6-byte header (reserved 0, type 1, count) and one 14-byte entry per image.
    group.Data.assign(kIconHeaderSize + branding.Icon.size() * kGroupEntrySize, 0);
    Put16(&group.Data, 2, 1);
    Put16(&group.Data, 4, (uint32_t)branding.Icon.size());
    for (size_t i = 0; i < branding.Icon.size(); ++i) {
      const IconImage& icon = branding.Icon[i];
      size_t at = kIconHeaderSize + i * kGroupEntrySize;
      group.Data[at] = icon.Width;
      group.Data[at + 1] = icon.Height;
      group.Data[at + 2] = icon.ColorCount;
      Put16(&group.Data, at + 4, icon.Planes);
      Put16(&group.Data, at + 6, icon.BitCount);
      Put32(&group.Data, at + 8, (uint32_t)icon.Data.size());
      // The entry's id i + 1 matches the name given to the image resource below; TakePlaceOf has
      // removed every earlier icon, so these names cannot clash.
      Put16(&group.Data, at + 12, (uint32_t)(i + 1));
      ResourceItem image;
      image.Type = ResourceKey::Number(kResourceIcon);
      image.Name = ResourceKey::Number((uint16_t)(i + 1));
      image.Language = group.Language;
      image.Data = icon.Data;
      items.push_back(image);
    }
    items.push_back(group);
  }
  if (branding.HasVersion) {
    // The version type is passed twice because nothing besides the old version is to be dropped.
    ResourceItem version = TakePlaceOf(&items, kResourceVersion, kResourceVersion);
    version.Data = branding.Version;
    items.push_back(version);
  }

  std::vector<uint8_t> rebuilt = WriteResources(items, rva);
  // The file holds the section padded to the file alignment, while the directory and VirtualSize
  // keep the exact size.
  uint32_t rawSize = AlignUp((uint32_t)rebuilt.size(), image.FileAlignment);
  if ((uint64_t)last.PointerToRawData + rawSize > 0x7FFFFFFF)
    return Fail(why, "its resources would grow too large");
  // The old section's bytes are cut off, the rebuilt tree appended, and the tail zero-filled up to
  // the aligned raw size.
  bytes->resize(last.PointerToRawData);
  bytes->insert(bytes->end(), rebuilt.begin(), rebuilt.end());
  bytes->resize(last.PointerToRawData + rawSize, 0);

  uint8_t* pe = bytes->data() + image.PeOffset;
  directory = pe + kPeDataDirectories + (size_t)8 * kResourceDirectoryIndex;
  WriteLe32(directory + 4, (uint32_t)rebuilt.size());
  uint8_t* header =
      bytes->data() + image.SectionTable + (image.Sections.size() - 1) * kSectionHeaderSize;
  WriteLe32(header + 8, (uint32_t)rebuilt.size());
  WriteLe32(header + 16, rawSize);
  // SizeOfImage ends at the larger of the virtual and raw sizes, rounded up to the section
  // alignment.
  WriteLe32(pe + kPeSizeOfImage,
            AlignUp(rva + std::max((uint32_t)rebuilt.size(), rawSize), image.SectionAlignment));
  // The total is adjusted by swapping the old raw size for the new one only when it held at least
  // the old size, so the subtraction cannot wrap.
  if (image.SizeOfInitializedData >= last.SizeOfRawData)
    WriteLe32(pe + kPeSizeOfInitializedData,
              image.SizeOfInitializedData - last.SizeOfRawData + rawSize);
  return true;
}
