// The POSIX platform table and the answers its "user" gives: native tools
// and tests set these callbacks instead of showing message boxes.
#ifndef QSFX_PLATFORM_PLATFORM_POSIX_H
#define QSFX_PLATFORM_PLATFORM_POSIX_H

#include "platform/platform.h"

struct PosixUser {
  int (*MessageBox)(const char* text, uint32_t style);  // null: print, answer "no"/"cancel"
  bool (*PumpMessages)();
  void (*ShowStatus)(const char* text);
  void (*UpdateMeter)(uint16_t percent);
  bool (*ReadVolumeLabel)(const char* root, char* label, uint32_t size);
  void (*ExitProgram)(int status);  // null: exit()
};

extern PosixUser g_PosixUser;
// errno of the last file operation that failed (0: none since it was
// cleared), so that native messages can give the system's reason.
extern int g_PosixLastError;
extern const PlatformTable kPosixPlatform;

// Installs the POSIX table as g_Platform and clears the user callbacks.
void InstallPosixPlatform();

#endif
