// The five ZIP record signatures the walk compares against. The stub's image
// must not hold a signature whole (a ZIP tool scanning the file would take
// it for a record), so they are stored without their first letter and
// completed once before any archive is read.
#ifndef QSFX_ARCHIVE_ZIP_SIGNATURES_H
#define QSFX_ARCHIVE_ZIP_SIGNATURES_H

#include <stdint.h>

enum ZipSignatureIndex {
  kSigLocalHeader = 0,    // "PK" 3 4
  kSigCentralHeader = 1,  // "PK" 1 2
  kSigEndRecord = 2,      // "PK" 5 6
  kSigSpannedSingle = 3,  // "PK00", archive prepared for spanning on one volume
  kSigSpanMarker = 4,     // "PK" 7 8, spanning marker or data descriptor
};

// Written once by CompleteZipSignatures, read by the walk and start-up.
extern uint8_t g_ZipSignatures[5][4];

// Puts the letter P in front of each signature's three stored bytes.
// PrepareEngine calls it before any archive is read.
void CompleteZipSignatures();

// True when the four bytes at `bytes` are the signature `which`.
bool IsZipSignature(const uint8_t* bytes, ZipSignatureIndex which);

#endif
