// Helpers for the builder tests: the fixture stub compiled with MinGW at test
// time, ZIP archives written here independently of the builder (with data
// descriptors, comments and prefixes on request), and byte access to files.
#ifndef QSFX_TESTS_UNIT_BUILDER_BUILDER_SUPPORT_H
#define QSFX_TESTS_UNIT_BUILDER_BUILDER_SUPPORT_H

#include "tests/support/raw_deflate.h"
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace builder_test {

namespace fs = std::filesystem;
typedef std::vector<uint8_t> Bytes;

// Little-endian read; the top byte is cast first so shifting it into bit 31 stays unsigned.
// Callers must keep at + 3 inside the vector.
inline uint32_t Le32(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | ((uint32_t)b[at + 3] << 24);
}
inline uint16_t Le16(const Bytes& b, size_t at) { return (uint16_t)(b[at] | (b[at + 1] << 8)); }
// Overwrites in place, least significant byte first; the bytes must already exist, unlike
// Append32, which grows the vector.
inline void Put32(Bytes* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = (uint8_t)(v >> (8 * i));
}
inline void Put16(Bytes* b, size_t at, uint16_t v) {
  (*b)[at] = (uint8_t)v;
  (*b)[at + 1] = (uint8_t)(v >> 8);
}
inline void Append32(Bytes* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back((uint8_t)(v >> (8 * i)));
}
inline void Append16(Bytes* b, uint16_t v) {
  b->push_back((uint8_t)v);
  b->push_back((uint8_t)(v >> 8));
}
inline void AppendText(Bytes* b, const std::string& s) { b->insert(b->end(), s.begin(), s.end()); }

// Reads the whole file; a file that cannot be opened gives an empty vector.
inline Bytes ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
// Creates the file or truncates an existing one.
inline void WriteBytes(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary);
  f.write((const char*)b.data(), (std::streamsize)b.size());
}

// Returns the first match at or after from, or -1, by a plain byte-by-byte scan.
inline int64_t Find(const Bytes& hay, const Bytes& needle, size_t from = 0) {
  if (needle.size() > hay.size()) return -1;
  for (size_t i = from; i + needle.size() <= hay.size(); ++i)
    if (memcmp(&hay[i], needle.data(), needle.size()) == 0) return (int64_t)i;
  return -1;
}

// The eight bytes LoadBuilt searches for to locate StubConfig; the first occurrence in the file is
// taken.
inline const Bytes& Signature() {
  static const Bytes sig = {'K', 'V', 'T', 0x01, 's', 'f', 'x', 0x02};
  return sig;
}

// A scratch folder per test.
class TempDir {
 public:
  // mkdtemp replaces the X's in place; TMPDIR is used when set and non-empty, and a failure aborts
  // because no test can run without the folder.
  TempDir() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qsfx-builder-test-XXXXXX";
    if (!mkdtemp(&pattern[0])) abort();
    path_ = pattern;
  }
  // Removes the folder and everything built in it.
  ~TempDir() { fs::remove_all(path_); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }
  // Names of the entries directly in the folder, in directory order.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename());
    return names;
  }

 private:
  std::string path_;
};

// The fixture stub, compiled once per test run. Empty when MinGW is missing.
inline std::string FixtureStub() {
  // The lambda runs once per process, and the static TempDir keeps the compiled stub until exit.
  // Compiler output is discarded; a failed compile leaves the path empty, which
  // REQUIRE_FIXTURE_STUB turns into a skip.
  static std::string path = [] {
    static TempDir dir;
    std::string out = dir / "fixture-stub.exe";
    std::string cmd = "i686-w64-mingw32-gcc -Os -s -nostdlib -mwindows -e _Start@0 -o '" + out +
                      "' '" + std::string(QSFX_SOURCE_DIR) +
                      "/tests/fixtures/fixture_stub.c' -lkernel32 2>/dev/null";
    return system(cmd.c_str()) == 0 ? out : std::string();
  }();
  return path;
}

#define REQUIRE_FIXTURE_STUB()                                                               \
  do {                                                                                       \
    if (builder_test::FixtureStub().empty()) GTEST_SKIP() << "i686-w64-mingw32-gcc missing"; \
  } while (0)

inline Bytes RawDeflate(const std::string& data) {
  return ZlibRawDeflate((const uint8_t*)data.data(), data.size(), 6);
}

// Negative window bits select raw deflate. The output is sized to expected, and only a stream that
// ends within it counts; otherwise a marker text is returned instead.
inline std::string RawInflate(const uint8_t* data, size_t size, size_t expected) {
  z_stream z = {};
  inflateInit2(&z, -15);
  std::string out(expected, '\0');
  z.next_in = (Bytef*)data;
  z.avail_in = (uInt)size;
  z.next_out = (Bytef*)&out[0];
  z.avail_out = (uInt)out.size();
  int rc = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : std::string("<inflate failed>");
}

