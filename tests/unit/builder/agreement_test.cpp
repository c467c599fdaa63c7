// Archives whose local records tell a run something other than what their
// central directory tells ZIP tools, or whose data do not test, crafted
// field by field: qsfx build refuses each, naming the entry and leaving no
// file, and qsfx verify fails a self-extractor that carries one.
#include <gtest/gtest.h>

#include <functional>

#include "builder/zip/file_io.h"
#include "builder/make/sfx_builder.h"
#include "builder/inspect/sfx_inspect.h"
#include "tests/unit/archive/zip_maker.h"
#include "tests/unit/builder/builder_support.h"
#include "tests/unit/decode/decode_support.h"

namespace bt = builder_test;

namespace {

// Appends numbered lines until the text reaches `size`, then cuts it to exactly `size` bytes. The
// result is deterministic, so a given size always gives the same text, CRC and deflate output.
std::string Text(size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i) text += "line " + std::to_string(i) + " of the readme\n";
  text.resize(size);
  return text;
}

// An archive whose offsets count from `base` bytes before its first byte
// (where a self-extractor's archive starts).
Bytes Placed(ZipMaker zip, uint32_t base) {
  // The prefix makes ZipMaker count every offset from `base` bytes earlier. Erasing those bytes
  // afterwards leaves the archive alone, with offsets that only come out right once it sits at
  // `base`. With base 0 nothing is added or erased.
  zip.Prefix.assign(base, 0);
  Bytes placed = zip.Build();
  placed.erase(placed.begin(), placed.begin() + base);
  return placed;
}

// The well-formed shape most cases start from.
ZipMaker ReadmeAndProgram() {
  // Deflated with method 8, so the cases can tamper with a compressed stream.
  ZipMaker zip;
  zip.Add("readme.txt", Text(3000), 8);
  // Stored with method 0: 18 bytes of data, the figure the stored-size case expects in its
  // message.
  zip.Add("setup.exe", "MZ a small program", 0);
  return zip;
}

// A local record alone, as bytes to hide somewhere.
Bytes LoneRecord(const std::string& name, const std::string& text) {
  ZipMaker zip;
  // Without a directory, Build gives only the local record: a 30-byte header, the name, then the
  // data.
  zip.WriteDirectory = false;
  zip.Add(name, text, 0);
  return zip.Build();
}

// One crafted archive together with the substrings both tools must report. Make takes the base, so
// the same shape can be written at 0 as a plain input for the build, or at ArchiveStart for a
// self-extractor.
struct Crafted {
  const char* Name;
  std::function<Bytes(uint32_t base)> Make;
  const char* Build;   // in the build's refusal
  const char* Verify;  // in verify's "walk" failure
};

