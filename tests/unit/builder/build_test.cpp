// qsfx build: the section and PE headers, StubConfig, the archive's offsets
// counted from the start of the file, the stub CRC and PE checksum checked
// against independent computations, and reproducible output.
#include <gtest/gtest.h>
#include <zlib.h>

#include "builder/make/sfx_builder.h"
#include "tests/unit/builder/builder_support.h"

using namespace builder_test;

namespace {

// Minimal options for building into out.exe in the scratch folder from the fixture stub; tests set
// flags and texts on the copy they get.
BuildOptions Options(const TempDir& dir, const std::string& input) {
  BuildOptions o;
  o.Input = input;
  o.Output = dir / "out.exe";
  o.StubPath = FixtureStub();
  return o;
}

// Writes zip as in.zip, builds and loads the result. A tweak is copied and its Input and Output
// are overwritten, so callers only choose flags and texts; an empty StubPath falls back to the
// fixture stub. A failed build is reported, yet the output is still loaded.
Built BuildFrom(const TempDir& dir, const TestZip& zip, BuildOptions* tweak = nullptr) {
  WriteBytes(dir / "in.zip", MakeZip(zip));
  BuildOptions o = tweak ? *tweak : Options(dir, dir / "in.zip");
  o.Input = dir / "in.zip";
  o.Output = dir / "out.exe";
  if (o.StubPath.empty()) o.StubPath = FixtureStub();
  BuildResult r = BuildSelfExtractor(o);
  EXPECT_TRUE(r.Ok) << r.Message;
  return LoadBuilt(o.Output);
}

// The checksum as the PE format defines it, word by word with the carry folded.
uint32_t WordFoldChecksum(Bytes file, uint32_t checksumOffset) {
  // The length is taken before the odd-length padding byte is added, so a 1001-byte file adds
  // 1001, not 1002, after the word sum.
  uint32_t length = (uint32_t)file.size();
  // The checksum field counts as zero, since it cannot cover itself.
  Put32(&file, checksumOffset, 0);
  if (file.size() % 2) file.push_back(0);
  uint32_t sum = 0;
  for (size_t i = 0; i < file.size(); i += 2) {
    sum += Le16(file, i);
    // Folding after every word keeps sum within 17 bits: 0xFFFF + 0x0002 = 0x10001 folds to
    // 0x0002.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  // A last fold catches a carry left by the final addition before the file length is added.
  return ((sum & 0xFFFF) + (sum >> 16)) + length;
}

// The stub CRC by its definition, with zlib's CRC-32.
uint32_t IndependentStubCrc(const Built& b, bool afterHeaders) {
  // Only the bytes before the archive are sealed, and the stub CRC field at StubConfig + 8 is
  // zeroed in the copy because the CRC cannot cover itself.
  Bytes copy(b.File.begin(), b.File.begin() + b.ArchiveStart());
  Put32(&copy, b.Config + 8, 0);
  // Pe + 248 is where the section table starts in a PE32 image (4-byte signature, 20-byte file
  // header, 224-byte optional header), so the after-headers variant leaves out the checksum and
  // data directories.
  size_t start = afterHeaders ? b.Pe + 248 : 0;
  return (uint32_t)crc32(0, copy.data() + start, (uInt)(copy.size() - start));
}

}  // namespace

// The builder adds exactly one section to the stub's, and its header is the one right after the
// stub's last.
TEST(BuildLayout, SectionAndHeadersDescribeTheAppendedArchive) {
  REQUIRE_FIXTURE_STUB();
  TempDir dir;
  Bytes stub = ReadBytes(FixtureStub());
  Built b = BuildFrom(dir, SampleZip());
  uint32_t pe = b.Pe;
  uint16_t stubSections = Le16(stub, pe + 6);
  ASSERT_EQ(stubSections + 1, b.Sections());

  size_t h = b.SectionHeader(stubSections);
  EXPECT_EQ(0, memcmp(&b.File[h], "_quillo_", 8));
  uint32_t virtualSize = Le32(b.File, h + 8), va = Le32(b.File, h + 12);
  uint32_t rawSize = Le32(b.File, h + 16), raw = Le32(b.File, h + 20);
  // The appended section's characteristics must be exactly this value.
  EXPECT_EQ(0xE2000040u, Le32(b.File, h + 36));
  uint32_t fileAlign = Le32(b.File, pe + 60), sectionAlign = Le32(b.File, pe + 56);
  // Its raw data start on a file-alignment boundary at or past the end of the stub, and the header
  // texts begin right there.
  EXPECT_EQ(0u, raw % fileAlign);
  EXPECT_GE(raw, stub.size());
  EXPECT_EQ(raw, b.HeaderOffset());
  // Header texts then the archive, then zeros up to the file alignment.
  uint32_t archiveLength = (uint32_t)MakeZip(SampleZip()).size();
  // The virtual size runs from the section start to the archive's last byte: header texts plus
  // archive, without the padding.
  EXPECT_EQ(b.ArchiveStart() + archiveLength - raw, virtualSize);
  // The raw size is the virtual size rounded up to the file alignment, e.g. 0x1234 with alignment
  // 0x200 gives 0x1400, and the file ends exactly there.
  EXPECT_EQ((virtualSize + fileAlign - 1) / fileAlign * fileAlign, rawSize);
  EXPECT_EQ(raw + rawSize, b.File.size());
  for (size_t i = raw + virtualSize; i < b.File.size(); ++i) ASSERT_EQ(0, b.File[i]) << i;
  // Virtually after the stub's last section; the image size and data size follow.
  size_t last = b.SectionHeader(stubSections - 1);
  // The stub's last section ends at its VA plus the larger of virtual and raw size; the new VA is
  // that end rounded up to the section alignment.
  uint32_t lastEnd =
      Le32(b.File, last + 12) + std::max(Le32(b.File, last + 8), Le32(b.File, last + 16));
  EXPECT_EQ((lastEnd + sectionAlign - 1) / sectionAlign * sectionAlign, va);
  EXPECT_EQ((va + virtualSize + sectionAlign - 1) / sectionAlign * sectionAlign,
            Le32(b.File, pe + 80));
  // The initialized-data size at pe + 32 grows by exactly the raw size that was added.
  EXPECT_EQ(Le32(stub, pe + 32) + rawSize, Le32(b.File, pe + 32));
  EXPECT_EQ(Le32(stub, pe + 40), Le32(b.File, b.Config + 54));  // EntryPointCheck
  EXPECT_EQ(0xFFFF, Le16(b.File, b.Config + 42));               // CompleteMarker

  // The stub's own bytes are unchanged apart from the headers and StubConfig.
  for (size_t i = b.SectionHeader(stubSections + 1); i < stub.size(); ++i) {
    if (i >= b.Config && i < b.Config + 60u) continue;
    ASSERT_EQ(stub[i], b.File[i]) << "stub byte " << i;
  }
}

// Archives as different tools leave them: each must come out with offsets
// that count from the start of the self-extractor, entries intact.
TEST(BuildOffsets, CentralDirectoryCountsFromTheStartOfTheFile) {
  REQUIRE_FIXTURE_STUB();
  struct Case {
    const char* Name;
    TestZip Zip;
  };
  // Each case is a layout a ZIP writer may produce; the builder must turn every one into offsets
  // counted from the start of the self-extractor.
  std::vector<Case> cases;
  cases.push_back({"plain", SampleZip()});
  TestZip descriptors = SampleZip();
  // Directory entries (names ending in '/') keep their local sizes; every other entry gets a data
  // descriptor.
  for (TestEntry& e : descriptors.Entries)
    if (e.Name.back() != '/') e.Descriptor = true;
  cases.push_back({"data descriptors", descriptors});
  TestZip comment = SampleZip();
  comment.Comment = "an archive comment";
  cases.push_back({"archive comment", comment});
  TestZip absolute = SampleZip();
  // 777 bytes before the archive: in this case the stored offsets already include them, in the
  // next they do not, so the builder must handle both bases.
  absolute.Prefix = std::string(777, 'x');
  cases.push_back({"prefix, offsets from the prefix", absolute});
  TestZip relative = absolute;
  relative.OffsetsCountFromPrefix = false;
  cases.push_back({"prefix, offsets from the archive", relative});
  TestZip padded = comment;
  // Pads to the next multiple of 10240 bytes; an archive already a whole multiple would get a full
  // extra block of zeros.
  padded.Trailer = std::string(10240 - MakeZip(comment).size() % 10240, '\0');
  cases.push_back({"zero padding to a whole block after the comment", padded});
  TestZip empty;
  cases.push_back({"no entries", empty});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    Built b = BuildFrom(dir, c.Zip);
    uint32_t eocd = b.EocdOffset();
    ASSERT_EQ(0x06054B50u, Le32(b.File, eocd));
    // The central directory offset (+16) plus its size (+12) must land on the end record, which
    // holds only if the offset was rebased to the file start.
    EXPECT_EQ(eocd, Le32(b.File, eocd + 16) +
                        Le32(b.File, eocd + 12));  // directory ends at the end record
    EXPECT_EQ(c.Zip.Comment.size(), Le16(b.File, eocd + 20));
    if (c.Zip.Entries.empty()) {
      // With no entries there is neither local data nor a directory, so the end record opens the
      // archive.
      EXPECT_EQ(eocd, b.ArchiveStart());
    }
    // The four bytes after the comment must be zero, so nothing non-zero follows the end record.
    EXPECT_EQ(0u, Le32(b.File, eocd + 22 + c.Zip.Comment.size())) << "nothing after the comment";
    // Entries are read as an extractor would, through the rebased offsets, and must match the
    // written names and data in order.
    std::vector<ReadEntry> read = ReadThroughCentralDirectory(b.File, eocd);
    ASSERT_EQ(c.Zip.Entries.size(), read.size());
    for (size_t i = 0; i < read.size(); ++i) {
      EXPECT_EQ(c.Zip.Entries[i].Name, read[i].Name);
      EXPECT_EQ(c.Zip.Entries[i].Data, read[i].Data);
    }
    if (!read.empty()) {
      EXPECT_EQ(b.ArchiveStart(), read[0].LocalOffset);
    }
    // TotalSize is the sum of uncompressed sizes, and 0 for the empty archive, since the bool
    // multiplies as 0 or 1.
    EXPECT_EQ(SampleTotalSize() * !c.Zip.Entries.empty(), b.TotalSize());
  }
}

