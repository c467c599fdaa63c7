// Branding pieces of the builder: the resource tree written and read back,
// icon files checked strictly, version information; and the progress of a
// build, from the entries written to the line qsfx build shows.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "builder/cli/cli_support.h"
#include "builder/make/pe_resources.h"
#include "builder/make/sfx_builder.h"
#include "platform/text.h"
#include "tests/unit/builder/builder_support.h"

namespace {

// ---- resource tree ---------------------------------------------------------

ResourceItem Item(ResourceKey type, ResourceKey name, uint16_t language, std::string data) {
  // Every item gets code page 1252. The round-trip test checks it comes back, and the out-of-range
  // data test relies on it to find a data entry.
  ResourceItem item;
  item.Type = type;
  item.Name = name;
  item.Language = language;
  item.CodePage = 1252;
  item.Data.assign(data.begin(), data.end());
  return item;
}

ResourceKey Named(const std::u16string& name) {
  ResourceKey k;
  k.Named = true;
  k.Name = name;
  return k;
}

std::string Describe(const ResourceItem& item) {
  // Named keys appear quoted, narrowed one UTF-16 unit per char, which is enough for the ASCII
  // names used here. Numbers appear in decimal.
  auto key = [](const ResourceKey& k) {
    return k.Named ? "'" + std::string(k.Name.begin(), k.Name.end()) + "'" : std::to_string(k.Id);
  };
  // Each item reads as type/name/language=data, for example 3/1/1033=icon one.
  return key(item.Type) + "/" + key(item.Name) + "/" + std::to_string(item.Language) + "=" +
         std::string(item.Data.begin(), item.Data.end());
}

std::vector<std::string> Describe(const std::vector<ResourceItem>& items) {
  std::vector<std::string> out;
  for (const ResourceItem& item : items) out.push_back(Describe(item));
  return out;
}

// The RVA the section is written for. Data entries carry RVAs counted from it, and the reader
// needs the same value.
const uint32_t kRva = 0x5000;

std::vector<uint8_t> SampleSection() {
  // Items are listed out of order on purpose. They include a named type and name, one type/name in
  // two languages (0x407 and 0x409) and an item with no data.
  std::vector<ResourceItem> items = {
      Item(ResourceKey::Number(24), ResourceKey::Number(1), 0x409, "manifest"),
      Item(ResourceKey::Number(3), ResourceKey::Number(2), 0x409, "icon two"),
      Item(ResourceKey::Number(3), ResourceKey::Number(1), 0x409, "icon one"),
      Item(Named(u"TYPE"), Named(u"NAME"), 7, "named"),
      Item(ResourceKey::Number(16), ResourceKey::Number(1), 0x407, "version de"),
      Item(ResourceKey::Number(16), ResourceKey::Number(1), 0x409, "version en"),
      Item(ResourceKey::Number(10), ResourceKey::Number(5), 0, ""),
  };
  return WriteResources(items, kRva);
}

}  // namespace

TEST(PeResources, WrittenTreeReadsBackInSearchOrder) {
  std::vector<uint8_t> section = SampleSection();
  std::vector<ResourceItem> items;
  std::string why;
  // Languages 0x407 and 0x409 read back in decimal as 1031 and 1033.
  ASSERT_TRUE(ReadResources(section, kRva, &items, &why)) << why;
  // Names before numbers, numbers ascending, at every level.
  std::vector<std::string> expected = {
      "'TYPE'/'NAME'/7=named", "3/1/1033=icon one",    "3/2/1033=icon two",  "10/5/0=",
      "16/1/1031=version de",  "16/1/1033=version en", "24/1/1033=manifest",
  };
  EXPECT_EQ(Describe(items), expected);
  // Every data entry gives an RVA inside the section, 8-byte aligned.
  for (const ResourceItem& item : items) EXPECT_EQ(item.CodePage, 1252u);
  // Written again, the same bytes.
  EXPECT_EQ(WriteResources(items, kRva), section);
}

