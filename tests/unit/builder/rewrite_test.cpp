// qsfx build rewrites what a self-extractor cannot take as it is: names to
// UTF-8 with flag bit 11 (Unicode Path field, code page 437 or another OEM
// code page, UTF-8 as it is), and Zip64 records whose values fit 32 bits to
// plain ones; the result verifies and lists the names as they will appear.
#include <gtest/gtest.h>
#include <iconv.h>
#include <zlib.h>

#include <algorithm>

#include "builder/inspect/sfx_inspect.h"
#include "builder/make/sfx_builder.h"
#include "builder/zip/zip_rewrite.h"
#include "tests/unit/builder/builder_support.h"

using namespace builder_test;

namespace {

// Builds small ZIP archives by hand, with Zip64 size fields, optional trailing data descriptors
// and Unicode Path extra fields. It runs them through BuildSelfExtractor and reads the output's
// central directory back to check names, flags, extra lengths and data. The name tests call
// DecodeEntryName, EscapedName, DisplayName and CheckCodePage directly, covering the choice among
// flag 0x800, the Unicode Path field, the host byte and the OEM code page. Zip64ThatFits writes
// each local record and its central record in one pass, holding the central ones aside until all
// data is out, then closes with the end records.
uint32_t Crc(const std::string& s) {
  return (uint32_t)crc32(0, (const Bytef*)s.data(), (uInt)s.size());
}

// Writes the value little-endian as eight bytes, low 32-bit word first, the form ZIP's Zip64
// fields and Zip64 descriptors use.
void Append64(Bytes* b, uint64_t v) {
  Append32(b, (uint32_t)v);
  Append32(b, (uint32_t)(v >> 32));
}

// Builds the header ID, then a data size of 5 plus the name's bytes (one version byte and the
// 4-byte CRC), then the UTF-8 name with no terminator; for "caf\xC3\xA8.txt", 9 bytes, the size is
// 14. The caller passes the CRC, so a test can give one that does not match the stored name.
Bytes UnicodePathField(const std::string& stored, const std::string& utf8, uint32_t crc) {
  Bytes f;
  Append16(&f, 0x7075);
  Append16(&f, (uint16_t)(5 + utf8.size()));
  f.push_back(1);
  Append32(&f, crc);
  AppendText(&f, utf8);
  (void)stored;
  return f;
}

// One stored entry as Info-ZIP writes it with Zip64 for input of unknown
// size: 0xFFFFFFFF sizes in the local header with a Zip64 field; streamed,
// the CRC and sizes follow the data in a 24-byte descriptor.
struct Entry64 {
  std::string Name;
  std::string Data;
  bool Streamed = false;
  // Written only as the high byte of version made by in the central record; the local header has
  // no host byte.
  uint8_t Host = 3;
  // The same flags go into both the local and the central record, with bit 3 added when Streamed.
  uint16_t Flags = 0;
  Bytes Extra;  // further extra fields, local and central alike
};

// Writes every entry stored, with version 45 needed. The central directory follows, holding plain
// 32-bit sizes and offsets. An optional Zip64 end record and locator come next, then the ordinary
// end record. All offsets are cast to 32 bits, so the archive must stay under 4 GiB.
Bytes Zip64ThatFits(const std::vector<Entry64>& entries, bool zip64EndRecord) {
  Bytes out, central;
  for (const Entry64& e : entries) {
    uint32_t offset = (uint32_t)out.size();
    // Bit 3 marks a streamed entry, whose CRC and sizes are taken from the descriptor after its
    // data.
    uint16_t flags = (uint16_t)(e.Flags | (e.Streamed ? 8 : 0));
    AppendText(&out, "PK\3\4");
    Append16(&out, 45);
    Append16(&out, flags);
    Append16(&out, 0);
    Append32(&out, 0x5A8B6000);
    Append32(&out, e.Streamed ? 0 : Crc(e.Data));
    // Both sizes are 0xFFFFFFFF, which sends a reader to the Zip64 field below even though the
    // data is tiny.
    Append32(&out, 0xFFFFFFFF);
    Append32(&out, 0xFFFFFFFF);
    Append16(&out, (uint16_t)e.Name.size());
    // The 20 extra bytes are the Zip64 field: 2-byte ID, 2-byte size and two 8-byte sizes.
    Append16(&out, (uint16_t)(20 + e.Extra.size()));
    AppendText(&out, e.Name);
    Append16(&out, 1);
    Append16(&out, 16);
    // Streamed entries leave the Zip64 sizes at zero, since their true values are written only in
    // the descriptor.
    Append64(&out, e.Streamed ? 0 : e.Data.size());
    Append64(&out, e.Streamed ? 0 : e.Data.size());
    out.insert(out.end(), e.Extra.begin(), e.Extra.end());
    AppendText(&out, e.Data);
    if (e.Streamed) {
      // The descriptor holds a signature, the CRC and two 8-byte sizes: 4+4+8+8 = 24 bytes. The
      // 8-byte sizes are what follows a Zip64 local header.
      AppendText(&out, "PK\7\10");
      Append32(&out, Crc(e.Data));
      Append64(&out, e.Data.size());
      Append64(&out, e.Data.size());
    }
    AppendText(&central, "PK\1\2");
    // Version made by: the host in the high byte, 30 in the low byte.
    Append16(&central, (uint16_t)(e.Host << 8 | 30));
    Append16(&central, 45);
    Append16(&central, flags);
    Append16(&central, 0);
    Append32(&central, 0x5A8B6000);
    Append32(&central, Crc(e.Data));
    // The central record holds the real sizes in 32 bits and carries no Zip64 field, so only the
    // local side and the end records use Zip64.
    Append32(&central, (uint32_t)e.Data.size());
    Append32(&central, (uint32_t)e.Data.size());
    Append16(&central, (uint16_t)e.Name.size());
    Append16(&central, (uint16_t)e.Extra.size());
    Append16(&central, 0);
    Append16(&central, 0);
    Append16(&central, 0);
    Append32(&central, 0x81A40000);
    Append32(&central, offset);
    AppendText(&central, e.Name);
    central.insert(central.end(), e.Extra.begin(), e.Extra.end());
  }
  // Taken before the central directory is appended, so it points at the directory's first record.
  uint32_t centralOffset = (uint32_t)out.size();
  out.insert(out.end(), central.begin(), central.end());
  if (zip64EndRecord) {
    uint32_t at = (uint32_t)out.size();
    AppendText(&out, "PK\6\6");
    // Counts the bytes after the signature and this field: the record is 56 bytes in all, minus 12
    // gives 44.
    Append64(&out, 44);
    Append16(&out, 0x031E);
    Append16(&out, 45);
    Append32(&out, 0);
    Append32(&out, 0);
    Append64(&out, entries.size());
    Append64(&out, entries.size());
    Append64(&out, central.size());
    Append64(&out, centralOffset);
    // The locator gives the disk holding the Zip64 end record, that record's offset `at`, and a
    // total of one disk.
    AppendText(&out, "PK\6\7");
    Append32(&out, 0);
    Append64(&out, at);
    Append32(&out, 1);
  }
  // The ordinary end record repeats the same counts, size and offset, all fitting 16 and 32 bits,
  // so a reader that skips the Zip64 records reaches the same directory.
  AppendText(&out, "PK\5\6");
  Append16(&out, 0);
  Append16(&out, 0);
  Append16(&out, (uint16_t)entries.size());
  Append16(&out, (uint16_t)entries.size());
  Append32(&out, (uint32_t)central.size());
  Append32(&out, centralOffset);
  Append16(&out, 0);
  return out;
}

// One central record of the output. The name and data come from ReadThroughCentralDirectory; the
// flags and extra length are read straight from the record's bytes.
struct Listed {
  std::string Name;
  uint16_t Flags;
  uint16_t ExtraLength;
  std::string Data;
};

// The central directory of a built self-extractor, entry by entry.
std::vector<Listed> ListBuilt(const Built& b) {
  std::vector<Listed> listed;
  uint32_t eocd = b.EocdOffset();
  std::vector<ReadEntry> read = ReadThroughCentralDirectory(b.File, eocd);
  // The central directory's start sits 16 bytes into the end record. Records are walked in step
  // with the entries read, which relies on both coming in directory order.
  uint32_t at = Le32(b.File, eocd + 16);
  for (const ReadEntry& r : read) {
    Listed l;
    l.Name = r.Name;
    l.Flags = Le16(b.File, at + 8);
    l.ExtraLength = Le16(b.File, at + 30);
    l.Data = r.Data;
    // The local flags sit 6 bytes into the local header, and the rewrite must leave both copies
    // equal.
    EXPECT_EQ(l.Flags, Le16(b.File, r.LocalOffset + 6)) << "local flags of " << r.Name;
    listed.push_back(l);
    // The next record starts after the 46 fixed bytes plus the name, extra and comment lengths
    // stored at offsets 28, 30 and 32.
    at += 46 + Le16(b.File, at + 28) + Le16(b.File, at + 30) + Le16(b.File, at + 32);
  }
  return listed;
}

// Writes the archive as in.zip and builds out.exe beside it with the fixture stub, passing
// codePage as the OEM code page.
BuildResult Build(const TempDir& dir, const Bytes& zip, unsigned codePage = 437) {
  WriteBytes(dir / "in.zip", zip);
  BuildOptions o;
  o.Input = dir / "in.zip";
  o.Output = dir / "out.exe";
  o.StubPath = FixtureStub();
  o.OemCodePage = codePage;
  return BuildSelfExtractor(o);
}

}  // namespace