TEST(BuildConfig, FlagsAndTextsGoWhereTheStubReadsThem) {
  REQUIRE_FIXTURE_STUB();
  struct Case {
    const char* Name;
    uint32_t Asked;
    bool Caption;
    bool Encrypted;
    uint32_t Expected;
  };
  // In the second case the expected value is the OR of the asked bits, 0x1C9B02, so each of those
  // bits passes through unchanged.
  const Case cases[] = {
      {"none", 0, false, false, 0},
      {"every option bit",
       0x2 | 0x100 | 0x200 | 0x800 | 0x1000 | 0x8000 | 0x40000 | 0x80000 | 0x100000, false, false,
       0x1C9B02},
      {"raw bit 0x20", 0x20, false, false, 0x20},
      {"caption sets 0x10", 0, true, false, 0x10},
      {"encrypted entries set 0x100", 0x200, false, true, 0x300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    TestZip zip = SampleZip();
    // The traditional encryption bit on a deflated entry: its data are not
    // decoded without the password, only their structure is checked.
    if (c.Encrypted) zip.Entries[2].ExtraFlags = 1;
    BuildOptions o = Options(dir, "");
    o.Flags = c.Asked;
    o.Texts[kTextFolder] = "C:\\Program Files\\App";
    o.Texts[kTextPrompt] = "Install?";
    o.Texts[kTextInfo] = "-win32 -le";
    if (c.Caption) {
      o.CaptionGiven = true;
      o.Texts[kTextCaption] = "Setup";
    }
    Built b = BuildFrom(dir, zip, &o);
    // Asked 0x200 with an encrypted entry gives 0x300, the builder adding 0x100; a caption adds
    // 0x10.
    EXPECT_EQ(c.Expected, b.Flags());
    // The bytes between HeaderOffset and ArchiveStart are the header texts.
    std::string block((const char*)&b.File[b.HeaderOffset()], b.ArchiveStart() - b.HeaderOffset());
    // Five NUL-terminated texts in a fixed order: folder, an empty one, prompt, caption (empty
    // when not given) and info, with no padding before the archive.
    std::string expected = std::string("C:\\Program Files\\App") + '\0' + '\0' + "Install?" + '\0' +
                           (c.Caption ? "Setup" : "") + '\0' + "-win32 -le" + '\0';
    EXPECT_EQ(expected, block);
    // The archive's first local header follows the texts directly.
    EXPECT_EQ(0x04034B50u, Le32(b.File, b.ArchiveStart()));
  }
}

TEST(BuildConfig, RunCommandFollowsTheFiveTexts) {
  REQUIRE_FIXTURE_STUB();
  struct Case {
    const char* Command;
    bool Temp;
    uint32_t Flags;
  };
  // Names compare as Windows compares them: any case, '/' and '\\' alike.
  const Case cases[] = {
      {"DOCS\\README.TXT /quiet", false, 0x400},
      {"\"docs/readme.txt\" a \"b c\"", true, 0x2400},
      {"empty.dat", true, 0x2400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Command);
    TempDir dir;
    BuildOptions o = Options(dir, "");
    o.Texts[kTextFolder] = "C:\\App";
    o.RunGiven = true;
    o.RunCommand = c.Command;
    o.RunInTemp = c.Temp;
    Built b = BuildFrom(dir, SampleZip(), &o);
    // A run command sets 0x400, and running it in temp adds 0x2000.
    EXPECT_EQ(c.Flags, b.Flags());
    std::string block((const char*)&b.File[b.HeaderOffset()], b.ArchiveStart() - b.HeaderOffset());
    // The command is stored as given, after the folder and four empty texts.
    EXPECT_EQ(std::string("C:\\App") + '\0' + '\0' + '\0' + '\0' + '\0' + c.Command + '\0', block);
  }
}

TEST(BuildConfig, WithoutHeaderTextsTheArchiveOpensTheSection) {
  REQUIRE_FIXTURE_STUB();
  TempDir dir;
  BuildOptions o = Options(dir, "");
  o.WriteHeaderTexts = false;
  Built b = BuildFrom(dir, SampleZip(), &o);
  // HeaderOffset 0 marks that no texts were written, and the archive begins at the last section's
  // raw-data pointer, section header + 20.
  EXPECT_EQ(0u, b.HeaderOffset());
  EXPECT_EQ(Le32(b.File, b.SectionHeader(b.Sections() - 1) + 20), b.ArchiveStart());
}

TEST(BuildSeal, StubCrcAndPeChecksumMatchIndependentComputations) {
  REQUIRE_FIXTURE_STUB();
  struct Case {
    const char* Name;
    uint32_t Flags;
    bool Crc;
  };
  const Case cases[] = {
      {"whole image", 0, true},
      {"after the PE headers", 0x800, true},
      {"no stub CRC", 0, false},
  };
  for (const Case& c : cases) {
    for (const char* text : {"", "x", "a longer prompt"}) {  // varies the bytes being sealed
      SCOPED_TRACE(std::string(c.Name) + " / prompt '" + text + "'");
      TempDir dir;
      BuildOptions o = Options(dir, "");
      o.Flags = c.Flags;
      o.WriteStubCrc = c.Crc;
      o.Texts[kTextPrompt] = text;
      Built b = BuildFrom(dir, SampleZip(), &o);
      if (c.Crc)
        EXPECT_EQ(IndependentStubCrc(b, c.Flags & 0x800), b.StubCrc());
      else
        EXPECT_EQ(0u, b.StubCrc());
      // The PE checksum must match one computed over the final bytes, stub CRC and texts included.
      EXPECT_EQ(WordFoldChecksum(b.File, b.Pe + 88), Le32(b.File, b.Pe + 88));
    }
  }
}

TEST(BuildSeal, AfterHeadersTheCrcIgnoresPeHeaderChanges) {
  REQUIRE_FIXTURE_STUB();
  TempDir dir;
  BuildOptions o = Options(dir, "");
  o.Flags = 0x800;
  Built b = BuildFrom(dir, SampleZip(), &o);
  uint32_t before = IndependentStubCrc(b, true);
  Put32(&b.File, b.Pe + 88, 0x12345678);       // what signing changes: the checksum
  Put32(&b.File, b.Pe + 120 + 8 * 4, 0xABCD);  // and the security directory
  // Both changed fields lie before Pe + 248, so only the whole-image CRC sees them.
  EXPECT_EQ(before, IndependentStubCrc(b, true));
  EXPECT_NE(before, IndependentStubCrc(b, false));
}

TEST(BuildReproducible, SameInputGivesIdenticalBytes) {
  REQUIRE_FIXTURE_STUB();
  TempDir dir;
  WriteBytes(dir / "in.zip", MakeZip(SampleZip()));
  fs::create_directories(dir / "tree/sub/deeper");
  WriteBytes(dir / "tree/a.txt", Bytes(5000, 'a'));
  WriteBytes(dir / "tree/sub/b.bin", Bytes{1, 2, 3});
  // A ZIP and a folder tree are each built twice and must give byte-identical output.
  for (const std::string& input : {dir / "in.zip", dir / "tree"}) {
    SCOPED_TRACE(input);
    BuildOptions o = Options(dir, input);
    o.Texts[kTextPrompt] = "same";
    o.Output = dir / "first.exe";
    ASSERT_TRUE(BuildSelfExtractor(o).Ok);
    o.Output = dir / "second.exe";
    ASSERT_TRUE(BuildSelfExtractor(o).Ok);
    Bytes first = ReadBytes(dir / "first.exe");
    EXPECT_FALSE(first.empty());
    EXPECT_TRUE(first == ReadBytes(dir / "second.exe"));
  }
}

// The stub seeks with signed 32-bit offsets: a self-extractor of 2 GiB or more
// is refused before anything is written, one just below is laid out.
TEST(BuildLimits, TwoGiBAndMoreAreRefusedBeforeWriting) {
  REQUIRE_FIXTURE_STUB();
  LoadedStub stub = LoadStub(FixtureStub());
  std::string texts[kTextCount];
  std::vector<uint8_t> block = HeaderTextBlock(texts);
  // A probe with an empty archive tells where the archive would start, from which the largest
  // archive length follows.
  SfxHead probe = MakeSfxHead(stub, FixtureStub(), block, true, 0, -1, 0, 0);
  const uint64_t limit = 1ull << 31, alignment = stub.Image.FileAlignment;
  const uint64_t reaching = limit - probe.ArchiveStart;  // the file ends at exactly 2 GiB
  // An archive one alignment unit shorter ends on an alignment boundary, so the file is exactly 2
  // GiB minus one alignment unit and is still laid out.
  EXPECT_EQ(limit - alignment,
            MakeSfxHead(stub, FixtureStub(), block, true, reaching - alignment, -1, 0, 0).FileSize);
  // Reaching exactly 2 GiB, one byte more and 3 GiB must all be refused.
  for (uint64_t length : {reaching, reaching + 1, (uint64_t)3 << 30}) {
    SCOPED_TRACE(length);
    try {
      MakeSfxHead(stub, FixtureStub(), block, true, length, -1, 0, 0);
      ADD_FAILURE() << "laid out";
    } catch (const Refusal& r) {
      EXPECT_NE(std::string::npos,
                std::string(r.what()).find("a self-extractor must stay below 2 GiB (at most "
                                           "2147483647 bytes)"))
          << r.what();
    }
  }
  // SizeLimitProblem is empty for 2147483647 bytes and a message for 2147483648.
  EXPECT_EQ("", SizeLimitProblem(limit - 1, "it is"));
  EXPECT_NE("", SizeLimitProblem(limit, "it is"));
}

// A stored entry of 2 GiB + 1 MiB in a sparse ZIP: built alone or split into
// volumes of up to 3 GiB, it is refused before a byte is read or written.
TEST(BuildLimits, ABigArchiveIsRefusedForTheSelfExtractorAndForVolumes) {
  REQUIRE_FIXTURE_STUB();
  TempDir dir;
  // 2 GiB + 1 MiB still fits the ZIP format's 32-bit size fields.
  const uint32_t size = (1u << 31) + (1u << 20);
  const std::string name = "big.bin";
  // Builds the local or central header of the single stored entry.
  auto header = [&](bool central) {
    Bytes h;
    AppendText(&h, central ? std::string("PK\1\2") : std::string("PK\3\4"));
    if (central) Append16(&h, 20);
    Append16(&h, 20);
    Append16(&h, 0);           // flags
    Append16(&h, 0);           // stored
    Append32(&h, 0x5A8B6000);  // time and date
    Append32(&h, 0x2144DF1C);  // the CRC of the zeros (never read)
    Append32(&h, size);
    Append32(&h, size);
    Append16(&h, (uint16_t)name.size());
    Append16(&h, 0);
    if (central) {
      for (int i = 0; i < 3; ++i) Append16(&h, 0);  // comment, disk, attributes
      Append32(&h, 0);                              // external attributes
      Append32(&h, 0);                              // local offset
    }
    AppendText(&h, name);
    return h;
  };
  Bytes local = header(false), central = header(true), end;
  // The central directory starts right after the entry's data, local header plus 2 GiB + 1 MiB.
  uint64_t centralStart = local.size() + (uint64_t)size;
  AppendText(&end, "PK\5\6");
  // Both disk numbers are zero, then one entry on this disk and one in total.
  for (int i = 0; i < 2; ++i) Append16(&end, 0);
  for (int i = 0; i < 2; ++i) Append16(&end, 1);
  Append32(&end, (uint32_t)central.size());
  Append32(&end, (uint32_t)centralStart);
  Append16(&end, 0);
  std::string input = dir / "big.zip";
  WriteBytes(input, local);
  {
    FILE* f = fopen(input.c_str(), "r+b");
    ASSERT_NE(nullptr, f);
    // Seeking past the end and writing leaves a hole, so the file reaches full size without its
    // data being written.
    ASSERT_EQ(0, fseeko(f, (off_t)centralStart, SEEK_SET));
    fwrite(central.data(), 1, central.size(), f);
    fwrite(end.data(), 1, end.size(), f);
    fclose(f);
  }
  for (uint64_t span : {(uint64_t)0, (uint64_t)3 << 30}) {
    SCOPED_TRACE(span);
    BuildOptions o = Options(dir, input);
    o.SpanSize = span;
    o.Output = dir / "big.exe";
    BuildResult r = BuildSelfExtractor(o);
    EXPECT_FALSE(r.Ok);
    EXPECT_NE(std::string::npos,
              r.Message.find(span ? "a volume would be up to " : "the self-extractor would be "))
        << r.Message;
    EXPECT_NE(std::string::npos, r.Message.find("must stay below 2 GiB")) << r.Message;
    // Only the input is left in the folder: neither a self-extractor nor any volume was created.
    EXPECT_EQ(std::vector<std::string>{"big.zip"}, dir.Names()) << "nothing written";
  }
}
