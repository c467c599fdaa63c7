// The extractor's settings: what start-up reads from the command line, the
// configuration block and the header texts, and what the dialog changes
// before a run (paths, overwrite and automatic modes, the spanned-set state,
// the password, the header texts). The engine reads them during a run.
#ifndef QSFX_CORE_SETTINGS_H
#define QSFX_CORE_SETTINGS_H

#include <stdint.h>

#include "core/stub_config.h"

static const uint32_t kPathSize = 261;  // 260 characters and the terminator
// Room for the shown header texts in UTF-8: a text in the ANSI code page
// takes up to three bytes a byte when converted (the folder must fit a path).
static const uint32_t kCaptionSize = 3 * 64 + 1;
static const uint32_t kInfoSize = 3 * 511 + 1;
static const uint32_t kPromptSize = 3 * 513 + 1;

// What happens to a file that exists where an entry is to be written.
enum ExistingFilePolicy : int8_t { kExistingAsk = 0, kExistingReplace = 1, kExistingKeep = 2 };

struct ExtractorSettings {
  const StubConfig* Config;           // the block in force (start-up: the stub's own; tests)
  char SelfPath[kPathSize];           // the self-extractor's full path (start-up)
  char DestinationFolder[kPathSize];  // start-up's default, then the dialog's folder box
  bool OverwriteWithoutPrompt;        // start-up from the flags, then the dialog's check box
  bool SkipExisting;                  // start-up: flag 0x4, -skip, or quiet without a policy
  bool Quiet;                         // start-up: flag 0x10000 or -quiet, unless -noquiet
  bool AutoExtract;                   // start-up: automatic mode
  bool Spanned;                       // start-up: flag 0x1000
  bool FirstVolumeIsExe;              // start-up: flag 0x8000
  uint16_t CurrentDisk;               // disk of the open volume (spanned sets; the volume switch)
  bool ArchiveEncrypted;              // flag 0x100: set by start-up, read by the password prompt
  const char* PasswordText;           // the password prompt; null until a password was accepted
  // Header texts, read by start-up from the self-extractor.
  char CaptionText[kCaptionSize];
  char InfoText[kInfoSize];
  char OwnerText[104];
  char* StartupPrompt;  // kPromptSize-byte block, or null
  // Installer mode (flag 0x400): the command after the header texts, read by
  // start-up; the arguments given after "--" on the command line (or null).
  char RunCommand[kPathSize];
  char RunProgram[kPathSize];  // the command's program, '\\' separated (start-up)
  const char* PassOnArguments;
};

extern ExtractorSettings g_Settings;

#endif
