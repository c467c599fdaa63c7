// qsfx build refuses what no self-extractor can carry, says why, and leaves
// no output behind: neither a new file nor a change to an existing one.
#include <gtest/gtest.h>

#include <functional>

#include "builder/make/sfx_builder.h"
#include "core/stub_config.h"
#include "tests/unit/builder/builder_support.h"

using namespace builder_test;

namespace {

// One refused build: Prepare writes the inputs into the case's folder and fills the options, and
// Message must appear somewhere in the refusal text.
struct Refused {
  const char* Name;
  std::function<void(const TempDir&, BuildOptions*)> Prepare;  // writes the inputs
  const char* Message;                                         // part of the refusal
};

// Writes the archive as in.zip and makes it the input.
void Zip(const TempDir& dir, BuildOptions* o, const TestZip& zip) {
  WriteBytes(dir / "in.zip", MakeZip(zip));
  o->Input = dir / "in.zip";
}

// The sample archive with one entry appended, which therefore has the last central header.
TestZip WithEntry(TestEntry e) {
  TestZip zip = SampleZip();
  zip.Entries.push_back(e);
  return zip;
}

// Offset of the last central header of an archive made by MakeZip.
size_t LastCentralHeader(const Bytes& z) {
  // Reads the central-directory offset from the 22-byte end record (field at 16), which requires
  // an archive without a comment. Each header is walked by its 46 fixed bytes plus the name, extra
  // and comment lengths at 28, 30 and 32; the walk stops at the first bytes without the
  // central-header signature.
  size_t at = Le32(z, z.size() - 22 + 16), last = at;
  while (Le32(z, at) == 0x02014B50) {
    last = at;
    at += 46 + Le16(z, at + 28) + Le16(z, at + 30) + Le16(z, at + 32);
  }
  return last;
}

Bytes StubBytes() { return ReadBytes(FixtureStub()); }

// Writes the altered stub into the case's folder before the folder is listed, so it counts as
// existing input, not as output.
void UseStub(const TempDir& dir, BuildOptions* o, const Bytes& stub) {
  WriteBytes(dir / "stub.exe", stub);
  o->StubPath = dir / "stub.exe";
}

std::vector<Refused> Cases() {
  std::vector<Refused> cases;
  // Turns a function that makes archive bytes into a case. make is copied into Prepare, so each
  // run calls it again for its own folder.
  auto zipCase = [&](const char* name, std::function<Bytes()> make, const char* message) {
    cases.push_back({name,
                     [make](const TempDir& d, BuildOptions* o) {
                       WriteBytes(d / "in.zip", make());
                       o->Input = d / "in.zip";
                     },
                     message});
  };
  zipCase(
      "Zip64 central directory offset",
      [] {
        Bytes z = MakeZip(SampleZip());
        // 0xFFFFFFFF in the end record's directory-offset field is the value that sends a reader
        // to Zip64 records.
        Put32(&z, z.size() - 22 + 16, 0xFFFFFFFF);
        return z;
      },
      "Zip64");
  zipCase(
      "Zip64 end record locator",
      [] {
        Bytes z = MakeZip(SampleZip());
        Bytes locator = {'P', 'K', 6, 7};
        locator.resize(20, 0);
        // Inserts a 20-byte record with the Zip64 locator signature and otherwise zeros just
        // before the end record, so the locator is found where readers look for it.
        z.insert(z.end() - 22, locator.begin(), locator.end());
        return z;
      },
      "Zip64");
  // Zip64 is refused only where a value does not fit 32 bits (or 65,535
  // entries); the message names the limit.
  zipCase(
      "Zip64: an entry of 5 GiB",
      [] {
        TestEntry e{"big.bin", "data"};
        // The Zip64 extra field (id 1, 8 bytes) holds 0x140000000 = 5368709120, the size in the
        // message.
        e.CentralExtra = {0x01, 0x00, 0x08, 0x00, 0, 0, 0, 0x40, 1, 0, 0, 0};
        Bytes z = MakeZip(WithEntry(e));
        // Offset 24 of a central header is the uncompressed size; 0xFFFFFFFF there makes the
        // reader take the size from the extra field.
        Put32(&z, LastCentralHeader(z) + 24, 0xFFFFFFFF);
        return z;
      },
      "'big.bin' is 4 GiB or larger (5368709120 bytes)");
  zipCase(
      "Zip64: an offset over 4 GiB",
      [] {
        TestEntry e{"far.bin", "data"};
        // Here the 8-byte value is 0x100000000, the offset named in the message.
        e.CentralExtra = {0x01, 0x00, 0x08, 0x00, 0, 0, 0, 0, 1, 0, 0, 0};
        Bytes z = MakeZip(WithEntry(e));
        // Offset 42 of a central header is the local-header offset, again set to 0xFFFFFFFF to
        // point at the extra field.
        Put32(&z, LastCentralHeader(z) + 42, 0xFFFFFFFF);
        return z;
      },
      "'far.bin' starts at an offset of 4 GiB or more (0x100000000)");
  zipCase(
      "Zip64: 70,000 entries",
      [] {
        Bytes z = MakeZip(SampleZip());
        size_t end = z.size() - 22;
        Bytes records;
        // A Zip64 end record: its remaining size (44), two version fields, two disk numbers, then
        // 64-bit fields.
        AppendText(&records, "PK\6\6");
        Append32(&records, 44);
        Append32(&records, 0);
        Append16(&records, 45);
        Append16(&records, 45);
        Append32(&records, 0);
        Append32(&records, 0);
        // Both entry counts, on this disk and in total, say 70000, while the 32-bit end record
        // keeps the sample's count.
        for (int i = 0; i < 2; ++i) Append32(&records, 70000), Append32(&records, 0);
        // Directory size and offset are copied from the 32-bit end record, with zero high halves.
        Append32(&records, Le32(z, end + 12)), Append32(&records, 0);
        Append32(&records, Le32(z, end + 16)), Append32(&records, 0);
        AppendText(&records, "PK\6\7");
        Append32(&records, 0);
        // The locator points at the Zip64 record, which starts where the old end record did, since
        // it is inserted there; the count after it is the total number of disks.
        Append32(&records, (uint32_t)end), Append32(&records, 0);
        Append32(&records, 1);
        z.insert(z.begin() + (long)end, records.begin(), records.end());
        return z;
      },
      "it holds 70000 entries, more than 65,535");
  zipCase(
      "a name that is not UTF-8 from a Unix host",
      [] {
        Bytes z = MakeZip(WithEntry({"caf\xE9.txt", "x"}));
        // Byte 5 of a central header is the host system of the version made by; 3 marks Unix, so
        // the name must be UTF-8.
        z[LastCentralHeader(z) + 5] = 3;
        return z;
      },
      "entry 5 'caf\\xE9.txt': its name is not valid UTF-8");
  cases.push_back({"an OEM code page the system lacks",
                   [](const TempDir& d, BuildOptions* o) {
                     Zip(d, o, SampleZip());
                     // No system has a code page numbered 99999, so converting names fails.
                     o->OemCodePage = 99999;
                   },
                   "cannot convert from code page 99999"});
  zipCase(
      "method 12",
      [] {
        TestEntry e{"b.bz2", "data"};
        // Unsupported methods are refused, and the message names the method's number.
        e.Method = 12;
        return MakeZip(WithEntry(e));
      },
      "compression method 12");
  zipCase(
      "AES (method 99)",
      [] {
        TestEntry e{"secret.txt", "data"};
        e.Method = 99;
        e.ExtraFlags = 1;
        // Method 99 with the encryption flag and an extra field of id 0x9901 is how AES entries
        // are marked; the build refuses them as AES.
        e.CentralExtra = e.LocalExtra = {0x01, 0x99, 0x07, 0x00, 2, 0, 'A', 'E', 3, 8, 0};
        return MakeZip(WithEntry(e));
      },
      "AES");
  zipCase(
      "name of 201 bytes",
      [] {
        // One byte over the 200-byte name limit.
        return MakeZip(WithEntry({std::string(201, 'n'), "x"}));
      },
      "at most 200 bytes");
  zipCase(
      "data descriptor without signature",
      [] {
        TestEntry e{"stream.txt", "streamed"};
        e.Descriptor = true;
        // The entry's sizes follow its data in a descriptor that lacks the signature, which the
        // build refuses.
        e.DescriptorSignature = false;
        return MakeZip(WithEntry(e));
      },
      "data descriptor without its signature");
  zipCase(
      "folder entry with data",
      [] {
        // A name ending in '/' marks a folder entry, which must hold no bytes.
        return MakeZip(WithEntry({"dir/", "not empty"}));
      },
      "carries data");
  // 3000 bytes of 'T' hold no end record at all.
  zipCase(
      "not a ZIP", [] { return Bytes(3000, 'T'); }, "not a ZIP archive");
  zipCase(
      "data after the end record",
      [] {
        TestZip zip = SampleZip();
        // The trailer follows the end record; its final 'x' is data after the archive.
        zip.Trailer = std::string(100, '\0') + "x";
        return MakeZip(zip);
      },
      "has data after the end of its ZIP archive");
  // The last end-record signature in the file is the end record or the
  // archive is refused: an earlier one is never taken in its place (a run
  // would refuse the self-extractor).
  zipCase(
      "an end-record signature at the end of the comment",
      [] {
        TestZip zip = SampleZip();
        // The comment ends the file, so the last end-record signature found lies inside the
        // comment, not at the end record.
        zip.Comment = "ends with PK\5\6";
        return MakeZip(zip);
      },
      "its comment holds an end-record signature: the last end-of-central-directory signature");
  zipCase(
      "an end-record signature in the comment, zeros after the archive",
      [] {
        TestZip zip = SampleZip();
        zip.Comment = std::string("PK\5\6", 4) + std::string(40, 'c');
        // The signature opens the comment, and zeros follow the archive.
        zip.Trailer = std::string(512, '\0');
        return MakeZip(zip);
      },
      "its comment holds an end-record signature: the last end-of-central-directory signature");
  zipCase(
      "an end record after the end record, other bytes after it",
      [] {
        TestZip zip = SampleZip();
        Bytes z = MakeZip(zip);
        // The trailer repeats the real end record, so the last signature found is this copy, which
        // has text after it.
        zip.Trailer.assign(z.end() - 22, z.end());
        zip.Trailer += "trailing bytes";
        return MakeZip(zip);
      },
      "has data after the end of its ZIP archive: the last end-of-central-directory signature");
  zipCase(
      "a second end record appended, its directory listing one entry fewer",
      [] {
        Bytes z = MakeZip(SampleZip());
        size_t last = LastCentralHeader(z);
        // A copy of every central header but the last, to be appended with its own end record.
        Bytes header(z.begin() + (long)Le32(z, z.size() - 22 + 16), z.begin() + (long)last);
        Bytes end(z.end() - 22, z.end());
        // Fields 8 and 10 are the entries on this disk and in total, 12 the directory size and 16
        // its offset; the offset is the old file size because the copy is appended there.
        uint32_t count = Le16(end, 10) - 1;
        Put16(&end, 8, (uint16_t)count);
        Put16(&end, 10, (uint16_t)count);
        Put32(&end, 12, (uint32_t)header.size());
        Put32(&end, 16, (uint32_t)z.size());
        z.insert(z.end(), header.begin(), header.end());
        // The last end record is now well formed but describes a directory one entry short, so the
        // last local entry is listed nowhere.
        z.insert(z.end(), end.begin(), end.end());
        return z;
      },
      "the central directory does not list");
  zipCase(
      "truncated ZIP",
      [] {
        Bytes z = MakeZip(SampleZip());
        // Cutting the file in half removes the end record and the central directory.
        z.resize(z.size() / 2);
        return z;
      },
      "truncated");
  zipCase(
      "central directory cut",
      [] {
        Bytes z = MakeZip(SampleZip());
        // Removes 18 bytes just before the end record, cutting into the last central header.
        z.erase(z.end() - 40, z.end() - 22);
        return z;
      },
      "damaged");

  cases.push_back({"header block over 1256 bytes",
                   [](const TempDir& d, BuildOptions* o) {
                     Zip(d, o, SampleZip());
                     o->Texts[kTextFolder] = std::string(260, 'f');
                     o->Texts[kTextOwner] = std::string(103, 'o');
                     o->Texts[kTextPrompt] = std::string(513, 'p');
                     o->Texts[kTextCaption] = std::string(64, 'c');
                     // 260 + 103 + 513 + 64 + 312 = 1252, and five terminators make 1257, one over
                     // the 1256-byte block.
                     o->Texts[kTextInfo] = std::string(312, 'i');  // 1257 with the terminators
                   },
                   "at most 1256"});
  const uint32_t limits[kTextCount] = {260, 103, 513, 64, 511};
  // Each text alone is one byte over its own limit while the others stay empty, so the per-text
  // limit is hit and not the block total.
  for (int i = 0; i < kTextCount; ++i) {
    cases.push_back({"text over its limit",
                     [i, limits](const TempDir& d, BuildOptions* o) {
                       Zip(d, o, SampleZip());
                       o->Texts[i] = std::string(limits[i] + 1, 't');
                     },
                     "limit is"});
  }
  // Installer mode: the command must name a file the archive holds.
  struct RunCase {
    const char* Name;
    const char* Command;
    const char* Message;
  };
  const RunCase runCases[] = {
      {"command naming no entry", "setup.exe /quiet", "'setup.exe', which is not a file"},
      {"command naming a folder entry", "docs", "'docs', which is not a file"},
      {"command naming a folder entry with its separator", "docs/", "does not start with"},
      {"command with a parent reference", "docs\\..\\empty.dat", "does not start with"},
      {"command with a drive", "C:\\docs\\readme.txt", "does not start with"},
      {"command from the root", "\\docs\\readme.txt", "does not start with"},
      {"command with an unclosed quote", "\"docs/readme.txt", "does not start with"},
      {"command naming a device", "nul", "does not start with"},
      {"empty command", "", "is empty"},
      {"command over 260 characters", nullptr, "limit is 260"},
  };
  for (const RunCase& r : runCases) {
    cases.push_back({r.Name,
                     [r](const TempDir& d, BuildOptions* o) {
                       Zip(d, o, SampleZip());
                       o->RunGiven = true;
                       // A null command gives "empty.dat " plus 251 characters, 10 + 251 = 261,
                       // one over the 260 limit.
                       o->RunCommand = r.Command ? r.Command : "empty.dat " + std::string(251, 'a');
                     },
                     r.Message});
  }
  cases.push_back({"--temp without --run",
                   [](const TempDir& d, BuildOptions* o) {
                     Zip(d, o, SampleZip());
                     o->RunInTemp = true;
                   },
                   "--temp needs a command"});
  cases.push_back({"--run without header texts",
                   [](const TempDir& d, BuildOptions* o) {
                     Zip(d, o, SampleZip());
                     o->RunGiven = true;
                     o->RunCommand = "empty.dat";
                     o->WriteHeaderTexts = false;
                   },
                   "--no-header-texts"});
  cases.push_back({"installer flag without a command",
                   [](const TempDir& d, BuildOptions* o) {
                     Zip(d, o, SampleZip());
                     // Setting the run flag directly, without a command, is refused.
                     o->Flags = kFlagRunProgram;
                   },
                   "set by --run and --temp only"});
  cases.push_back({"missing input",
                   [](const TempDir& d, BuildOptions* o) { o->Input = d / "nothing.zip"; },
                   "cannot open the input"});
  cases.push_back({"missing stub",
                   [](const TempDir& d, BuildOptions* o) {
                     Zip(d, o, SampleZip());
                     o->StubPath = d / "no-stub.exe";
                   },
                   "cannot open stub"});
  cases.push_back({"stub without signature",
                   [](const TempDir& d, BuildOptions* o) {
                     Zip(d, o, SampleZip());
                     Bytes stub = StubBytes();
                     // Flipping every bit of one signature byte leaves the stub with no match.
                     stub[Find(stub, Signature())] ^= 0xFF;
                     UseStub(d, o, stub);
                   },
                   "no configuration block"});
  cases.push_back({"stub with the signature twice",
                   [](const TempDir& d, BuildOptions* o) {
                     Zip(d, o, SampleZip());
                     Bytes stub = StubBytes();
                     // A second copy at 0x40 makes the signature occur twice.
                     std::copy(Signature().begin(), Signature().end(), stub.begin() + 0x40);
                     UseStub(d, o, stub);
                   },
                   "occurs 2 times"});
  cases.push_back({"stub not a PE",
                   [](const TempDir& d, BuildOptions* o) {
                     Zip(d, o, SampleZip());
                     UseStub(d, o, Bytes(4096, 'M'));
                   },
                   "not a Windows executable"});
  cases.push_back({"stub not i386",
                   [](const TempDir& d, BuildOptions* o) {
                     Zip(d, o, SampleZip());
                     Bytes stub = StubBytes();
                     // The PE header offset is at 0x3C, and its machine field at PE + 4 gets
                     // 0x8664, the x86-64 value.
                     Put16(&stub, Le32(stub, 0x3C) + 4, 0x8664);
                     UseStub(d, o, stub);
                   },
                   "not an i386"});
  cases.push_back({"stub not PE32",
                   [](const TempDir& d, BuildOptions* o) {
                     Zip(d, o, SampleZip());
                     Bytes stub = StubBytes();
                     // The optional-header magic at PE + 24 gets 0x20B, the PE32+ value.
                     Put16(&stub, Le32(stub, 0x3C) + 24, 0x20B);
                     UseStub(d, o, stub);
                   },
                   "not a PE32"});
  cases.push_back({"signed stub",
                   [](const TempDir& d, BuildOptions* o) {
                     Zip(d, o, SampleZip());
                     Bytes stub = StubBytes();
                     uint32_t pe = Le32(stub, 0x3C);
                     // PE32 data directories start at PE + 120, 8 bytes each; index 4 is the
                     // security directory. Pointing it past the stub's end with a size of 0x800
                     // makes the stub look signed.
                     Put32(&stub, pe + 120 + 8 * 4, (uint32_t)stub.size());  // security directory
                     Put32(&stub, pe + 120 + 8 * 4 + 4, 0x800);
                     UseStub(d, o, stub);
                   },
                   "it is signed"});
  cases.push_back({"no room for a section header",
                   [](const TempDir& d, BuildOptions* o) {
                     Zip(d, o, SampleZip());
                     Bytes stub = StubBytes();
                     uint32_t pe = Le32(stub, 0x3C);
                     // The section table starts at PE + 248 (24 header bytes and a 224-byte PE32
                     // optional header) and holds 40 bytes per section, the count at PE + 6.
                     uint32_t tableEnd = pe + 248 + 40 * Le16(stub, pe + 6);
                     // SizeOfHeaders ending exactly at the table leaves no room for another
                     // 40-byte section header.
                     Put32(&stub, pe + 84, tableEnd);  // SizeOfHeaders
                     UseStub(d, o, stub);
                   },
                   "no room"});
  cases.push_back({"stub is already a self-extractor",
                   [](const TempDir& d, BuildOptions* o) {
                     Zip(d, o, SampleZip());
                     BuildOptions first = *o;
                     first.Output = d / "first.exe";
                     // Builds a first self-extractor and then uses it as the stub. The ASSERT only
                     // returns from Prepare, so a failed first build goes on to the stub-opening
                     // refusal.
                     ASSERT_TRUE(BuildSelfExtractor(first).Ok);
                     o->StubPath = d / "first.exe";
                   },
                   "already has a _quillo_ section"});
  return cases;
}

}  // namespace