std::vector<Crafted> Cases() {
  std::vector<Crafted> cases;
  // Wraps a ZipMaker factory into a base-taking Make through Placed. Cases that patch bytes after
  // building use push_back directly instead.
  auto add = [&](const char* name, std::function<ZipMaker()> make, const char* build,
                 const char* verify) {
    cases.push_back({name, [make](uint32_t base) { return Placed(make(), base); }, build, verify});
  };
  add(
      "a record hidden after the end of the deflate stream",
      [] {
        ZipMaker zip;
        // RawData is the real deflate of the data followed by a lone record. The compressed size
        // covers both, but the stream ends before the record: 30 header bytes + 8 name bytes + 22
        // data bytes = 60, the gap named in the message.
        ZipItem& readme = zip.Add("readme.txt", Text(3000), 8);
        readme.RawData = DeflateRaw(readme.Data);
        Bytes hidden = LoneRecord("evil.exe", "MZ not listed anywhere");
        readme.RawData.insert(readme.RawData.end(), hidden.begin(), hidden.end());
        return zip;
      },
      "entry 1 'readme.txt': its deflate stream ends 60 bytes before its compressed size",
      "entry 1 'readme.txt': its deflate stream ends 60 bytes before");
  add(
      "a stream that needs bytes past its compressed size",
      [] {
        ZipMaker zip = ReadmeAndProgram();
        zip.Items[0].RawData = DeflateRaw(zip.Items[0].Data);
        // Cutting the last 3 bytes leaves a stream that can only finish by reading past its
        // compressed size.
        zip.Items[0].RawData.resize(zip.Items[0].RawData.size() - 3);
        return zip;
      },
      "entry 1 'readme.txt': its deflate stream is damaged or needs bytes past its compressed size",
      "entry 1 'readme.txt': its deflate stream is damaged or needs bytes past");
  add(
      "an invalid stream whose CRC matches what a lenient decoder makes of it",
      [] {
        ZipMaker zip = ReadmeAndProgram();
        // 'A', then a match reaching before the first byte: a decoder that
        // reads the fresh window as zeros gives "A\0\0\0", and so does the CRC.
        ZipItem& item = zip.Add("config.ini", std::string("A\0\0\0", 4), 8);
        // Hand-written block bits, so the stream holds exactly the literal and the out-of-range
        // match the comment above describes.
        BitWriter w;
        w.Header(true, 1).FixedLiteral('A').FixedMatch(3, 4).FixedEnd();
        item.RawData = w.Finish();
        return zip;
      },
      "entry 3 'config.ini': its deflate stream is damaged",
      "entry 3 'config.ini': its deflate stream is damaged");
  add(
      "output longer than declared (200 KiB for 1,000 bytes)",
      [] {
        ZipMaker zip = ReadmeAndProgram();
        // The data really is 200 KiB, while the declared uncompressed size is forced down to 1000.
        zip.Items[0].Data = ToBytes(Text(200 * 1024));
        zip.Items[0].SetUncompressedSize = true;
        zip.Items[0].UncompressedSize = 1000;
        return zip;
      },
      "entry 1 'readme.txt': inflates to more than its declared 1000 bytes",
      "entry 1 'readme.txt': inflates to more than its declared 1000 bytes");
  add(
      "output shorter than declared (10 bytes for 4 GiB - 1)",
      [] {
        ZipMaker zip;
        ZipItem& item = zip.Add("short.txt", "0123456789", 8);
        item.SetUncompressedSize = true;
        // 0xFFFFFFFF is the value ZIP uses as a Zip64 marker. The build stops on that, while
        // verify goes on to compare the inflated length, hence the two different messages.
        item.UncompressedSize = 0xFFFFFFFFu;
        return zip;
      },
      // The builder takes the value for a Zip64 marker before it gets that far.
      "entry 1 'short.txt' has a Zip64 marker for its uncompressed size",
      "entry 1 'short.txt': inflates to 10 bytes, but its declared size is 4294967295 bytes");
  add(
      "a stored entry shorter than declared",
      [] {
        ZipMaker zip = ReadmeAndProgram();
        zip.Items[1].SetUncompressedSize = true;
        // Declares 4096 bytes for the 18 stored bytes. A stored entry has no stream to end early,
        // so only the length comparison can catch it.
        zip.Items[1].UncompressedSize = 4096;
        return zip;
      },
      "entry 2 'setup.exe': stored with 18 bytes, but its declared size is 4096 bytes",
      "entry 2 'setup.exe': stored with 18 bytes");
  add(
      "a stored entry whose CRC is wrong",
      [] {
        ZipMaker zip = ReadmeAndProgram();
        zip.Items[1].SetCrc = true;
        // Forces a CRC that does not match the stored bytes. Only the message prefix is compared.
        zip.Items[1].Crc = 0x12345678;
        return zip;
      },
      "entry 2 'setup.exe': the CRC of its data", "entry 2 'setup.exe': the CRC of its data");
  add(
      "a local name that differs from the directory's",
      [] {
        ZipMaker zip = ReadmeAndProgram();
        // Name sets the local record's name and CentralName the directory's. Here the local record
        // pretends to be the program, while ZIP tools list readme.txt.
        zip.Items[0].Name = "setup.exe";
        zip.Items[0].CentralName = "readme.txt";
        return zip;
      },
      "entry 1 'readme.txt': local name 'setup.exe' differs from the directory's 'readme.txt'",
      "entry 1 'readme.txt': local name 'setup.exe' differs from the directory's 'readme.txt'");
  add(
      "the directory lists readme.txt and license.txt, the walk meets readme.txt and a program",
      [] {
        ZipMaker zip = ReadmeAndProgram();
        // Only the directory's name changes. The first entry still agrees, so the mismatch is
        // reported at entry 2.
        zip.Items[1].CentralName = "license.txt";
        return zip;
      },
      "entry 2 'license.txt': local name 'setup.exe' differs from the directory's 'license.txt'",
      "entry 2 'license.txt': local name 'setup.exe' differs");
  add(
      "a local method that differs",
      [] {
        ZipMaker zip = ReadmeAndProgram();
        // The local record says stored and the directory says deflated. The message gives both: 0
        // local, 8 directory.
        zip.Items[1].SetCentralMethod = true;
        zip.Items[1].CentralMethod = 8;
        return zip;
      },
      "entry 2 'setup.exe': local method 0 differs from the directory's 8",
      "entry 2 'setup.exe': local method 0 differs from the directory's 8");
  add(
      "the encryption bit in the directory only",
      [] {
        ZipMaker zip = ReadmeAndProgram();
        // Sets bit 0 of the directory's flags only. The message shows it as local 0x0000 against
        // the directory's 0x0001.
        zip.Items[1].CentralFlipFlags = 1;
        return zip;
      },
      "entry 2 'setup.exe': local flags 0x0000 differ from the directory's 0x0001",
      "entry 2 'setup.exe': local flags 0x0000 differ");
  add(
      "a local CRC that differs",
      [] {
        ZipMaker zip = ReadmeAndProgram();
        zip.Items[0].SetCentralCrc = true;
        // The local CRC stays correct; only the directory's copy changes.
        zip.Items[0].CentralCrc = 0xCAFEF00D;
        return zip;
      },
      "entry 1 'readme.txt': local CRC", "entry 1 'readme.txt': local CRC");
  add(
      "a folder entry with data",
      [] {
        ZipMaker zip = ReadmeAndProgram();
        // A name ending in '/' marks a folder, yet this entry carries 15 bytes of data.
        zip.Add("docs/", "hidden contents", 0);
        return zip;
      },
      "entry 3 'docs/': a folder entry that carries data",
      "entry 3 'docs/': a folder entry that carries data");
  add(
      "a local record after the first central header",
      [] {
        ZipMaker zip = ReadmeAndProgram();
        // A stray central header between the two records ends the walk.
        Bytes stray = {'P', 'K', 1, 2};
        stray.resize(46, 0);
        zip.Items[1].Before = stray;
        return zip;
      },
      "entry 2 'setup.exe': listed in the directory, but the walk ends at a central header",
      "entry 2 'setup.exe': listed in the directory, but the walk ends at a central header");
  add(
      "a compressed size of 2^32 - 16",
      [] {
        ZipMaker zip = ReadmeAndProgram();
        zip.Items[1].SetCompressedSize = true;
        // 0xFFFFFFF0 is 4294967280, short of the Zip64 marker value, so it is taken as a real size
        // that runs far past the file.
        zip.Items[1].CompressedSize = 0xFFFFFFF0u;
        return zip;
      },
      "entry 2 'setup.exe': its data (4294967280 bytes from",
      "entry 2 'setup.exe': its data (4294967280 bytes from");
  add(
      "the directory in another order than the records",
      [] {
        ZipMaker zip = ReadmeAndProgram();
        // The directory lists setup.exe first and readme.txt second. The records stay in their
        // original order.
        zip.DirectoryOrder = {1, 0};
        return zip;
      },
      // The build starts at the first entry listed; verify at ArchiveStart.
      "entry 2 'readme.txt': listed in the directory, but the walk ends",
      "entry 1 'setup.exe': the directory places it at");
  add(
      "an end record that counts one entry fewer",
      [] {
        ZipMaker zip = ReadmeAndProgram();
        // The end record counts 1 while two central headers follow. The build and verify report
        // this at different points.
        zip.EntryCount = 1;
        return zip;
      },
      "entry 2 'setup.exe': the walk meets a local record at",
      "the central directory is damaged: the 1 header the end record counts end at");
  add(
      "an encrypted entry too short for its encryption header",
      [] {
        ZipMaker zip = ReadmeAndProgram();
        // Flag bit 0 marks the entry as encrypted, but 3 bytes cannot hold the 12-byte encryption
        // header that must come first.
        zip.Add("secret.txt", "abc", 0).Flags = 1;
        return zip;
      },
      "entry 3 'secret.txt': 3 bytes of data, too few for its 12-byte encryption header",
      "entry 3 'secret.txt': 3 bytes of data");
  cases.push_back(
      {"a streamed header with a wrong size where a zero would do",
       [](uint32_t base) {
         ZipMaker zip = ReadmeAndProgram();
         // With a data descriptor and a streamed header, zero sizes in the local header would be
         // acceptable. Writing a wrong nonzero size must still be refused.
         zip.Items[0].Descriptor = zip.Items[0].Streamed = true;
         Bytes placed = Placed(zip, base);
         // Offset 22 of a local header holds its uncompressed size. readme.txt's record is the
         // first in the placed bytes, so its header starts at 0.
         bt::Put32(&placed, 22, 2999);  // the local uncompressed size
         return placed;
       },
       "entry 1 'readme.txt': local uncompressed size 2999 differs from the directory's 3000",
       "entry 1 'readme.txt': local uncompressed size 2999"});
  // A data descriptor is what ZIP tools that stream read: it must say what
  // the directory says, field by field.
  const struct {
    // Field is the case name, At the field's offset from the descriptor's signature, and Build the
    // message for both tools.
    const char* Field;
    size_t At;
    const char* Build;
  } descriptorFields[] = {
      {"CRC", 4, "entry 1 'readme.txt': its data descriptor's CRC 0x0BADF00D differs"},
      {"compressed size", 8, "entry 1 'readme.txt': its data descriptor's compressed size 17 "},
      {"uncompressed size", 12,
       "entry 1 'readme.txt': its data descriptor's uncompressed size 17 differs from the "
       "directory's 3000"},
  };
  for (const auto& d : descriptorFields) {
    size_t at = d.At;
    // The CRC field gets 0x0BADF00D and either size gets 17, the values the expected messages
    // quote.
    uint32_t value = at == 4 ? 0x0BADF00D : 17;
    cases.push_back({d.Field,
                     [at, value](uint32_t base) {
                       ZipMaker zip = ReadmeAndProgram();
                       zip.Items[0].Descriptor = true;
                       Bytes placed = Placed(zip, base);
                       // Finds readme.txt's descriptor by its signature; only readme.txt has one
                       // here.
                       int64_t descriptor = bt::Find(placed, Bytes{'P', 'K', 7, 8});
                       bt::Put32(&placed, (size_t)descriptor + at, value);
                       return placed;
                     },
                     d.Build, d.Build});
  }
  return cases;
}

