// Making a self-extractor: a copy of the stub, the `_quillo_` section with
// the header texts and the archive appended as its last section, the PE
// headers that describe it, StubConfig filled in, and StubCrc and the PE
// checksum sealed last.
#ifndef QSFX_BUILDER_SFX_BUILDER_H
#define QSFX_BUILDER_SFX_BUILDER_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "builder/make/folder_zip.h"
#include "builder/zip/pe_image.h"
#include "builder/make/pe_resources.h"
#include "builder/zip/build_progress.h"
#include "builder/zip/sfx_layout.h"

class OutputFile;

struct BuildOptions {
  std::string Input;  // a ZIP archive or a folder
  std::string Output;
  std::string StubPath;
  uint32_t Flags = 0;  // StubConfig flags asked for
  bool WriteHeaderTexts = true;
  bool WriteStubCrc = true;
  std::string Texts[kTextCount];
  bool TextGiven[kTextCount] = {};  // given on the command line (even empty)
  bool CaptionGiven = false;        // sets the caption flag 0x10
  // A spanned set of volumes of at most this many bytes (0: one file).
  uint64_t SpanSize = 0;
  // Installer mode: the command run after extraction (a program the archive
  // holds, relative to the extraction folder, and its arguments), stored
  // after the header texts with flag 0x400; with RunInTemp (0x2000) in a
  // temporary folder that is removed afterwards.
  bool RunGiven = false;
  std::string RunCommand;
  bool RunInTemp = false;
  // Names that would not extract on Windows as they stand are warned about
  // instead of refused; folder input follows symbolic links.
  bool AllowUnsafeNames = false;
  bool FollowLinks = false;
  // Folder input: how its files are compressed (folder_zip.h).
  FolderCompression Compression;
  // The code page of unflagged names written on DOS and Windows hosts.
  unsigned OemCodePage = 437;
  // A self-extractor made by this builder as input gives its archive, and
  // its header texts, command, flags and stub CRC choice wherever options do
  // not say otherwise; with ResetConfig only its archive.
  bool ResetConfig = false;
  // Branding, written into the stub's resources before the seal: an icon
  // file (.ico) in place of the stub's icon, and version-information texts
  // (any one given replaces the stub's version information with one that
  // holds the texts given).
  std::string IconPath;
  std::string VersionTexts[kVersionTextCount];
  // Told as entries are written (build_progress.h); may be empty.
  BuildProgressFunction Progress;
};

// One volume file of a spanned set, and the disk it goes on.
struct SpanVolume {
  int Disk = 0;                    // 1, 2, ...
  std::string Label;               // the label that disk must carry
  std::vector<std::string> Files;  // what goes on the disk (disk 1 may hold two)
  uint64_t Size = 0;               // bytes of the volume file
};

struct BuildResult {
  bool Ok = false;
  std::string Message;                // the refusal, when not Ok
  std::vector<std::string> Warnings;  // things left out of a folder
  // What was written (when Ok).
  uint32_t ArchiveStart = 0, HeaderOffset = 0, EocdOffset = 0, TotalSize = 0, Flags = 0;
  uint32_t StubCrc = 0, FileSize = 0, EntryCount = 0;
  std::vector<SpanVolume> Volumes;  // a spanned set's disks, in order
};

// Builds the self-extractor. Nothing is left at the output path unless the
// build succeeds: the file is written beside it and renamed at the end.
BuildResult BuildSelfExtractor(const BuildOptions& options);

// The header text block: the five texts, each NUL-terminated, and the
// command as a sixth text when one is given. Texts are UTF-8, their limits
// count bytes. Throws a Refusal naming the option when a text is not UTF-8,
// or when a text or the block is over its limit.
std::vector<uint8_t> HeaderTextBlock(const std::string (&texts)[kTextCount],
                                     const std::string* command = nullptr);

// Refuses (with a Refusal saying why) a command whose program is no safe
// relative name or names no file that `entryNames` holds; names compare as
// Windows would, case-insensitively and with '/' and '\' alike.
void CheckRunCommand(const std::string& command, const std::vector<std::string>& entryNames,
                     const std::vector<bool>& isFolder);

// The stub of the running qsfx: beside it, else in ../lib/qsfx/ from its
// folder (an installed qsfx); the path beside it when neither exists.
std::string DefaultStubPath();

// A stub read in and checked, with its headers parsed.
struct LoadedStub {
  std::vector<uint8_t> Bytes;
  PeImage Image;
  uint32_t ConfigOffset = 0;
};
LoadedStub LoadStub(const std::string& path);
// The stub with the icon and version information of `options` in its
// resources (unchanged when they give none). Throws a Refusal saying why
// the icon file or the stub cannot be used.
void BrandStub(LoadedStub* stub, const BuildOptions& options);

// The first bytes of a self-extractor, up to ArchiveStart: the stub, the
// header texts, the `_quillo_` section's header and StubConfig filled in
// (StubCrc and the PE checksum are sealed by WriteSelfExtractor).
struct SfxHead {
  std::vector<uint8_t> Bytes;
  uint32_t HeaderOffset = 0, ArchiveStart = 0, EocdOffset = 0, Flags = 0;
  uint64_t FileSize = 0;  // with the section padded to the file alignment
};
// `archiveLength` bytes of archive follow the texts in the section;
// `eocdInArchive` is where the end record lies in them (-1: EocdOffset 0).
SfxHead MakeSfxHead(const LoadedStub& stub, const std::string& stubPath,
                    const std::vector<uint8_t>& texts, bool headerTexts, uint64_t archiveLength,
                    int64_t eocdInArchive, uint32_t totalSize, uint32_t flags);
// Writes the head, the archive bytes (by `writeArchive`, exactly as many as
// the head was made for) and the padding to `out`, then seals StubCrc (when
// `withCrc`) and the PE checksum. The file is left for the caller to commit.
void WriteSelfExtractor(OutputFile* out, SfxHead* head, const LoadedStub& stub, bool withCrc,
                        const std::function<void(OutputFile*)>& writeArchive);

#endif
