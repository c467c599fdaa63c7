// One extraction run: the pass of the engine over the whole archive, started
// by the dialog's Unzip command (or by qsfx extract).
#ifndef QSFX_ARCHIVE_RUN_CONTROL_H
#define QSFX_ARCHIVE_RUN_CONTROL_H

// Installs the decode hooks, resets the run's counters (files unzipped,
// bytes done), sets the abort point, walks the archive and returns the
// RunResult (0 completed, 1 cancelled, 2 error or abort).
int ExtractionRun();

#endif