// A self-extractor made of the fixture stub and an archive as `make` writes
// it, put together with the builder's own pieces but without its checks.
// EocdOffset names the last end-record signature in the archive, or with
// `eocdAtFirst` the first.
std::string CarryArchive(const bt::TempDir& dir, const std::function<Bytes(uint32_t)>& make,
                         bool eocdAtFirst = false) {
  // Builds the head twice. The probe, with no archive and no end record, only serves to learn
  // ArchiveStart, so that `make` can place the archive's offsets there.
  LoadedStub stub = LoadStub(bt::FixtureStub());
  std::string texts[kTextCount];
  texts[kTextFolder] = "C:\\Out";
  std::vector<uint8_t> block = HeaderTextBlock(texts);
  SfxHead probe = MakeSfxHead(stub, bt::FixtureStub(), block, true, 0, -1, 0, 0);
  Bytes archive = make(probe.ArchiveStart);
  int64_t eocd = -1;
  // Each match overwrites eocd unless eocdAtFirst is set and one is already found. With signatures
  // at 100 and 150, the default keeps 150 and eocdAtFirst keeps 100.
  for (size_t i = 0; i + 4 <= archive.size(); ++i)
    if (archive[i] == 'P' && archive[i + 1] == 'K' && archive[i + 2] == 5 && archive[i + 3] == 6 &&
        !(eocdAtFirst && eocd >= 0))
      eocd = (int64_t)i;
  // The real head now carries the archive's size and end-record offset.
  SfxHead head = MakeSfxHead(stub, bt::FixtureStub(), block, true, archive.size(), eocd, 0, 0);
  // The archive was laid out for the probe's ArchiveStart. If the real head moved it, every offset
  // inside the archive would be wrong.
  EXPECT_EQ(probe.ArchiveStart, head.ArchiveStart);
  std::string path = dir / "carrier.exe";
  OutputFile out;
  // The archive bytes go in as they are, through the builder's writer, so none of the builder's
  // checks run on them. The file only appears under `path` once Commit succeeds.
  out.Create(path, "test");
  WriteSelfExtractor(&out, &head, stub, true,
                     [&](OutputFile* file) { file->Write(archive.data(), archive.size()); });
  out.Commit(0755);
  return path;
}

}  // namespace

