// Making a self-extractor: a copy of the stub, the `_quillo_` section with
// the header texts and the archive appended as its last section, the PE
// headers that describe it, StubConfig filled in, and StubCrc and the PE
// checksum sealed last.
#ifndef QSFX_BUILDER_SFX_BUILDER_H
#define QSFX_BUILDER_SFX_BUILDER_H

#include <stdint.h>

#include <string>
#include <vector>

enum HeaderTextIndex { kTextFolder = 0, kTextOwner, kTextPrompt, kTextCaption, kTextInfo, kTextCount };

struct BuildOptions {
  std::string Input;          // a ZIP archive or a folder
  std::string Output;
  std::string StubPath;
  uint32_t Flags = 0;         // StubConfig flags asked for
  bool WriteHeaderTexts = true;
  bool WriteStubCrc = true;
  std::string Texts[kTextCount];
  bool CaptionGiven = false;  // sets the caption flag 0x10
};

struct BuildResult {
  bool Ok = false;
  std::string Message;                // the refusal, when not Ok
  std::vector<std::string> Warnings;  // things left out of a folder
  // What was written (when Ok).
  uint32_t ArchiveStart = 0, HeaderOffset = 0, EocdOffset = 0, TotalSize = 0, Flags = 0;
  uint32_t StubCrc = 0, FileSize = 0, EntryCount = 0;
};

// Builds the self-extractor. Nothing is left at the output path unless the
// build succeeds: the file is written beside it and renamed at the end.
BuildResult BuildSelfExtractor(const BuildOptions& options);

// The header text block: the five texts, each NUL-terminated. Throws a
// Refusal when a text or the block is over its limit.
std::vector<uint8_t> HeaderTextBlock(const std::string (&texts)[kTextCount]);

// The stub that sits next to the running qsfx binary.
std::string DefaultStubPath();

#endif
