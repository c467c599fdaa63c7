// The self-extractor's layout: the packed 60-byte StubConfig block in the
// stub's initialised data, its flag bits, and the section the builder adds.
#ifndef QSFX_CORE_STUB_CONFIG_H
#define QSFX_CORE_STUB_CONFIG_H

#include <stdint.h>

#pragma pack(push, 1)
struct StubConfig {
  uint8_t Signature[8];   // "KVT" 0x01 "sfx" 0x02, never changed
  uint32_t StubCrc;       // 0: no stub CRC check
  uint32_t ArchiveStart;  // first local header; end of the CRC range
  uint32_t HeaderOffset;  // HeaderTexts, 0 = none
  uint32_t EocdOffset;    // end record, 0 = no check
  uint32_t TotalSize;     // sum of uncompressed sizes
  uint32_t Flags;
  uint8_t Reserved1[10];
  uint16_t CompleteMarker;  // 0 = unfinished self-extractor
  uint8_t Reserved2[10];
  uint32_t EntryPointCheck;  // must equal AddressOfEntryPoint
  uint8_t Reserved3[2];
};
#pragma pack(pop)

static_assert(sizeof(StubConfig) == 60, "StubConfig is 60 bytes");

// Field offsets inside the block (the builder patches them in a file).
enum StubConfigOffset : uint32_t {
  kCfgStubCrc = 8,
  kCfgArchiveStart = 12,
  kCfgHeaderOffset = 16,
  kCfgEocdOffset = 20,
  kCfgTotalSize = 24,
  kCfgFlags = 28,
  kCfgCompleteMarker = 42,
  kCfgEntryPointCheck = 54,
  kStubConfigSize = 60,
};

enum StubFlag : uint32_t {
  kFlagOverwrite = 0x2,
  // Existing files are kept without a question (-overwrite overrides it);
  // never together with kFlagOverwrite.
  kFlagSkipExisting = 0x4,
  kFlagCaption = 0x10,
  kFlagEncrypted = 0x100,
  kFlagAutoExtract = 0x200,
  kFlagCrcAfterHeaders = 0x800,
  kFlagSpanned = 0x1000,
  kFlagFirstVolumeIsExe = 0x8000,
  // Quiet: no dialog, no prompt and no box; messages go to the -log file
  // (-noquiet overrides it).
  kFlagQuiet = 0x10000,
  kFlagCaptionTitle = 0x40000,
  kFlagPromptQuestion = 0x80000,
  kFlagPromptOkCancel = 0x100000,
  // Installer mode: a command follows the five header texts; it is run in
  // the extraction folder after a completed run.
  kFlagRunProgram = 0x400,
  // ... in a new temporary folder that is removed after the program ends.
  kFlagRunInTemp = 0x2000,
};

// The configuration signature, spelled out here only; the stub's own copy is
// the one inside its StubConfig.
static const uint8_t kConfigSignature[8] = {'K', 'V', 'T', 0x01, 's', 'f', 'x', 0x02};

static const char kSectionName[8] = {'_', 'q', 'u', 'i', 'l', 'l', 'o', '_'};
static const uint32_t kSectionCharacteristics = 0xE2000040u;
static const uint32_t kMaxHeaderBlock = 1256;
// Limits of the five header texts, in characters (without the terminator).
static const uint32_t kHeaderTextLimits[5] = {260, 103, 513, 64, 511};
// Limit of the command text (a sixth text, present with kFlagRunProgram only;
// the whole block stays within kMaxHeaderBlock).
static const uint32_t kRunCommandLimit = 260;
// Bytes after e_lfanew left out of the CRC with kFlagCrcAfterHeaders.
static const uint32_t kPeHeadersSize = 248;

#endif