TEST(BuildAgreement, CraftedArchivesAreRefusedNamingTheEntry) {
  REQUIRE_FIXTURE_STUB();
  for (const Crafted& c : Cases()) {
    SCOPED_TRACE(c.Name);
    bt::TempDir dir;
    // A plain ZIP input sits at base 0, since the build places the archive itself.
    bt::WriteBytes(dir / "in.zip", c.Make(0));
    BuildOptions o;
    o.StubPath = bt::FixtureStub();
    o.Input = dir / "in.zip";
    o.Output = dir / "out.exe";
    BuildResult r = BuildSelfExtractor(o);
    EXPECT_FALSE(r.Ok);
    EXPECT_NE(std::string::npos, r.Message.find(c.Build)) << r.Message;
    // The directory must hold only the input: no out.exe and nothing else the build wrote on its
    // way.
    EXPECT_EQ(std::vector<std::string>{"in.zip"}, dir.Names()) << "nothing written";
  }
}

TEST(InspectAgreement, VerifyFailsTheWalkOfASelfExtractorCarryingThem) {
  REQUIRE_FIXTURE_STUB();
  for (const Crafted& c : Cases()) {
    SCOPED_TRACE(c.Name);
    bt::TempDir dir;
    Inspection in = InspectSelfExtractor(CarryArchive(dir, c.Make));
    // Verify runs several checks. These crafted archives must fail first at the walk, not at some
    // other check.
    const SfxCheck* failure = in.FirstFailure();
    if (!failure) {
      ADD_FAILURE() << "verify passes it";
      // Without this continue, the checks below would dereference a null failure.
      continue;
    }
    EXPECT_EQ("walk", failure->Name) << failure->Detail;
    EXPECT_NE(std::string::npos, failure->Detail.find(c.Verify)) << failure->Detail;
  }
}