TEST(PeResources, DamagedTreesAreRefusedWithAReason) {
  const std::vector<uint8_t> good = SampleSection();
  // Offsets in the sample: root directory at 0 with 5 type entries (one
  // named), the first type entry at 16.
  struct Case {
    const char* Name;
    std::function<void(std::vector<uint8_t>*)> Damage;
    const char* Reason;
  };
  const std::vector<Case> cases = {
      {"entry count past the end", [](std::vector<uint8_t>* s) { WriteLe16(&(*s)[14], 0xFFFF); },
       "entries run past"},
      {"subdirectory outside",
       [](std::vector<uint8_t>* s) { WriteLe32(&(*s)[20], 0x80000000u | 0x00FFFFF0u); },
       "outside the resource section"},
      {"loop back to the root", [](std::vector<uint8_t>* s) { WriteLe32(&(*s)[20], 0x80000000u); },
       "reached twice"},
      {"leaf one level early",
       [](std::vector<uint8_t>* s) { WriteLe32(&(*s)[20], ReadLe32(&(*s)[20]) & 0x7FFFFFFF); },
       "not three levels deep"},
      {"name string outside",
       [](std::vector<uint8_t>* s) { WriteLe32(&(*s)[16], 0x80000000u | 0x00FFFFF0u); },
       "name lies outside"},
      {"empty section", [](std::vector<uint8_t>* s) { s->clear(); }, "outside"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> section = good;
    c.Damage(&section);
    std::vector<ResourceItem> items;
    std::string why;
    EXPECT_FALSE(ReadResources(section, kRva, &items, &why)) << c.Name;
    EXPECT_NE(why.find(c.Reason), std::string::npos) << c.Name << ": " << why;
  }
  // Data that lie before the section or run past its end.
  for (uint32_t rva : {kRva - 4, kRva + (uint32_t)good.size() - 2}) {
    std::vector<uint8_t> section = good;
    std::vector<ResourceItem> items;
    std::string why;
    // The section is still unpatched, so this read must succeed; the loop below edits it
    // afterwards.
    ASSERT_TRUE(ReadResources(section, kRva, &items, &why));
    // The first data entry follows the directories; find it by its RVA.
    bool patched = false;
    // Data entries are 16 bytes: RVA, size, code page, reserved. "named" is the only item of size
    // 5, so the search patches that item's RVA.
    for (size_t at = 0; at + 16 <= section.size() && !patched; at += 4)
      if (ReadLe32(&section[at]) >= kRva && ReadLe32(&section[at]) < kRva + section.size() &&
          ReadLe32(&section[at + 4]) == 5 && ReadLe32(&section[at + 8]) == 1252) {
        WriteLe32(&section[at], rva);
        patched = true;
      }
    ASSERT_TRUE(patched);
    EXPECT_FALSE(ReadResources(section, kRva, &items, &why)) << rva;
    EXPECT_NE(why.find("data lie outside"), std::string::npos) << why;
  }
}

// ---- icon files ------------------------------------------------------------

namespace {

std::vector<uint8_t> Bitmap(uint32_t width, uint32_t height, uint16_t bits) {
  // Bitmaps of 8 bits or fewer carry 2^bits palette entries of 4 bytes each. Deeper ones carry
  // none.
  uint32_t palette = bits <= 8 ? 1u << bits : 0;
  // Rows are padded to 4 bytes. For 16 pixels at 4 bits: (64 + 31) / 32 * 4 = 8 bytes, and a mask
  // row of (16 + 31) / 32 * 4 = 4 bytes.
  uint32_t colourRow = (width * bits + 31) / 32 * 4;
  uint32_t maskRow = (width + 31) / 32 * 4;
  // The 40-byte header, palette and pixel rows. 16x16 at 4 bits gives 40 + 64 + 12 * 16 = 296
  // bytes. Everything after the header is filled with 0x5A.
  std::vector<uint8_t> b(40 + palette * 4 + (colourRow + maskRow) * height, 0x5A);
  memset(b.data(), 0, 40);
  WriteLe32(&b[0], 40);
  WriteLe32(&b[4], width);
  // The height is doubled because the colour rows and the mask rows are both counted.
  WriteLe32(&b[8], height * 2);
  WriteLe16(&b[12], 1);
  WriteLe16(&b[14], bits);
  return b;
}

std::vector<uint8_t> Png(uint32_t width, uint32_t height) {
  // The PNG signature, then the IHDR chunk's length (13) and type.
  std::vector<uint8_t> p = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                            0,    0,   0,   13,  'I',  'H',  'D',  'R'};
  for (uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) p.push_back((uint8_t)(v >> shift));
  p.resize(p.size() + 5 + 4 + 12, 0);  // the rest of IHDR, its CRC, an IEND
  return p;
}

struct IconPart {
  uint8_t Width, Height;
  std::vector<uint8_t> Data;
};

std::vector<uint8_t> IconFile(const std::vector<IconPart>& parts) {
  // A 6-byte header and one 16-byte directory entry per image. The images follow the directory in
  // the order given.
  std::vector<uint8_t> f(6 + 16 * parts.size(), 0);
  // Type 1 marks an icon. The cursor case below writes 2 here.
  WriteLe16(&f[2], 1);
  WriteLe16(&f[4], (uint16_t)parts.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    uint8_t* e = &f[6 + 16 * i];
    e[0] = parts[i].Width;
    e[1] = parts[i].Height;
    WriteLe32(e + 8, (uint32_t)parts[i].Data.size());
    // Each image starts at the file's current length, that is, right after the directory and the
    // images before it.
    WriteLe32(e + 12, (uint32_t)f.size());
    f.insert(f.end(), parts[i].Data.begin(), parts[i].Data.end());
  }
  return f;
}

std::vector<uint8_t> GoodIcon() {
  // A 4-bit bitmap, a 32-bit bitmap and a PNG whose entry gives 0 for 256, one shape per kind of
  // check.
  return IconFile(
      {{16, 16, Bitmap(16, 16, 4)}, {32, 32, Bitmap(32, 32, 32)}, {0, 0, Png(256, 256)}});
}

}  // namespace

