// Spanned sets: `qsfx build --span SIZE` cuts the archive into volumes of at
// most SIZE bytes, each in its own disk folder (disk1/, disk2/, ...) with the
// "PKBACK# 00N" label its disk must carry. A split archive made by zip -s
// (NAME.z01, NAME.z02, ..., NAME.zip) is joined into one archive first.
#ifndef QSFX_BUILDER_SPAN_H
#define QSFX_BUILDER_SPAN_H

#include <stdint.h>

#include <string>
#include <vector>

#include "builder/zip/file_io.h"
#include "builder/make/sfx_builder.h"
#include "builder/zip/zip_scan.h"

// Smallest volume: every record head then fits on two volumes at most.
static const uint64_t kMinSpanSize = 4096;
// The disk numbers are 16 bits, and 65535 means "no label".
static const uint32_t kMaxSpanDisks = 65534;

// "65536", "1440K", "2M" (K = 1024 bytes, M = 1024 K); false when the text is
// no size.
bool ParseSpanSize(const std::string& text, uint64_t* size);

struct SplitArchive {
  std::vector<std::string> Pieces;  // NAME.z01, NAME.z02, ..., NAME.zip
  uint64_t PieceSize = 0;           // size of the first piece
};

// True when `path` is the last piece (the .zip) of a split archive; throws a
// Refusal when pieces are missing or the archive cannot be used.
bool FindSplitArchive(const std::string& path, SplitArchive* split);

// Writes the pieces to `out` as one archive: the local records as they are,
// the central directory with every offset counted from the archive's start
// on a single disk, and the end record to match.
void JoinSplitArchive(const SplitArchive& split, OutputFile* out);

// Writes the spanned set for `o.Output` (the self-extractor's name gives the
// folder and the volume names): the volumes as disk1/NAME.EXE (and
// disk1/NAME.ZIP), disk2/NAME.ZIP or .EXE, ..., each disk folder with a
// .windows-label file. Fills `result` (Volumes and the self-extractor's
// fields); throws a Refusal.
void BuildSpannedSet(const BuildOptions& o, uint64_t spanSize, const LoadedStub& stub,
                     const std::vector<uint8_t>& texts, uint32_t flags, const InputFile& input,
                     const ZipScan& scan, BuildResult* result);

#endif