// The same shapes, well formed, pass both: with a folder holding an empty
// deflate stream, a streamed entry whose local header keeps only its
// uncompressed size (as bsdtar writes them) and an encrypted entry, whose
// data are left untested.
TEST(InspectAgreement, WellFormedShapesBuildAndVerify) {
  REQUIRE_FIXTURE_STUB();
  auto make = [](uint32_t base) {
    ZipMaker zip = ReadmeAndProgram();
    // A folder whose data is an empty deflate stream. This must pass, unlike a folder that carries
    // data.
    zip.Add("empty/", "", 8);
    ZipItem& streamed = zip.Add("notes.txt", Text(5000), 8);
    streamed.Descriptor = streamed.Streamed = true;
    // Encrypted with a password, so verify can only skip testing its data.
    zip.Add("secret.txt", Text(400), 8).Password = "pw";
    Bytes placed = Placed(zip, base);
    // The first occurrence of the name is in the local header, because local records come before
    // the directory. The header is 30 bytes long and ends at the name, so the name sits at header
    // + 30 and the size field at header + 22.
    int64_t name = bt::Find(placed, ToBytes("notes.txt"));  // in its local header first
    bt::Put32(&placed, (size_t)name - 30 + 22, 5000);       // its uncompressed size
    return placed;
  };
  bt::TempDir dir;
  Inspection carried = InspectSelfExtractor(CarryArchive(dir, make));
  const SfxCheck* failure = carried.FirstFailure();
  EXPECT_EQ(nullptr, failure) << failure->Name << ": " << failure->Detail;
  for (const SfxCheck& c : carried.Checks) {
    if (c.Name != "walk") continue;
    // Five entries: readme.txt, setup.exe, empty/, notes.txt and secret.txt. Only the encrypted
    // one goes untested.
    EXPECT_EQ(
        "5 entries from ArchiveStart to the central directory, as it lists them; data "
        "tested, except 1 encrypted entry (not tested: no password)",
        c.Detail);
  }

  // The same shape at base 0 goes through the build, and the self-extractor it writes must then
  // verify.
  bt::WriteBytes(dir / "in.zip", make(0));
  BuildOptions o;
  o.StubPath = bt::FixtureStub();
  o.Input = dir / "in.zip";
  o.Output = dir / "built.exe";
  BuildResult r = BuildSelfExtractor(o);
  ASSERT_TRUE(r.Ok) << r.Message;
  EXPECT_EQ(nullptr, InspectSelfExtractor(o.Output).FirstFailure());
}

