// Progress of a build: where entries are written (the folder's archive, the
// copy into the self-extractor) each written entry is noted, and whoever
// watches the build is told the files and bytes done so far.
#ifndef QSFX_BUILDER_BUILD_PROGRESS_H
#define QSFX_BUILDER_BUILD_PROGRESS_H

#include <stdint.h>

#include <functional>

struct BuildProgress {
  const char* Stage = "";  // "zipping" (a folder's files), "writing" (the archive's entries)
  uint64_t Files = 0, TotalFiles = 0;
  uint64_t Bytes = 0, TotalBytes = 0;  // uncompressed bytes of the entries
};
using BuildProgressFunction = std::function<void(const BuildProgress&)>;

// While it lives, NoteEntryWritten counts towards one stage and tells
// `watcher` (when set) after every entry; the watcher is also told when the
// stage starts, with nothing done. Stages do not nest.
class ProgressStage {
 public:
  ProgressStage(const BuildProgressFunction& watcher, const char* stage, uint64_t totalFiles,
                uint64_t totalBytes);
  ~ProgressStage();
  ProgressStage(const ProgressStage&) = delete;
  ProgressStage& operator=(const ProgressStage&) = delete;
};

// One entry (of `bytes` uncompressed bytes) written; does nothing outside a stage.
void NoteEntryWritten(uint64_t bytes);
// Part of an entry written (a big file's piece): its bytes count and the
// watcher is told, the entry is counted by NoteEntryWritten with the rest.
void NotePartWritten(uint64_t bytes);

#endif