TEST(RewriteNames, Cp437TableAgreesWithIconv) {
  // Every byte from 0x80 to 0xFF is converted on its own by iconv and by Cp437ToUtf8, and the two
  // results must match. Bytes below 0x80 are not compared.
  iconv_t cd = iconv_open("UTF-8", "CP437");
  if (cd == (iconv_t)-1) GTEST_SKIP() << "iconv lacks CP437";
  for (int c = 0x80; c <= 0xFF; ++c) {
    // One character takes at most three UTF-8 bytes here, so eight bytes of output leave room.
    char in[1] = {(char)c}, out[8];
    char* ip = in;
    char* op = out;
    size_t il = 1, ol = sizeof out;
    ASSERT_NE((size_t)-1, iconv(cd, &ip, &il, &op, &ol));
    EXPECT_EQ(std::string(out, (size_t)(op - out)), Cp437ToUtf8(std::string(1, (char)c)))
        << "byte " << c;
  }
  iconv_close(cd);
}

// The stale-CRC case flips one bit of the CRC, so the field no longer matches the stored name and
// is ignored: the name falls back to code page 437, and "caf\x82" becomes "caf\xC3\xA9". The
// rescue case shows that a matching field wins even over a Unix name that is not UTF-8.
TEST(RewriteNames, DecodedByFlagUnicodeFieldHostAndCodePage) {
  const std::string cafe437 = "caf\x82.txt", cafe = "caf\xC3\xA9.txt";
  const std::string latin1 = "caf\xE9.txt";
  struct Case {
    const char* What;
    std::string Stored;
    uint16_t Flags;
    uint8_t Host;
    Bytes Extra;
    unsigned CodePage;
    bool Ok;
    std::string Expected;  // the name, or part of the problem
  } cases[] = {
      {"flagged UTF-8 stays", cafe, 0x800, 0, {}, 437, true, cafe},
      {"flagged but invalid", latin1, 0x800, 3, {}, 437, false, "flagged as UTF-8"},
      {"ASCII from any host", "a/b.txt", 0, 0, {}, 437, true, "a/b.txt"},
      {"DOS host: code page 437", cafe437, 0, 0, {}, 437, true, cafe},
      {"NTFS host (11): code page 437", "\x9B", 0, 11, {}, 437, true, "\xC2\xA2"},
      {"VFAT host: code page 850", "\x9B", 0, 14, {}, 850, true, "\xC3\xB8"},
      {"NTFS host: code page 932",
       "\x83\x65\x83\x58\x83\x67",
       0,
       10,
       {},
       932,
       true,
       "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88"},
      {"invalid in code page 932", "\x83", 0, 0, {}, 932, false, "code page 932"},
      {"Unix host: UTF-8 taken", cafe, 0, 3, {}, 437, true, cafe},
      {"Unix host: not UTF-8", latin1, 0, 3, {}, 437, false, "not valid UTF-8"},
      {"overlong UTF-8", "\xC0\xAF", 0, 3, {}, 437, false, "not valid UTF-8"},
      {"UTF-16 surrogate in UTF-8", "\xED\xA0\x80", 0, 3, {}, 437, false, "not valid UTF-8"},
      {"Unicode Path field over a DOS name", cafe437, 0, 0,
       UnicodePathField(cafe437, "caf\xC3\xA8.txt", Crc(cafe437)), 437, true, "caf\xC3\xA8.txt"},
      {"Unicode Path field with a stale CRC", cafe437, 0, 0,
       UnicodePathField(cafe437, "other.txt", Crc(cafe437) ^ 1), 437, true, cafe},
      {"Unicode Path field rescues a Unix name", latin1, 0, 3,
       UnicodePathField(latin1, cafe, Crc(latin1)), 437, true, cafe},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // A case that needs another code page is skipped when iconv cannot open it, so the 850 and 932
    // checks depend on the system's iconv.
    if (c.CodePage != 437) {
      iconv_t cd = iconv_open("UTF-8", ("CP" + std::to_string(c.CodePage)).c_str());
      if (cd == (iconv_t)-1) continue;
      iconv_close(cd);
    }
    DecodedName d =
        DecodeEntryName(c.Stored, c.Flags, c.Host, c.Extra.data(), c.Extra.size(), c.CodePage);
    // On success the whole UTF-8 name is compared; on failure Expected only has to appear
    // somewhere in Problem.
    EXPECT_EQ(c.Ok, d.Ok) << d.Problem;
    if (c.Ok)
      EXPECT_EQ(c.Expected, d.Utf8);
    else
      EXPECT_NE(std::string::npos, d.Problem.find(c.Expected)) << d.Problem;
  }
  // Bytes that are not valid UTF-8 are shown as a \xHH escape, so 0xE9 becomes the four characters
  // \xE9.
  EXPECT_EQ("caf\\xE9.txt", EscapedName(latin1));
  // The control bytes 0x01 and 0x7F are escaped as well, while a backslash stays a single
  // backslash.
  EXPECT_EQ("a\\b\\x01\\x7F", EscapedName("a\\b\x01\x7F"));
  EXPECT_THROW(CheckCodePage(99999), Refusal);
  EXPECT_NO_THROW(CheckCodePage(437));
}