// Self-extractors a run refuses although every record agrees with the
// directory at EocdOffset: verify fails them, naming the check and why.
TEST(InspectAgreement, VerifyFailsWhatARunRefusesBesideTheWalk) {
  REQUIRE_FIXTURE_STUB();
  struct Case {
    const char* Name;
    std::function<Bytes(uint32_t)> Make;
    std::string Check;
    std::string Detail;
  };
  // The end record's comment, `comment`, and then `after`.
  auto ending = [](const std::string& comment, const Bytes& after) {
    return [comment, after](uint32_t base) {
      ZipMaker zip = ReadmeAndProgram();
      zip.Comment = comment;
      Bytes placed = Placed(zip, base);
      placed.insert(placed.end(), after.begin(), after.end());
      return placed;
    };
  };
  // A second directory after the first, listing only readme.txt.
  auto secondDirectory = [](uint32_t base) {
    ZipMaker zip = ReadmeAndProgram();
    Bytes placed = Placed(zip, base);
    // With an empty comment, the end record is the last 22 bytes.
    size_t eocd = placed.size() - 22;
    // Offset 16 of the end record holds where the directory starts. Those offsets count from
    // `base`, so base is subtracted to index `placed`.
    size_t central = (size_t)bt::Le32(placed, eocd + 16) - base;
    // A central header is 46 bytes plus its name, whose length is at offset 28. `next` is
    // therefore where readme.txt's header ends.
    size_t next = central + 46 + bt::Le16(placed, central + 28);
    Bytes header(placed.begin() + (long)central, placed.begin() + (long)next);
    Bytes end(placed.end() - 22, placed.end());
    // Sets both entry counts, at 8 and 10, to 1 for the second end record.
    bt::Put16(&end, 8, 1);
    bt::Put16(&end, 10, 1);
    bt::Put32(&end, 12, (uint32_t)header.size());
    // The copied header will start right where `placed` now ends. Its offset, like the others,
    // counts from `base`.
    bt::Put32(&end, 16, (uint32_t)(base + placed.size()));
    placed.insert(placed.end(), header.begin(), header.end());
    placed.insert(placed.end(), end.begin(), end.end());
    return placed;
  };
  // A local record after the central headers, inside the directory's size.
  auto recordInDirectory = [](uint32_t base) {
    Bytes placed = Placed(ReadmeAndProgram(), base);
    Bytes hidden = LoneRecord("evil.exe", "MZ not listed anywhere");
    size_t eocd = placed.size() - 22;
    // The hidden record goes after the last central header and just before the end record.
    placed.insert(placed.begin() + (long)eocd, hidden.begin(), hidden.end());
    // The end record moved forward by hidden.size(). Its directory size, at offset 12, grows by
    // the same amount, so the declared directory now covers the hidden record.
    bt::Put32(&placed, eocd + hidden.size() + 12,
              bt::Le32(placed, eocd + hidden.size() + 12) + (uint32_t)hidden.size());
    return placed;
  };
  // Hand-made cases come first; the name cases are appended below. "end record" cases carry an
  // extra signature, so CarryArchive is told to point EocdOffset at the first one.
  std::vector<Case> cases = {
      {"a second directory and end record appended", secondDirectory, "end record",
       "another end-record signature follows the one at EocdOffset"},
      {"a signature in the comment", ending("see PK\5\6 here", {}), "end record",
       "another end-record signature follows"},
      {"a signature after the archive", ending("", ToBytes(std::string("PK\5\6", 4))), "end record",
       "another end-record signature follows"},
      {"a local record inside the directory's declared size", recordInDirectory, "walk",
       "the central directory is damaged: the 2 headers the end record counts end at"},
  };
  // Names the engine refuses, each in a self-extractor otherwise sound.
  const struct {
    // Stored is the name written to the archive. Shown is how the failure quotes it, with control
    // bytes written as \xNN; nullptr means the name is accepted.
    const char* Stored;
    const char* Shown;
  } names[] = {
      {"../evil.txt", "'../evil.txt'"},
      {"docs/../../evil.txt", "'docs/../../evil.txt'"},
      {"/etc/evil.txt", nullptr},  // a leading separator alone is taken off
      {"//server/share.txt", "'//server/share.txt'"},
      {"C:/evil.txt", "'C:/evil.txt'"},
      {"what?.txt", "'what?.txt'"},
      {"pipe|.txt", "'pipe|.txt'"},
      {"con.txt", "'con.txt'"},
      {"dir/NUL", "'dir/NUL'"},
      {"esc\x1B[31m.txt", "'esc\\x1B[31m.txt'"},
      {"line\rfeed.txt", "'line\\x0Dfeed.txt'"},
      {"final.", "'final.'"},
      {"final blank ", "'final blank '"},
      {"dir/./", nullptr},  // a lone "." names the folder it stands in
  };
  for (const auto& n : names) {
    std::string stored = n.Stored;
    auto make = [stored](uint32_t base) {
      ZipMaker zip = ReadmeAndProgram();
      // Folder names get no data, since a folder carrying data would be refused for another
      // reason.
      zip.Add(stored, stored.back() == '/' ? "" : "data", 0);
      return Placed(zip, base);
    };
    // Accepted names are checked at once and are not added to the failing cases.
    if (!n.Shown) {
      bt::TempDir dir;
      const SfxCheck* failure = InspectSelfExtractor(CarryArchive(dir, make)).FirstFailure();
      EXPECT_EQ(nullptr, failure) << stored << ": " << failure->Name << ": " << failure->Detail;
      continue;
    }
    // The name's entry follows readme.txt and setup.exe, so it is entry 3.
    cases.push_back({n.Stored, make, "walk",
                     std::string("entry 3 ") + n.Shown + ": the self-extractor refuses this name"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    bt::TempDir dir;
    // End-record cases point EocdOffset at the first signature so that another one follows it.
    // Otherwise CarryArchive would pick the last.
    bool eocdAtFirst = c.Check == "end record";
    Inspection in = InspectSelfExtractor(CarryArchive(dir, c.Make, eocdAtFirst));
    const SfxCheck* failure = in.FirstFailure();
    if (!failure) {
      ADD_FAILURE() << "verify passes it";
      continue;
    }
    EXPECT_EQ(c.Check, failure->Name) << failure->Detail;
    EXPECT_NE(std::string::npos, failure->Detail.find(c.Detail)) << failure->Detail;
  }
}
