// The current build stage's counters and its watcher.
#include "builder/zip/build_progress.h"

namespace {

struct Stage {
  bool Active = false;
  BuildProgress Progress;
  BuildProgressFunction Watcher;
};
Stage g_Stage;

}  // namespace

ProgressStage::ProgressStage(const BuildProgressFunction& watcher, const char* stage,
                             uint64_t totalFiles, uint64_t totalBytes) {
  g_Stage.Active = true;
  g_Stage.Watcher = watcher;
  g_Stage.Progress = BuildProgress();
  g_Stage.Progress.Stage = stage;
  g_Stage.Progress.TotalFiles = totalFiles;
  g_Stage.Progress.TotalBytes = totalBytes;
  // The watcher learns when the stage starts (nothing done yet).
  if (g_Stage.Watcher) g_Stage.Watcher(g_Stage.Progress);
}

ProgressStage::~ProgressStage() {
  g_Stage.Active = false;
  g_Stage.Watcher = nullptr;
}

void NotePartWritten(uint64_t bytes) {
  if (!g_Stage.Active) return;
  BuildProgress& p = g_Stage.Progress;
  p.Bytes += bytes;
  // A folder's files may grow while they are read: the totals never fall behind.
  if (p.Bytes > p.TotalBytes) p.TotalBytes = p.Bytes;
  if (g_Stage.Watcher) g_Stage.Watcher(p);
}

void NoteEntryWritten(uint64_t bytes) {
  if (!g_Stage.Active) return;
  BuildProgress& p = g_Stage.Progress;
  if (++p.Files > p.TotalFiles) p.TotalFiles = p.Files;
  NotePartWritten(bytes);
}
