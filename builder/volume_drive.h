// The volume drive of qsfx extract and qsfx test for spanned sets: its disks
// are folders, one per disk and in order (given with --volume DIR, or asked
// for on the terminal). The folder "in the drive" gives the label (its
// .windows-label file, else "PKBACK# 00N" by its place in the list), the
// disk questions are answered by putting the next folder in, and the volume
// file is opened from the folder in the drive.
#ifndef QSFX_BUILDER_VOLUME_DRIVE_H
#define QSFX_BUILDER_VOLUME_DRIVE_H

#include <stdio.h>

#include <string>
#include <vector>

struct VolumeDriveSetup {
  std::vector<std::string> Folders;  // the disks; empty: the self-extractor's folder is disk 1
  std::string SelfPath;              // as the engine has it (g_Settings.SelfPath)
  bool Interactive = false;          // ask on the terminal when the folders run out
  FILE* Input = nullptr;             // where answers are read (stdin when null)
};

// Installs the drive over the POSIX platform (label, volume opening, disk
// questions; other questions go to the MessageBox answerer installed before).
void InstallVolumeDrive(const VolumeDriveSetup& setup);
void RemoveVolumeDrive();

// The label a disk folder carries: its .windows-label file (trailing blanks
// and line ends dropped), or "PKBACK# 00N" for the N-th folder.
std::string FolderLabel(const std::string& folder, int position);

#endif
