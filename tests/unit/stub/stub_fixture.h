// Test support for the stub's start-up: a small self-extractor-shaped file
// (DOS header, PE headers, a StubConfig copy, header texts, an archive tail)
// built in a scratch folder that removes itself, and a catcher for AbortRun.
#ifndef QSFX_TESTS_UNIT_STUB_STUB_FIXTURE_H
#define QSFX_TESTS_UNIT_STUB_STUB_FIXTURE_H

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/zip_signatures.h"
#include "decode/decoder.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "core/report.h"
#include "core/settings.h"
#include "core/stub_config.h"

namespace stubtest {

// Runs `body` with an abort point in place: returns the AbortRun code, or -1
// when the body returned normally. (The same single exit a run uses.)
template <typename Body>
int CatchAbort(Body body) {
  g_Run.AbortCode = -1;
  if (SET_ABORT_POINT(g_Run.AbortPoint) == 0) {
    g_Run.AbortPointSet = true;
    body();
    g_Run.AbortPointSet = false;
    return -1;
  }
  g_Run.AbortPointSet = false;
  return g_Run.AbortCode;
}

// A fresh folder under $TMPDIR (else /tmp), removed with everything in it
// when the object goes.
class ScratchDir {
 public:
  ScratchDir() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qsfx_stub_test_XXXXXX";
    if (!mkdtemp(&pattern[0])) abort();
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// Layout of the fake self-extractor.
const uint32_t kLfanew = 0x80;
const uint32_t kEntryPoint = 0x1234;
const uint32_t kConfigAt = 0x200;
const uint32_t kHeaderAt = 0x400;

struct FakeSfx {
  std::vector<uint8_t> Bytes;
  StubConfig Config;
  std::string Path;

  // Stub part, five header texts (empty vector: none), then an archive tail
  // with an end record.
  void Build(const std::vector<std::string>& texts, uint32_t flags) {
    Bytes.assign(kHeaderAt, 0);
    for (uint32_t i = 0; i < kHeaderAt; i++) Bytes[i] = (uint8_t)(i * 7 + 3);
    Bytes[0] = 'M';
    Bytes[1] = 'Z';
    WriteLe32(&Bytes[0x3C], kLfanew);
    MemCopy(&Bytes[kLfanew], "PE\0\0", 4);
    WriteLe32(&Bytes[kLfanew + 40], kEntryPoint);
    Config = StubConfig();
    MemCopy(Config.Signature, kConfigSignature, 8);
    Config.Flags = flags;
    Config.CompleteMarker = 0xFFFF;
    Config.EntryPointCheck = kEntryPoint;
    uint32_t archiveStart = kHeaderAt;
    if (!texts.empty()) {
      Config.HeaderOffset = kHeaderAt;
      for (const std::string& t : texts) {
        Bytes.insert(Bytes.end(), t.begin(), t.end());
        Bytes.push_back(0);
      }
      archiveStart = (uint32_t)Bytes.size();
    }
    Config.ArchiveStart = archiveStart;
    // Archive tail: a few bytes of "entries", then the end record.
    for (int i = 0; i < 40; i++) Bytes.push_back((uint8_t)(0xA0 + i));
    Config.EocdOffset = (uint32_t)Bytes.size();
    const uint8_t end[22] = {'P', 'K', 5, 6};
    Bytes.insert(Bytes.end(), end, end + 22);
    StoreConfig();
  }

  void StoreConfig() { MemCopy(&Bytes[kConfigAt], &Config, sizeof Config); }

  // The stub CRC as a builder computes it, stored in both copies.
  void Seal() {
    Config.StubCrc = 0;
    StoreConfig();
    uint32_t start = (Config.Flags & kFlagCrcAfterHeaders) ? kLfanew + kPeHeadersSize : 0;
    Config.StubCrc = (uint32_t)crc32(0, Bytes.data() + start, Config.ArchiveStart - start);
    StoreConfig();
  }

  // Writes the file, points the settings at it and opens it as Source.Archive.
  void Install(const std::string& dir) {
    Path = dir + "/test.exe";
    WriteBytes(Path, Bytes);
    g_Settings = ExtractorSettings();
    g_Settings.Config = &Config;
    TextCopy(g_Settings.SelfPath, Path.c_str(), kPathSize);
    CompleteZipSignatures();
    BuildCrc32Table();
    g_Decoder.Source.Archive = g_Platform.OpenFile(Path.c_str(), kShareDenyWrite);
  }

  void Close() {
    if (g_Decoder.Source.Archive != kNoFile) g_Platform.CloseFile(g_Decoder.Source.Archive);
    g_Decoder.Source.Archive = kNoFile;
    if (g_Settings.StartupPrompt) g_Platform.Release(g_Settings.StartupPrompt);
    g_Settings.StartupPrompt = nullptr;
  }
};

}  // namespace stubtest

#endif
