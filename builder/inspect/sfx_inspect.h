// Inspecting a self-extractor: its StubConfig and header texts, the checks
// start-up makes (in start-up's order and by its rules), the checks that a
// run walks the archive exactly as its central directory lists it, that
// every entry's data test, and that other ZIP tools can read it, and the
// list of entries. `qsfx info` prints all of it; `qsfx verify` reports the
// first check that fails.
#ifndef QSFX_BUILDER_SFX_INSPECT_H
#define QSFX_BUILDER_SFX_INSPECT_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "builder/zip/sfx_layout.h"

enum CheckState { kCheckPassed, kCheckFailed, kCheckSkipped };

struct SfxCheck {
  std::string Name;
  CheckState State = kCheckSkipped;
  std::string Detail;
  bool Informational = false;  // shown, but the file does not fail on it
};

struct ListedEntry {
  std::string Name;  // as it will appear: UTF-8, anything undecodable escaped
  uint16_t Method = 0, Flags = 0;
  uint32_t CompressedSize = 0, Size = 0, Crc = 0, LocalOffset = 0;
};

struct ConfigFields {
  uint32_t StubCrc = 0, ArchiveStart = 0, HeaderOffset = 0, EocdOffset = 0, TotalSize = 0,
           Flags = 0, EntryPointCheck = 0;
  uint16_t CompleteMarker = 0;
};

struct Inspection {
  std::string Path;
  uint64_t FileSize = 0;
  bool HasConfig = false;
  uint32_t ConfigOffset = 0;
  ConfigFields Config;
  bool HasTexts = false;
  std::string Texts[kTextCount];
  bool HasRunCommand = false;  // installer mode: the sixth text
  std::string RunCommand;
  std::vector<SfxCheck> Checks;
  bool EntriesListed = false;
  std::vector<ListedEntry> Entries;

  // The first check that fails (informational ones aside), or null.
  const SfxCheck* FirstFailure() const;
};

Inspection InspectSelfExtractor(const std::string& path);

// Names of the set flag bits, e.g. "overwrite, auto"; unknown bits in hex.
std::string DescribeFlags(uint32_t flags);

void PrintInspection(const Inspection& inspection, FILE* out);

#endif