// The four entries cover the rewrite at once: the ASCII name "-", a streamed DOS-host name in code
// page 437, a name with a matching Unicode Path field, and a streamed ASCII name from the default
// Unix host.
TEST(RewriteZip64, ThatFitsBecomesPlainWithNamesAsUtf8) {
  REQUIRE_FIXTURE_STUB();
  TempDir dir;
  const std::string cafe = "caf\xC3\xA9.txt";
  // Braced values fill Name, Data, Streamed, Host, Flags and Extra in that order; a Host left out
  // stays 3.
  std::vector<Entry64> entries(4);
  entries[0] = {"-", "hello\n"};  // cat f | zip x.zip -
  entries[1] = {"caf\x82.txt", "from DOS\n", true, 0};
  entries[2] = {"\x9Bnote.txt",
                "Unicode Path field\n",
                false,
                0,
                0,
                UnicodePathField("\x9Bnote.txt", "\xE2\x82\xACnote.txt", Crc("\x9Bnote.txt"))};
  entries[3] = {"plain.txt", "streamed, plain\n", true};
  BuildResult r = Build(dir, Zip64ThatFits(entries, true));
  ASSERT_TRUE(r.Ok) << r.Message;
  Built b = LoadBuilt(dir / "out.exe");
  std::vector<Listed> listed = ListBuilt(b);
  ASSERT_EQ(4u, listed.size());
  const std::string expected[] = {"-", cafe, "\xE2\x82\xACnote.txt", "plain.txt"};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(expected[i]);
    EXPECT_EQ(expected[i], listed[i].Name);
    EXPECT_EQ(entries[i].Data, listed[i].Data);
    EXPECT_EQ(0, listed[i].ExtraLength) << "Zip64 and Unicode Path fields dropped";
    // Flag 0x800 is expected only on entries 1 and 2, whose written names go beyond ASCII; the
    // ASCII names stay unflagged.
    EXPECT_EQ(i == 1 || i == 2, (listed[i].Flags & 0x800) != 0);
    // Bit 3 must stay on the streamed entries and stay off the others.
    EXPECT_EQ(entries[i].Streamed, (listed[i].Flags & 8) != 0);
  }
  // Only bytes from ArchiveStart onward are searched, so a signature inside the stub itself cannot
  // count.
  Bytes archive(b.File.begin() + b.ArchiveStart(), b.File.end());
  EXPECT_EQ(-1, Find(archive, {'P', 'K', 6, 6})) << "no Zip64 end record";
  EXPECT_EQ(-1, Find(archive, {'P', 'K', 6, 7})) << "no Zip64 locator";
  Inspection in = InspectSelfExtractor(dir / "out.exe");
  EXPECT_EQ(nullptr, in.FirstFailure()) << in.FirstFailure()->Detail;
  ASSERT_EQ(4u, in.Entries.size());
  EXPECT_EQ(cafe, in.Entries[1].Name);
  // The names are sorted so the comparison does not depend on the order the directory lists them
  // in.
  std::vector<std::string> names = dir.Names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::vector<std::string>({"in.zip", "out.exe"}), names) << "no temporary file left";
}