TEST(BuildRefusals, EachIsExplainedAndLeavesNoOutput) {
  REQUIRE_FIXTURE_STUB();
  for (const Refused& c : Cases()) {
    SCOPED_TRACE(c.Name);
    // Each case runs twice: once with no output file and once with an existing one that must keep
    // its three bytes.
    for (bool outputExisted : {false, true}) {
      TempDir dir;
      BuildOptions o;
      o.StubPath = FixtureStub();
      o.Output = dir / "out.exe";
      c.Prepare(dir, &o);
      Bytes previous = {'o', 'l', 'd'};
      if (outputExisted) WriteBytes(o.Output, previous);
      // The folder is listed after Prepare and the old output, so inputs and stubs that Prepare
      // wrote count as existing.
      std::vector<std::string> before = dir.Names();

      BuildResult r = BuildSelfExtractor(o);
      EXPECT_FALSE(r.Ok);
      EXPECT_NE(std::string::npos, r.Message.find(c.Message)) << r.Message;
      EXPECT_EQ(before, dir.Names()) << "no file added or removed";
      if (outputExisted)
        EXPECT_TRUE(previous == ReadBytes(o.Output));
      else
        EXPECT_FALSE(fs::exists(o.Output));
    }
  }
}

// Every limit exactly met builds: a 200-byte name, and texts at their limits except the info text,
// cut so the block totals 1256.
TEST(BuildRefusals, LimitsThemselvesAreAccepted) {
  REQUIRE_FIXTURE_STUB();
  TempDir dir;
  BuildOptions o;
  o.StubPath = FixtureStub();
  o.Output = dir / "out.exe";
  Zip(dir, &o, WithEntry({std::string(200, 'n'), "x"}));
  o.Texts[kTextFolder] = std::string(260, 'f');
  o.Texts[kTextOwner] = std::string(103, 'o');
  o.Texts[kTextPrompt] = std::string(513, 'p');
  o.Texts[kTextCaption] = std::string(64, 'c');
  o.Texts[kTextInfo] = std::string(311, 'i');  // 1256 with the terminators
  // A folder of 260 characters leaves no room for any name under it: the
  // payload checks would refuse every entry.
  o.AllowUnsafeNames = true;
  BuildResult r = BuildSelfExtractor(o);
  EXPECT_TRUE(r.Ok) << r.Message;
  // 260 + 103 + 513 + 64 + 311 = 1251, and five terminators make 1256, the span from the header
  // block to the archive.
  EXPECT_EQ(1256u, r.ArchiveStart - r.HeaderOffset);
}
