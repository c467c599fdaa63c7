// The session record: the process-wide settings and texts that start-up, the
// extraction engine and the dialog share (paths, run settings, header texts).
#ifndef QSFX_STUB_SESSION_H
#define QSFX_STUB_SESSION_H

#include <stdint.h>

#include "stub/stub_config.h"

static const uint32_t kPathSize = 261;        // 260 characters and the terminator
static const uint32_t kMessageBufferSize = 500;

struct Session {
  const StubConfig* Config;          // the block in force (the stub's own, or a test's)
  char SelfPath[kPathSize];          // the self-extractor's full path
  char DestinationFolder[kPathSize];
  bool OverwriteWithoutPrompt;
  bool AutoExtract;
  bool Spanned;
  bool FirstVolumeIsExe;
  uint16_t CurrentDisk;              // disk of the open volume (spanned sets)
  bool ArchiveEncrypted;             // flag 0x100: set by start-up, read by the password prompt
  const char* PasswordText;          // null until a password was accepted
  // Header texts (Part of the file layout) and the formatted-message buffer.
  char CaptionText[65];
  char InfoText[512];
  char OwnerText[104];
  char* StartupPrompt;               // 514-byte block, or null
  char MessageBuffer[kMessageBufferSize];
  uint8_t* MessageTable;             // inflated texts and main template, null until loaded
  // The five ZIP record signatures, completed by CompleteZipSignatures.
  uint8_t ZipSignatures[5][4];
};

// Indexes into Session::ZipSignatures.
enum ZipSignatureIndex {
  kSigLocalHeader = 0,    // "PK" 3 4
  kSigCentralHeader = 1,  // "PK" 1 2
  kSigEndRecord = 2,      // "PK" 5 6
  kSigSpannedSingle = 3,  // "PK00", archive prepared for spanning on one volume
  kSigSpanMarker = 4,     // "PK" 7 8, spanning marker or data descriptor
};

// Puts the letter P in front of each signature's three stored bytes (the
// stub's image must not hold a signature whole). Start-up calls it first;
// native tools call it before walking an archive.
void CompleteZipSignatures();

extern Session g_Session;

#endif
