// Starting other programs: the full archiver on the self-extractor file (the
// Run Quillo button), and in installer mode the stored command, in its
// temporary folder when asked.
#ifndef QSFX_LAUNCH_LAUNCH_H
#define QSFX_LAUNCH_LAUNCH_H

// True when the archiver was started; shows message 27 when it is not
// registered (or Shift is held), and nothing when it could not be started.
bool RunArchiver();

// Creates a new folder with an unguessable name under the user's temporary
// folder and writes its path into `folder` (kPathSize bytes); false when
// none could be created.
bool CreateTempFolder(char* folder);
// Removes the folder and everything in it, links removed without being
// followed; retries for some seconds while files are in use, then says
// which folder is left (message 18).
void RemoveTempFolder(const char* folder);
// Starts the stored command (g_Settings.RunCommand, with the arguments
// passed on after "--") by its full path in `folder`, waits for it and
// returns its exit status; when it cannot be started, shows message 12 and
// returns 2.
int RunProgram(const char* folder);

#endif