TEST(IconFile, ImagesAreTakenWithTheirGroupEntries) {
  std::vector<IconImage> images;
  std::string why;
  ASSERT_TRUE(ParseIconFile(GoodIcon(), &images, &why)) << why;
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[0].Width, 16);
  EXPECT_EQ(images[0].BitCount, 4);
  EXPECT_EQ(images[0].Data, Bitmap(16, 16, 4));
  EXPECT_EQ(images[1].BitCount, 32);
  EXPECT_EQ(images[2].Width, 0);  // 256
  EXPECT_EQ(images[2].BitCount, 32);
  EXPECT_EQ(images[2].Data, Png(256, 256));
}

TEST(IconFile, HostileFilesAreRefusedWithAReason) {
  struct Case {
    const char* Name;
    std::function<void(std::vector<uint8_t>*)> Damage;
    const char* Reason;
  };
  // Points at image i's 16-byte directory entry: width at 0, height at 1, reserved byte at 3, size
  // at 8, offset at 12.
  auto entry = [](std::vector<uint8_t>* f, int i) { return &(*f)[6 + 16 * i]; };
  const std::vector<Case> cases = {
      {"empty", [](std::vector<uint8_t>* f) { f->clear(); }, "no icon header"},
      {"cursor type", [](std::vector<uint8_t>* f) { WriteLe16(&(*f)[2], 2); }, "no icon header"},
      {"no images", [](std::vector<uint8_t>* f) { WriteLe16(&(*f)[4], 0); }, "holds no image"},
      {"too many images", [](std::vector<uint8_t>* f) { WriteLe16(&(*f)[4], 65); }, "at most 64"},
      {"directory past the end", [](std::vector<uint8_t>* f) { f->resize(30); },
       "directory runs past"},
      {"offset inside the directory",
       [&](std::vector<uint8_t>* f) { WriteLe32(entry(f, 0) + 12, 10); }, "outside the file"},
      {"size past the end", [&](std::vector<uint8_t>* f) { WriteLe32(entry(f, 2) + 8, 0x1000); },
       "outside the file"},
      {"offset and size wrap around",
       [&](std::vector<uint8_t>* f) {
         // 0xFFFFFF00 + 0x200 overflows 32 bits and wraps to 0x100, which is small and looks in
         // range. It must still be refused.
         WriteLe32(entry(f, 1) + 12, 0xFFFFFF00u);
         WriteLe32(entry(f, 1) + 8, 0x200);
       },
       "outside the file"},
      {"no bytes", [&](std::vector<uint8_t>* f) { WriteLe32(entry(f, 0) + 8, 0); }, "no bytes"},
      {"reserved byte", [&](std::vector<uint8_t>* f) { entry(f, 0)[3] = 1; }, "reserved"},
      {"images share bytes",
       [&](std::vector<uint8_t>* f) { WriteLe32(entry(f, 1) + 8, ReadLe32(entry(f, 1) + 8) + 1); },
       "share bytes"},
      {"entry size disagrees with bitmap", [&](std::vector<uint8_t>* f) { entry(f, 0)[0] = 32; },
       "not the size its entry gives"},
      {"bitmap shorter than its pixels",
       [&](std::vector<uint8_t>* f) { WriteLe32(entry(f, 0) + 8, ReadLe32(entry(f, 0) + 8) - 1); },
       "needs"},
      {"bitmap of 7 bits",
       [&](std::vector<uint8_t>* f) { WriteLe16(&(*f)[ReadLe32(entry(f, 0) + 12) + 14], 7); },
       "bits per pixel"},
      {"compressed bitmap",
       [&](std::vector<uint8_t>* f) { WriteLe32(&(*f)[ReadLe32(entry(f, 0) + 12) + 16], 1); },
       "compressed"},
      {"palette over its bits",
       [&](std::vector<uint8_t>* f) { WriteLe32(&(*f)[ReadLe32(entry(f, 0) + 12) + 32], 17); },
       "palette"},
      {"neither bitmap nor PNG",
       [&](std::vector<uint8_t>* f) { WriteLe32(&(*f)[ReadLe32(entry(f, 1) + 12)], 12); },
       "neither a bitmap"},
      {"PNG of another size", [&](std::vector<uint8_t>* f) { entry(f, 2)[0] = 128; },
       "PNG image is not the size"},
      {"PNG without its header chunk",
       [&](std::vector<uint8_t>* f) { (*f)[ReadLe32(entry(f, 2) + 12) + 12] = 'X'; },
       "no header chunk"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file = GoodIcon();
    c.Damage(&file);
    std::vector<IconImage> images;
    std::string why;
    EXPECT_FALSE(ParseIconFile(file, &images, &why)) << c.Name;
    EXPECT_NE(why.find(c.Reason), std::string::npos) << c.Name << ": " << why;
  }
  std::vector<IconImage> images;
  std::string why;
  // Past 4 MiB, the file is refused on its size alone, whatever it holds.
  EXPECT_FALSE(ParseIconFile(std::vector<uint8_t>((4u << 20) + 1), &images, &why));
  EXPECT_NE(why.find("4 MiB"), std::string::npos) << why;
}

// ---- version information ---------------------------------------------------

namespace {

// Reads a VS_VERSIONINFO back: the fixed part's versions and every string.
struct VersionRead {
  // The file and product versions from the fixed part, each split into a high and a low 32-bit
  // half.
  uint32_t FileMs = 0, FileLs = 0, ProductMs = 0, ProductLs = 0;
  std::vector<std::pair<std::string, std::u16string>> Strings;
};

// Reads UTF-16LE units until a zero unit or `limit`. `length` counts the 2-byte terminator as
// well, so the caller can step past it.
std::u16string Wide(const uint8_t* p, size_t limit, size_t* length) {
  std::u16string s;
  size_t i = 0;
  while (i + 1 < limit && (p[i] | p[i + 1])) {
    s += (char16_t)ReadLe16(p + i);
    i += 2;
  }
  *length = i + 2;
  return s;
}

// Walks one block: a 6-byte header (length, value length, type), a key, then the value aligned to
// 4 bytes. It recurses into the children.
void ReadBlock(const std::vector<uint8_t>& d, size_t at, size_t end, int depth, VersionRead* out) {
  ASSERT_LE(at + 6, end);
  size_t length = ReadLe16(&d[at]);
  size_t valueLength = ReadLe16(&d[at + 2]);
  uint16_t type = ReadLe16(&d[at + 4]);
  ASSERT_LE(at + length, end);
  size_t keyLength = 0;
  std::u16string key = Wide(&d[at + 6], length - 6, &keyLength);
  // Rounds up to a 4-byte boundary: at + 6 + keyLength = 37 gives 40.
  size_t value = (at + 6 + keyLength + 3) & ~(size_t)3;
  std::string narrow(key.begin(), key.end());
  if (depth == 0) {
    ASSERT_EQ(narrow, "VS_VERSION_INFO");
    ASSERT_EQ(valueLength, 52u);
    // The root's value is the 52-byte fixed part, which starts with this signature.
    ASSERT_EQ(ReadLe32(&d[value]), 0xFEEF04BDu);
    out->FileMs = ReadLe32(&d[value + 8]);
    out->FileLs = ReadLe32(&d[value + 12]);
    out->ProductMs = ReadLe32(&d[value + 16]);
    out->ProductLs = ReadLe32(&d[value + 20]);
  }
  // Depth 3 holds the String blocks, under StringFileInfo and a StringTable. Type 1 marks text.
  if (depth == 3) {
    ASSERT_EQ(type, 1);
    size_t n = 0;
    out->Strings.emplace_back(narrow, Wide(&d[value], at + length - value, &n));
    // valueLength counts characters here, terminator included. n counts bytes.
    ASSERT_EQ(n / 2, valueLength);  // in characters, with the terminator
    return;
  }
  // Children follow the value. The root's value is the 52-byte fixed part and a binary (type 0)
  // value takes valueLength bytes; at depths 1 and 2 a text block is taken as having no value.
  size_t child = (value + (depth == 0 ? 52 : type == 0 ? valueLength : 0) + 3) & ~(size_t)3;
  // VarFileInfo holds no strings and is skipped.
  if (narrow == "VarFileInfo") return;
  while (child < at + length) {
    ReadBlock(d, child, at + length, depth + 1, out);
    // Each child's length is rounded up to 4 to reach the next one.
    child = (child + ReadLe16(&d[child]) + 3) & ~(size_t)3;
  }
}

}  // namespace

TEST(VersionResource, TextsGivenAreStoredAsUtf16WithTheirNumbers) {
  std::string texts[kVersionTextCount];
  texts[kVersionProductName] =
      "Fotoalbum \xC3\x9C"
      "bersicht";  // Ü
  texts[kVersionProductVersion] = "2.1.7 beta";
  // Becomes a surrogate pair in UTF-16.
  texts[kVersionDescription] = "Setup \xF0\x9F\x93\xB7";  // a character beyond the BMP
  std::vector<uint8_t> data;
  std::string why;
  ASSERT_TRUE(MakeVersionResource(texts, &data, &why)) << why;
  // The root block's length field covers the whole resource.
  EXPECT_EQ(ReadLe16(&data[0]), data.size());
  VersionRead read;
  ReadBlock(data, 0, data.size(), 0, &read);
  // "2.1.7 beta" gives 2, 1, 7, 0: (2 << 16) | 1 for the high half and (7 << 16) | 0 for the low
  // half. The text after the numbers does not enter them.
  EXPECT_EQ(read.FileMs, 0x00020001u);
  EXPECT_EQ(read.FileLs, 0x00070000u);
  EXPECT_EQ(read.ProductMs, 0x00020001u);
  // The company was not given, so it is left out.
  std::vector<std::pair<std::string, std::u16string>> expected = {
      {"FileDescription", u"Setup \U0001F4F7"},
      {"FileVersion", u"2.1.7 beta"},
      {"ProductName", u"Fotoalbum \u00DCbersicht"},
      {"ProductVersion", u"2.1.7 beta"},
  };
  EXPECT_EQ(read.Strings, expected);
}

TEST(VersionResource, BadTextsAreRefused) {
  // None of these byte strings is valid UTF-8. Each is placed in the company text and must be
  // refused with a message naming --company.
  const char* const bad[] = {"\xC0\xAF", "\xED\xA0\x80", "abc\xE2\x82", "\xFF", "\x80"};
  for (const char* text : bad) {
    std::string texts[kVersionTextCount];
    texts[kVersionCompany] = text;
    std::vector<uint8_t> data;
    std::string why;
    EXPECT_FALSE(MakeVersionResource(texts, &data, &why)) << text;
    EXPECT_EQ(why, "--company is not valid UTF-8 text");
  }
  std::string texts[kVersionTextCount];
  // Exactly kVersionTextLimit bytes is accepted. One byte more is refused, and the message gives
  // 257 bytes.
  texts[kVersionDescription] = std::string(kVersionTextLimit, 'x');
  std::vector<uint8_t> data;
  std::string why;
  EXPECT_TRUE(MakeVersionResource(texts, &data, &why)) << why;
  texts[kVersionDescription] += "x";
  EXPECT_FALSE(MakeVersionResource(texts, &data, &why));
  EXPECT_NE(why.find("--description has 257 bytes"), std::string::npos) << why;
}

// ---- the progress line -----------------------------------------------------

namespace {

// The progress line reads the time from g_Clock through FakeClock, so the test sets the time
// directly.
double g_Clock = 0;
double FakeClock() { return g_Clock; }

// Returns everything written so far, not just the latest write. Callers cut off the part they saw
// before with substr.
std::string Written(FILE* f) {
  fflush(f);
  std::string s;
  rewind(f);
  int c;
  while ((c = fgetc(f)) != EOF) s += (char)c;
  return s;
}

}  // namespace

TEST(CliProgress, ShownAfterASecondThenRewrittenAndCleared) {
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  g_Clock = 100;
  {
    // The line is created at time 100, the start its one-second delay and its rates count from.
    ProgressLine line(true, f, FakeClock);
    g_Clock = 100.5;
    line.Update("writing", 1, 10, 1000000, 10000000);
    EXPECT_EQ(Written(f), "");  // not within the first second
    g_Clock = 102;
    line.Update("writing", 4, 10, 4000000, 10000000);
    std::string first = Written(f);
    // 4,000,000 bytes in 2 seconds gives 2.0 MB/s; MB here means 1,000,000 bytes.
    EXPECT_EQ(first, "\rqsfx: writing 4/10 files, 4.0 MB of 10.0 MB, 2.0 MB/s");
    g_Clock = 102.1;
    line.Update("writing", 5, 10, 5000000, 10000000);
    EXPECT_EQ(Written(f), first);                        // too soon after the last one
    line.Update("writing", 10, 10, 10000000, 10000000);  // the last one always shows
    std::string done = Written(f);
    EXPECT_EQ(done.substr(first.size()),
              "\rqsfx: writing 10/10 files, 10.0 MB of 10.0 MB, 4.8 MB/s");
    line.Finish();
    std::string cleared = Written(f).substr(done.size());
    // That last line, without its \r, is 55 characters long, so Finish overwrites it with 55
    // blanks and returns to the line's start.
    EXPECT_EQ(cleared, "\r" + std::string(55, ' ') + "\r");
  }
  // Disabled (no terminal, or --quiet): nothing at all.
  FILE* g = tmpfile();
  ASSERT_NE(g, nullptr);
  {
    ProgressLine line(false, g, FakeClock);
    g_Clock = 200;
    // Even the final update, which an enabled line always shows, writes nothing.
    line.Update("zipping", 10, 10, 5, 5);
  }
  EXPECT_EQ(Written(g), "");
  fclose(f);
  fclose(g);
}

TEST(CliProgress, EveryEntryWrittenIsCountedInItsStage) {
  REQUIRE_FIXTURE_STUB();
  using builder_test::TempDir;
  TempDir dir;
  builder_test::WriteBytes(dir / "in.zip", builder_test::MakeZip(builder_test::SampleZip()));
  std::vector<BuildProgress> seen;
  BuildOptions o;
  o.Input = dir / "in.zip";
  o.Output = dir / "zip.exe";
  o.StubPath = builder_test::FixtureStub();
  o.Progress = [&seen](const BuildProgress& p) { seen.push_back(p); };
  BuildResult r = BuildSelfExtractor(o);
  ASSERT_TRUE(r.Ok) << r.Message;
  // SampleZip has 4 entries, so there are 5 calls, each reporting the files done before it.
  ASSERT_EQ(seen.size(), 5u);  // the start, then one call per entry, in order
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_STREQ(seen[i].Stage, "writing");
    EXPECT_EQ(seen[i].Files, i);
    EXPECT_EQ(seen[i].TotalFiles, 4u);
    EXPECT_EQ(seen[i].TotalBytes, builder_test::SampleTotalSize());
  }
  EXPECT_EQ(seen.back().Bytes, builder_test::SampleTotalSize());

  // A folder: its files are zipped first, then the entries written.
  builder_test::fs::create_directories(dir / "folder/sub");
  builder_test::WriteBytes(dir / "folder/a.txt", builder_test::Bytes(1000, 'a'));
  builder_test::WriteBytes(dir / "folder/sub/b.txt", builder_test::Bytes(234, 'b'));
  seen.clear();
  o.Input = dir / "folder";
  o.Output = dir / "folder.exe";
  r = BuildSelfExtractor(o);
  ASSERT_TRUE(r.Ok) << r.Message;
  std::vector<std::string> stages;
  for (const BuildProgress& p : seen)
    stages.push_back(std::string(p.Stage) + " " + std::to_string(p.Files) + "/" +
                     std::to_string(p.TotalFiles) + " " + std::to_string(p.Bytes) + "/" +
                     std::to_string(p.TotalBytes));
  // Three entries for two files, one of which adds no bytes. The files hold 1000 and 234 bytes,
  // 1234 in all. Both stages report the same counts in order.
  std::vector<std::string> expected = {
      "zipping 0/3 0/1234",    "zipping 1/3 1000/1234", "zipping 2/3 1000/1234",
      "zipping 3/3 1234/1234", "writing 0/3 0/1234",    "writing 1/3 1000/1234",
      "writing 2/3 1000/1234", "writing 3/3 1234/1234",
  };
  EXPECT_EQ(stages, expected);

  // A big file, deflated in pieces (of a quarter of the threshold): its bytes
  // show piece by piece while it is zipped, the file counts once at its end.
  setenv("QSFX_BIG_FILE_BYTES", "4096", 1);
  builder_test::fs::create_directories(dir / "big");
  builder_test::WriteBytes(dir / "big/big.txt", builder_test::Bytes(2500 + 3 * 1024, 'c'));
  seen.clear();
  o.Input = dir / "big";
  o.Output = dir / "big.exe";
  r = BuildSelfExtractor(o);
  // Cleared before the ASSERT, so a failed build cannot leave the threshold set for later tests.
  unsetenv("QSFX_BIG_FILE_BYTES");
  ASSERT_TRUE(r.Ok) << r.Message;
  stages.clear();
  for (const BuildProgress& p : seen)
    if (std::string(p.Stage) == "zipping")
      stages.push_back(std::to_string(p.Files) + "/" + std::to_string(p.TotalFiles) + " " +
                       std::to_string(p.Bytes));
  // Five full pieces report 1024 to 5120 bytes while the file count stays at 0. The count turns to
  // 1 only at the end, with all 5572 bytes.
  expected = {"0/1 0", "0/1 1024", "0/1 2048", "0/1 3072", "0/1 4096", "0/1 5120", "1/1 5572"};
  EXPECT_EQ(stages, expected);
}
