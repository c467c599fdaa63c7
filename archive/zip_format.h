// The ZIP record layout in one place: record sizes (with and without their
// four-byte signature), field offsets counted from the signature, flag bits
// and method numbers. Shared by the engine and the builder's tools. The
// signature values are for native code only: the stub's image must not hold
// a signature whole, so the engine compares against the completed copies in
// archive/zip_signatures (IsZipSignature) instead.
#ifndef QSFX_ARCHIVE_ZIP_FORMAT_H
#define QSFX_ARCHIVE_ZIP_FORMAT_H

#include <stdint.h>

namespace zipfmt {

// Signatures as little-endian 32-bit values ("PK" and two bytes).
static const uint32_t kLocalHeaderSignature = 0x04034b50;     // PK 3 4
static const uint32_t kCentralHeaderSignature = 0x02014b50;   // PK 1 2
static const uint32_t kEndRecordSignature = 0x06054b50;       // PK 5 6
static const uint32_t kSpanMarkerSignature = 0x08074b50;      // PK 7 8 (also data descriptors)
static const uint32_t kSpannedSingleSignature = 0x30304b50;   // PK 0 0
static const uint32_t kZip64EndRecordSignature = 0x06064b50;  // PK 6 6
static const uint32_t kZip64LocatorSignature = 0x07064b50;    // PK 6 7

static const uint32_t kSignatureSize = 4;

// Local file header.
static const uint32_t kLocalHeaderSize = 30;  // with the signature
static const uint32_t kLocalHeaderBody = kLocalHeaderSize - kSignatureSize;
static const uint32_t kLocalVersionNeeded = 4;
static const uint32_t kLocalFlags = 6;
static const uint32_t kLocalMethod = 8;
static const uint32_t kLocalTime = 10;
static const uint32_t kLocalDate = 12;
static const uint32_t kLocalCrc = 14;
static const uint32_t kLocalCompressedSize = 18;
static const uint32_t kLocalUncompressedSize = 22;
static const uint32_t kLocalNameLength = 26;
static const uint32_t kLocalExtraLength = 28;

// Central directory header.
static const uint32_t kCentralHeaderSize = 46;  // with the signature
static const uint32_t kCentralHeaderBody = kCentralHeaderSize - kSignatureSize;
static const uint32_t kCentralVersionMadeBy = 4;
static const uint32_t kCentralVersionNeeded = 6;
static const uint32_t kCentralFlags = 8;
static const uint32_t kCentralMethod = 10;
static const uint32_t kCentralTime = 12;
static const uint32_t kCentralDate = 14;
static const uint32_t kCentralCrc = 16;
static const uint32_t kCentralCompressedSize = 20;
static const uint32_t kCentralUncompressedSize = 24;
static const uint32_t kCentralNameLength = 28;
static const uint32_t kCentralExtraLength = 30;
static const uint32_t kCentralCommentLength = 32;
static const uint32_t kCentralDiskStart = 34;
static const uint32_t kCentralInternalAttributes = 36;
static const uint32_t kCentralExternalAttributes = 38;
static const uint32_t kCentralLocalOffset = 42;

// End of central directory record.
static const uint32_t kEndRecordSize = 22;  // with the signature
static const uint32_t kEndRecordBody = kEndRecordSize - kSignatureSize;
static const uint32_t kEndDiskNumber = 4;
static const uint32_t kEndDirectoryDisk = 6;
static const uint32_t kEndEntriesOnDisk = 8;
static const uint32_t kEndEntriesTotal = 10;
static const uint32_t kEndDirectorySize = 12;
static const uint32_t kEndDirectoryOffset = 16;
static const uint32_t kEndCommentLength = 20;
static const uint32_t kLongestComment = 65535;

// Data descriptor after an entry's data (flag bit 3): signature, CRC and the
// two sizes. The engine requires the signature.
static const uint32_t kDescriptorSize = 16;
static const uint32_t kDescriptorCrc = 4;
static const uint32_t kDescriptorCompressedSize = 8;
static const uint32_t kDescriptorUncompressedSize = 12;

// General purpose flag bits.
static const uint16_t kFlagEncrypted = 0x0001;
static const uint16_t kFlagDescriptor = 0x0008;
static const uint16_t kFlagStrongEncryption = 0x0040;
static const uint16_t kFlagUtf8 = 0x0800;

// Compression methods.
static const uint16_t kMethodStored = 0;
static const uint16_t kMethodDeflated = 8;

// The 12-byte header in front of traditionally encrypted data.
static const uint32_t kEncryptionHeaderSize = 12;

// A 32-bit field whose value stands in a Zip64 extra field, and its 16-bit
// counterpart for disk numbers and entry counts.
static const uint32_t kZip64Marker = 0xFFFFFFFFu;
static const uint16_t kZip64Marker16 = 0xFFFF;
// The Zip64 end-record locator, right before the end record when present.
static const uint32_t kZip64LocatorSize = 20;
static const uint32_t kZip64LocatorRecordDisk = 4;    // the disk of the Zip64 end record
static const uint32_t kZip64LocatorRecordOffset = 8;  // its offset, 64 bits
static const uint32_t kZip64LocatorDiskCount = 16;
// The Zip64 end record (its fixed part): after the signature and a 64-bit
// size that counts the bytes following that field.
static const uint32_t kZip64EndRecordSize = 56;
static const uint32_t kZip64EndRecordLength = 4;    // 64 bits
static const uint32_t kZip64EndRecordLeading = 12;  // the signature and that size
static const uint32_t kZip64EndDiskNumber = 16;
static const uint32_t kZip64EndDirectoryDisk = 20;
static const uint32_t kZip64EndEntriesOnDisk = 24;  // 64 bits from here on
static const uint32_t kZip64EndEntriesTotal = 32;
static const uint32_t kZip64EndDirectorySize = 40;
static const uint32_t kZip64EndDirectoryOffset = 48;
// A data descriptor after a Zip64 local header: 64-bit sizes.
static const uint32_t kZip64DescriptorSize = 24;
static const uint32_t kZip64DescriptorCompressedSize = 8;
static const uint32_t kZip64DescriptorUncompressedSize = 16;

// Extra fields: each one's data follow a 2-byte id and a 2-byte size.
static const uint32_t kExtraFieldHeaderSize = 4;
static const uint32_t kExtraFieldSize = 2;  // after the 2-byte id
static const uint16_t kExtraZip64 = 0x0001;
static const uint16_t kExtraAes = 0x9901;
// The method number of AES-encrypted entries.
static const uint16_t kMethodAes = 99;

}  // namespace zipfmt

#endif
