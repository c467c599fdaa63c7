// One extraction run: the pass of the engine over the whole archive, started
// by the dialog's Unzip command (or by qsfx extract).
#ifndef QSFX_ARCHIVE_RUN_CONTROL_H
#define QSFX_ARCHIVE_RUN_CONTROL_H

// What every run needs, whoever makes it (the stub, qsfx extract and test,
// the tests, the fuzzers): the completed ZIP signatures, the CRC table, no
// output file open, the work buffers and the message table. False when the
// work buffers cannot be had (nothing is left allocated then); a message
// table that cannot be loaded is reported as a corrupt header.
bool PrepareEngine();
// Its counterpart: the work buffers and the message table given back, the
// archive and any output file closed.
void ReleaseEngine();

// Installs the decode hooks, resets the run's counters (files unzipped,
// bytes done), sets the abort point, walks the archive and returns the
// RunResult (0 completed, 1 cancelled, 2 error or abort).
int ExtractionRun();

#endif