struct TestEntry {
  std::string Name;
  std::string Data;
  bool Deflate = false;
  bool Descriptor = false;  // sizes and CRC only after the data (local fields zero)
  bool DescriptorSignature = true;
  // 0xFFFF means no forced method: 8 when Deflate, else 0.
  uint16_t Method = 0xFFFF;  // forced method number (else 0 or 8)
  // ORed into the general-purpose flags, e.g. 1 for the traditional encryption bit.
  uint16_t ExtraFlags = 0;
  Bytes LocalExtra;
  Bytes CentralExtra;
};

struct TestZip {
  std::vector<TestEntry> Entries;
  std::string Prefix;                  // bytes in front of the archive
  bool OffsetsCountFromPrefix = true;  // false: offsets count from the archive's first byte
  std::string Comment;
  std::string Trailer;  // bytes after the end record's comment
};

// Writes a ZIP archive the way common tools do, independently of the builder.
inline Bytes MakeZip(const TestZip& zip) {
  Bytes out(zip.Prefix.begin(), zip.Prefix.end());
  // base is subtracted from every stored offset: with a 777-byte prefix the first entry's offset
  // is 777 when offsets count from the prefix and 0 when they count from the archive.
  const uint32_t base = zip.OffsetsCountFromPrefix ? 0 : (uint32_t)zip.Prefix.size();
  Bytes central;
  for (const TestEntry& e : zip.Entries) {
    Bytes data = e.Deflate ? RawDeflate(e.Data) : Bytes(e.Data.begin(), e.Data.end());
    uint16_t method = e.Method != 0xFFFF ? e.Method : (e.Deflate ? 8 : 0);
    uint32_t crc = (uint32_t)crc32(0, (const Bytef*)e.Data.data(), (uInt)e.Data.size());
    // Bit 3 (value 8) announces a data descriptor after the data.
    uint16_t flags = (uint16_t)((e.Descriptor ? 8 : 0) | e.ExtraFlags);
    uint32_t offset = (uint32_t)out.size() - base;
    AppendText(&out, "PK\3\4");
    Append16(&out, 20);
    Append16(&out, flags);
    Append16(&out, method);
    Append32(&out, 0x5A8B6000);  // 2025-04-11 12:00
    // With a descriptor the local CRC and sizes are zero, while the central header always carries
    // the real ones.
    Append32(&out, e.Descriptor ? 0 : crc);
    Append32(&out, e.Descriptor ? 0 : (uint32_t)data.size());
    Append32(&out, e.Descriptor ? 0 : (uint32_t)e.Data.size());
    Append16(&out, (uint16_t)e.Name.size());
    Append16(&out, (uint16_t)e.LocalExtra.size());
    AppendText(&out, e.Name);
    out.insert(out.end(), e.LocalExtra.begin(), e.LocalExtra.end());
    out.insert(out.end(), data.begin(), data.end());
    if (e.Descriptor) {
      if (e.DescriptorSignature) AppendText(&out, "PK\7\10");
      Append32(&out, crc);
      Append32(&out, (uint32_t)data.size());
      Append32(&out, (uint32_t)e.Data.size());
    }
    AppendText(&central, "PK\1\2");
    Append16(&central, 20);
    Append16(&central, 20);
    Append16(&central, flags);
    Append16(&central, method);
    Append32(&central, 0x5A8B6000);
    Append32(&central, crc);
    Append32(&central, (uint32_t)data.size());
    Append32(&central, (uint32_t)e.Data.size());
    Append16(&central, (uint16_t)e.Name.size());
    Append16(&central, (uint16_t)e.CentralExtra.size());
    // File comment length, disk number and internal attributes, then external attributes, all
    // zero.
    Append16(&central, 0);
    Append16(&central, 0);
    Append16(&central, 0);
    Append32(&central, 0);
    Append32(&central, offset);
    AppendText(&central, e.Name);
    central.insert(central.end(), e.CentralExtra.begin(), e.CentralExtra.end());
  }
  uint32_t centralOffset = (uint32_t)out.size() - base;
  out.insert(out.end(), central.begin(), central.end());
  AppendText(&out, "PK\5\6");
  Append16(&out, 0);
  Append16(&out, 0);
  // Entry counts are cut to 16 bits.
  Append16(&out, (uint16_t)zip.Entries.size());
  Append16(&out, (uint16_t)zip.Entries.size());
  Append32(&out, (uint32_t)central.size());
  Append32(&out, centralOffset);
  Append16(&out, (uint16_t)zip.Comment.size());
  AppendText(&out, zip.Comment);
  // The trailer follows the comment, outside what the comment length covers.
  AppendText(&out, zip.Trailer);
  return out;
}

