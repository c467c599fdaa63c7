// The stub CRC as start-up computes it, and sealing a finished
// self-extractor: StubCrc and the PE checksum written last, so that each is
// right for the file as it finally stands.
#ifndef QSFX_BUILDER_STUB_SEAL_H
#define QSFX_BUILDER_STUB_SEAL_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "builder/zip/pe_image.h"

// Reserved StubConfig bytes the builder uses to make StubCrc and the PE
// checksum agree when each lies in the other's range (see SealHead).
static const uint32_t kCfgSealNonce = 58;

// First occurrence of the configuration signature in data[0, size), or -1.
// `occurrences`, when given, receives how many times it occurs in all.
int64_t FindConfigSignature(const uint8_t* data, size_t size, size_t* occurrences = nullptr);

// Where the stub CRC range starts: 0, or e_lfanew + 248 with the flag 0x800.
uint32_t StubCrcStart(const uint8_t* head, uint32_t flags);

// The stub CRC over head[start, archiveStart), with the four bytes after the
// first configuration signature taken as zero, exactly as start-up computes
// it. False when the range is empty or holds no signature.
bool ComputeStubCrc(const uint8_t* head, uint32_t archiveStart, uint32_t flags, uint32_t* crc);

// Writes StubCrc (0 when `withCrc` is false) and the PE checksum into `head`,
// which holds the file's first bytes up to ArchiveStart with every other
// field final; `tailResidue` is PeChecksum::Residue() of the bytes after the
// head and `fileLength` the finished file's length. Without the flag 0x800
// the checksum field lies inside the CRC range and StubCrc inside the
// checksum, so a pair of values that satisfies both is searched for, varying
// the builder's reserved nonce when no pair exists for a given nonce.
void SealHead(std::vector<uint8_t>* head, uint32_t configOffset, const PeImage& image,
              uint32_t flags, bool withCrc, uint32_t tailResidue, uint32_t fileLength);

#endif