// Only the ordinary end record closes this archive, while the local headers still use Zip64 sizes
// and 24-byte descriptors. The second entry's data must come back intact, and inspection must
// report no failure.
TEST(RewriteZip64, StreamedWithoutZip64EndRecord) {
  REQUIRE_FIXTURE_STUB();
  TempDir dir;
  std::vector<Entry64> entries = {{"a.txt", "first\n", true}, {"b.txt", "second\n", true}};
  Bytes zip = Zip64ThatFits(entries, false);
  BuildResult r = Build(dir, zip);
  ASSERT_TRUE(r.Ok) << r.Message;
  std::vector<Listed> listed = ListBuilt(LoadBuilt(dir / "out.exe"));
  ASSERT_EQ(2u, listed.size());
  EXPECT_EQ("second\n", listed[1].Data);
  EXPECT_EQ(nullptr, InspectSelfExtractor(dir / "out.exe").FirstFailure());
}

TEST(RewriteNames, InfoShowsStoredNamesDecoded) {
  // DisplayName follows the same rules: host 0 decodes as code page 437, flag 0x800 takes UTF-8 as
  // it is, and a host-3 name that is not UTF-8 is shown escaped.
  EXPECT_EQ("caf\xC3\xA9", DisplayName("caf\x82", 0, 0));
  EXPECT_EQ("caf\xC3\xA9", DisplayName("caf\xC3\xA9", 0x800, 0));
  EXPECT_EQ("caf\\xE9", DisplayName("caf\xE9", 0, 3));
}
