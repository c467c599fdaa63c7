// Starting the full archiver on the self-extractor file (the Run Quillo
// button of the main dialog).
#ifndef QSFX_LAUNCH_LAUNCH_H
#define QSFX_LAUNCH_LAUNCH_H

// True when the archiver was started; shows message 27 when it is not
// registered (or Shift is held), and nothing when it could not be started.
bool RunArchiver();

#endif
