// Stub CRC and the final seal of StubCrc and the PE checksum.
#include "builder/zip/stub_seal.h"

#include <string.h>

#include "builder/zip/file_io.h"
#include "decode/decoder.h"
#include "platform/text.h"
#include "core/stub_config.h"

int64_t FindConfigSignature(const uint8_t* data, size_t size, size_t* occurrences) {
  int64_t first = -1;
  size_t count = 0;
  for (size_t i = 0; i + sizeof kConfigSignature <= size; ++i) {
    if (data[i] != kConfigSignature[0] ||
        memcmp(data + i, kConfigSignature, sizeof kConfigSignature) != 0)
      continue;
    if (first < 0) first = (int64_t)i;
    ++count;
    if (!occurrences) break;
  }
  if (occurrences) *occurrences = count;
  return first;
}

uint32_t StubCrcStart(const uint8_t* head, uint32_t flags) {
  return (flags & kFlagCrcAfterHeaders) ? ReadLe32(head + kDosLfanewOffset) + kPeHeadersSize : 0;
}

bool ComputeStubCrc(const uint8_t* head, uint32_t archiveStart, uint32_t flags, uint32_t* crc) {
  if (archiveStart < 0x40) return false;
  int64_t sig = FindConfigSignature(head, archiveStart);
  uint32_t start = StubCrcStart(head, flags);
  if (sig < 0 || start >= archiveStart) return false;
  BuildCrc32Table();
  // The copy's StubCrc field (the four bytes after the signature) is zero.
  uint32_t field = (uint32_t)sig + sizeof kConfigSignature;
  static const uint8_t zeros[4] = {};
  uint32_t value = 0;
  for (uint32_t at = start; at < archiveStart;) {
    if (at >= field && at < field + 4) {
      uint32_t n = field + 4 - at;
      if (n > archiveStart - at) n = archiveStart - at;
      value = Crc32Of(value, zeros, n);
      at += n;
    } else {
      uint32_t end = at < field ? field : archiveStart;
      if (end > archiveStart) end = archiveStart;
      value = Crc32Of(value, head + at, end - at);
      at = end;
    }
  }
  *crc = value;
  return true;
}

namespace {

uint32_t HeadResidue(const std::vector<uint8_t>& head) {
  PeChecksum sum;
  sum.Add(head.data(), head.size(), 0);
  return sum.Residue();
}

uint32_t CrcOf(const std::vector<uint8_t>& head, uint32_t flags) {
  uint32_t crc = 0;
  if (!ComputeStubCrc(head.data(), (uint32_t)head.size(), flags, &crc))
    throw Refusal("the stub CRC range is empty or holds no configuration block");
  return crc;
}

}  // namespace

void SealHead(std::vector<uint8_t>* headPtr, uint32_t configOffset, const PeImage& image,
              uint32_t flags, bool withCrc, uint32_t tailResidue, uint32_t fileLength) {
  std::vector<uint8_t>& head = *headPtr;
  uint8_t* crcField = head.data() + configOffset + kCfgStubCrc;
  uint8_t* checksumField = head.data() + image.CheckSumOffset();
  WriteLe32(crcField, 0);
  WriteLe32(checksumField, 0);

  uint32_t crcStart = StubCrcStart(head.data(), flags);
  if (!withCrc || crcStart > image.CheckSumOffset() + 3) {
    // The checksum lies outside the CRC range: StubCrc first, then the sum.
    if (withCrc) WriteLe32(crcField, CrcOf(head, flags));
    WriteLe32(checksumField, PeChecksum::FromResidue(HeadResidue(head) + tailResidue, fileLength));
    return;
  }

  // Each field covers the other. The CRC is affine in the checksum field's
  // bits, so CRC(c) = crc0 ^ L(c) with L linear; the checksum takes one of
  // 0xFFFF values. Try each: the one whose CRC gives back the same checksum
  // seals the file.
  uint32_t basis[32];
  uint32_t crc0 = CrcOf(head, flags);
  for (int bit = 0; bit < 32; ++bit) {
    WriteLe32(checksumField, 1u << bit);
    basis[bit] = CrcOf(head, flags) ^ crc0;
  }
  WriteLe32(checksumField, 0);
  const uint32_t crcAt = configOffset + kCfgStubCrc;
  for (uint32_t nonce = 0; nonce < 0x10000; ++nonce) {
    WriteLe16(head.data() + configOffset + kCfgSealNonce, (uint16_t)nonce);
    crc0 = CrcOf(head, flags);
    uint32_t base = (HeadResidue(head) + tailResidue) % 0xFFFF;
    for (uint32_t folded = 1; folded <= 0xFFFF; ++folded) {
      uint32_t checksum = folded + fileLength;
      uint32_t crc = crc0;
      for (uint32_t bits = checksum, bit = 0; bits; bits >>= 1, ++bit)
        if (bits & 1) crc ^= basis[bit];
      uint32_t residue = base + PeChecksum::ResidueOfValue(crc, crcAt);
      if (PeChecksum::FromResidue(residue, fileLength) != checksum) continue;
      WriteLe32(crcField, crc);
      WriteLe32(checksumField, checksum);
      return;
    }
  }
  throw Refusal("cannot seal the self-extractor: no StubCrc agrees with the PE checksum");
}