// Four entries: a directory, a 16-byte text, a deflated text of 2000 numbered lines (18890 bytes)
// and an empty file.
inline TestZip SampleZip() {
  TestZip zip;
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + "\n";
  zip.Entries.push_back({"docs/", ""});
  zip.Entries.push_back({"docs/readme.txt", "Read me first.\r\n"});
  TestEntry big{"docs/numbers.txt", text};
  big.Deflate = true;
  zip.Entries.push_back(big);
  zip.Entries.push_back({"empty.dat", ""});
  return zip;
}

// For the sample this is 18906: 16 bytes of readme plus 18890 of numbers.
inline uint64_t SampleTotalSize() {
  uint64_t total = 0;
  for (const TestEntry& e : SampleZip().Entries) total += e.Data.size();
  return total;
}

// The parts of a built self-extractor the tests look at.
struct Built {
  Bytes File;
  uint32_t Config = 0;  // offset of StubConfig
  uint32_t Pe = 0;      // e_lfanew
  // Each accessor reads a field at a fixed distance from the signature: CRC at +8, then archive
  // start, header offset, end record, total size and flags at +12 to +28.
  uint32_t ArchiveStart() const { return Le32(File, Config + 12); }
  uint32_t HeaderOffset() const { return Le32(File, Config + 16); }
  uint32_t EocdOffset() const { return Le32(File, Config + 20); }
  uint32_t TotalSize() const { return Le32(File, Config + 24); }
  uint32_t Flags() const { return Le32(File, Config + 28); }
  uint32_t StubCrc() const { return Le32(File, Config + 8); }
  // The count sits at Pe + 6; SectionHeader assumes a 224-byte PE32 optional header, so headers
  // start 248 bytes past Pe, 40 bytes each.
  uint16_t Sections() const { return Le16(File, Pe + 6); }
  // The n-th section header.
  size_t SectionHeader(int n) const { return Pe + 24 + 224 + 40 * (size_t)n; }
};

inline Built LoadBuilt(const std::string& path) {
  Built b;
  b.File = ReadBytes(path);
  b.Config = (uint32_t)Find(b.File, Signature());
  // The PE header offset is e_lfanew at 0x3C.
  b.Pe = Le32(b.File, 0x3C);
  return b;
}

// The entries reached through the central directory's offsets, as any ZIP
// tool reads them: name and data (inflated), from the local header's sizes.
struct ReadEntry {
  std::string Name;
  std::string Data;
  uint32_t LocalOffset;
};

inline std::vector<ReadEntry> ReadThroughCentralDirectory(const Bytes& f, uint32_t eocd) {
  std::vector<ReadEntry> entries;
  // The entry count at +10 and the directory start at +16 come from the end record.
  uint16_t count = Le16(f, eocd + 10);
  uint32_t at = Le32(f, eocd + 16);
  for (uint16_t i = 0; i < count; ++i) {
    EXPECT_EQ(0x02014B50u, Le32(f, at));
    uint32_t local = Le32(f, at + 42);
    uint16_t n = Le16(f, at + 28);
    ReadEntry e;
    e.Name.assign((const char*)&f[at + 46], n);
    e.LocalOffset = local;
    EXPECT_EQ(0x04034B50u, Le32(f, local)) << e.Name;
    uint16_t method = Le16(f, local + 8);
    uint32_t csize = Le32(f, local + 18), usize = Le32(f, local + 22);
    // Local CRC and compressed size must equal the central ones, so entries written with
    // descriptors pass only if the built file's local headers carry the real values.
    EXPECT_EQ(Le32(f, at + 16), Le32(f, local + 14)) << "local CRC of " << e.Name;
    EXPECT_EQ(Le32(f, at + 20), csize) << "local compressed size of " << e.Name;
    // Data begin after the 30-byte local header, its name and its own extra field, whose length
    // may differ from the central one.
    const uint8_t* data = &f[local + 30 + Le16(f, local + 26) + Le16(f, local + 28)];
    // Method 8 is inflated; any other method is taken as stored bytes.
    e.Data = method == 8 ? RawInflate(data, csize, usize) : std::string((const char*)data, csize);
    EXPECT_EQ(Le32(f, at + 16),
              (uint32_t)crc32(0, (const Bytef*)e.Data.data(), (uInt)e.Data.size()));
    entries.push_back(e);
    // Each central header is 46 bytes plus name, extra field and comment.
    at += 46 + n + Le16(f, at + 30) + Le16(f, at + 32);
  }
  return entries;
}

}  // namespace builder_test

#endif
