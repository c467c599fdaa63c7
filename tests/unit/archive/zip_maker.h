// Test fixtures for the extraction engine: a ZIP writer that can also write
// what real tools would not (wrong CRCs, odd methods, markers, short names,
// streamed entries), traditional encryption, and a scratch folder with the
// engine's records set up for one run over a file in it.
#ifndef QSFX_TESTS_UNIT_ARCHIVE_ZIP_MAKER_H
#define QSFX_TESTS_UNIT_ARCHIVE_ZIP_MAKER_H

#include <stdint.h>

#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

Bytes ToBytes(const std::string& text);
uint32_t CrcOf(const Bytes& data);
Bytes DeflateRaw(const Bytes& data);

struct ZipItem {
  std::string Name;
  Bytes Data;                      // uncompressed contents
  uint16_t Method = 0;             // 0 stored, 8 deflated; other values store Data as is
  uint16_t DosTime = 0x6000;       // 12:00:00
  uint16_t DosDate = 0x5A21;       // 2025-01-01
  const char* Password = nullptr;  // traditional encryption with this password
  bool Descriptor = false;         // flag bit 3 and a 16-byte data descriptor after the data
  bool Streamed = false;           // with Descriptor: CRC and sizes zero in the local header
  // Overrides of what the local header says (when set).
  bool SetCrc = false;
  uint32_t Crc = 0;
  bool SetCompressedSize = false;
  uint32_t CompressedSize = 0;
  bool SetUncompressedSize = false;
  uint32_t UncompressedSize = 0;
  Bytes RawData;  // when not empty: the entry's data bytes as written
  Bytes Extra;
  Bytes CentralExtra;  // the central header's extra field
  uint16_t Flags = 0;  // further flag bits, in both headers
  Bytes Before;        // bytes written just before its local header
  // What the central directory says, where it differs from the local header.
  bool Listed = true;       // false: the directory leaves it out
  std::string CentralName;  // when not empty
  bool SetCentralMethod = false;
  uint16_t CentralMethod = 0;
  uint16_t CentralFlipFlags = 0;  // flag bits flipped in the central header
  bool SetCentralCrc = false;
  uint32_t CentralCrc = 0;
};

struct ZipMaker {
  std::vector<ZipItem> Items;
  Bytes Prefix;  // bytes before the first local header (a stub, a marker)
  Bytes BetweenEntriesAndDirectory;
  std::string CentralNameOverride;  // central name of the last entry, when set
  std::string Comment;
  bool WriteDirectory = true;
  // The order of the central headers, as indices into Items (listed ones
  // only); empty: the order of the local records.
  std::vector<size_t> DirectoryOrder;
  int EntryCount = -1;  // the end record's entry counts, when not negative

  ZipItem& Add(const std::string& name, const std::string& text, uint16_t method = 0);
  Bytes Build() const;
};

// A scratch folder, the fault platform, and the settings for one run of the
// engine over `archive`, extracted into <scratch>/out.
class EngineRun {
 public:
  EngineRun();
  ~EngineRun();
  void UseArchive(const Bytes& archive, uint32_t archiveStart = 0, uint32_t endRecord = 0);
  int Run();                                                // ExtractionRun
  std::string Out(const std::string& relative = "") const;  // path under out
  std::string Scratch() const { return scratch_; }
  bool Exists(const std::string& relative) const;
  Bytes Read(const std::string& relative) const;
  long MTime(const std::string& relative) const;
  bool HeldOpen(const std::string& relative) const;  // some descriptor of ours has it open
  // Temporary output files left anywhere under out (their paths, one a line).
  std::string Leftovers() const;
  const std::vector<std::string>& Messages() const;
  // Message `id` formatted with the arguments, as the engine shows it.
  std::string Text(int id) const;

 private:
  std::string scratch_;
  std::string archivePath_;
  int fd_ = -1;
};

std::string Format(const char* format, ...);
// The local time a DOS date and time stand for, as a POSIX time.
long DosToUnix(uint16_t date, uint16_t time);

#endif
