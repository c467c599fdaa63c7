// The engine's test fixtures: ZIP writer, traditional encryption, and the
// scratch run set-up (see zip_maker.h).
#include "archive/zip_signatures.h"
#include "tests/support/raw_deflate.h"
#include "tests/unit/archive/zip_maker.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <iterator>

#include "archive/current_entry.h"
#include "decode/decoder.h"
#include "platform/text.h"
#include "core/messages.h"
#include "core/report.h"
#include "archive/run_control.h"
#include "core/settings.h"
#include "tests/support/fault_platform.h"

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// zlib's crc32 returns its starting value 0 when given a null buffer, so empty data always gets
// CRC 0; the walk test relies on this when an entry with CRC 0 and size 0 claims to be empty.
uint32_t CrcOf(const Bytes& data) {
  return (uint32_t)crc32(0, data.empty() ? nullptr : data.data(), (uInt)data.size());
}

Bytes DeflateRaw(const Bytes& data) { return ZlibRawDeflate(data.data(), data.size(), 9); }

namespace {

// Little-endian, as every ZIP field is; Put32 writes the low half first, so 0x12345678 becomes 78
// 56 34 12.
void Put16(Bytes& b, uint16_t v) {
  b.push_back((uint8_t)v);
  b.push_back((uint8_t)(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, (uint16_t)v);
  Put16(b, (uint16_t)(v >> 16));
}
void PutSig(Bytes& b, uint8_t c, uint8_t d) {
  b.push_back('P');
  b.push_back('K');
  b.push_back(c);
  b.push_back(d);
}
void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// Traditional encryption, written independently of the decoder's keys.
struct Cipher {
  // These are the starting keys; the constructor then feeds each password byte through Update
  // before any data byte is encrypted.
  uint32_t k0 = 0x12345678, k1 = 0x23456789, k2 = 0x34567890;
  // One table-free step of the reflected CRC-32 with polynomial 0xEDB88320, shifting one bit at a
  // time.
  static uint32_t CrcByte(uint32_t crc, uint8_t b) {
    crc ^= b;
    for (int i = 0; i < 8; i++) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    return crc;
  }
  // The order matters: k1 uses the k0 just updated, and k2 uses the top byte of the k1 just
  // updated.
  void Update(uint8_t p) {
    k0 = CrcByte(k0, p);
    k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
    k2 = CrcByte(k2, (uint8_t)(k1 >> 24));
  }
  // Only the low 16 bits of k2, with bit 1 forced on, make the keystream byte.
  uint8_t Stream() const {
    uint32_t t = (k2 | 2) & 0xFFFF;
    return (uint8_t)((t * (t ^ 1)) >> 8);
  }
  explicit Cipher(const char* password) {
    for (const char* p = password; *p; p++) Update((uint8_t)*p);
  }
  // The byte is XORed with the keystream first and the keys are then updated with the plaintext
  // byte, so a decoder must update with each byte it has decrypted.
  uint8_t Encrypt(uint8_t p) {
    uint8_t c = p ^ Stream();
    Update(p);
    return c;
  }
};

}  // namespace

// The returned reference lasts only until the next Add, since push_back may reallocate Items.
ZipItem& ZipMaker::Add(const std::string& name, const std::string& text, uint16_t method) {
  Items.push_back(ZipItem());
  Items.back().Name = name;
  Items.back().Data = ToBytes(text);
  Items.back().Method = method;
  return Items.back();
}

// Each local record is written in turn while its central header is built aside; the directory and
// end record follow. For stored "a.txt" holding "alpha" with no prefix, the local record takes
// 30+5+5 = 40 bytes, the central header 46+5 = 51, and the end record 22, with offset 40.
Bytes ZipMaker::Build() const {
  Bytes out = Prefix;
  std::vector<Bytes> headers(Items.size());  // each item's central header
  for (size_t n = 0; n < Items.size(); n++) {
    const ZipItem& item = Items[n];
    uint32_t crc = CrcOf(item.Data);
    // RawData takes precedence over Method. Method 8 deflates Data, and any other method writes
    // Data unchanged.
    Bytes data = !item.RawData.empty() ? item.RawData
                 : item.Method == 8    ? DeflateRaw(item.Data)
                                       : item.Data;
    uint16_t flags = item.Flags;
    // The 12-byte encryption header is 11 fixed bytes and then a check byte. That byte is the high
    // byte of DosTime when a descriptor follows, and the CRC's top byte otherwise. Because data is
    // replaced here, the compressed size below includes those 12 bytes.
    if (item.Password) {
      flags |= 1;
      Cipher cipher(item.Password);
      Bytes sealed;
      for (int i = 0; i < 11; i++) sealed.push_back(cipher.Encrypt((uint8_t)(0x5A + 7 * i)));
      uint8_t check = item.Descriptor ? (uint8_t)(item.DosTime >> 8) : (uint8_t)(crc >> 24);
      sealed.push_back(cipher.Encrypt(check));
      for (uint8_t b : data) sealed.push_back(cipher.Encrypt(b));
      data = sealed;
    }
    if (item.Descriptor) flags |= 8;
    // These overrides reach the descriptor and the central header as well. For the CRC, the
    // central header keeps localCrc unless SetCentralCrc is set.
    uint32_t localCrc = item.SetCrc ? item.Crc : crc;
    uint32_t compressed = item.SetCompressedSize ? item.CompressedSize : (uint32_t)data.size();
    uint32_t uncompressed =
        item.SetUncompressedSize ? item.UncompressedSize : (uint32_t)item.Data.size();
    Append(out, item.Before);
    // The offset is taken after Before, so the central header points at the signature and not at
    // the inserted bytes.
    uint32_t offset = (uint32_t)out.size();
    // Zeros go only into the local header. The descriptor and the central header carry the real
    // CRC and sizes, which is where a streamed entry's values must be read from.
    bool zeros = item.Descriptor && item.Streamed;
    PutSig(out, 3, 4);
    Put16(out, 20);
    Put16(out, flags);
    Put16(out, item.Method);
    Put16(out, item.DosTime);
    Put16(out, item.DosDate);
    Put32(out, zeros ? 0 : localCrc);
    Put32(out, zeros ? 0 : compressed);
    Put32(out, zeros ? 0 : uncompressed);
    Put16(out, (uint16_t)item.Name.size());
    Put16(out, (uint16_t)item.Extra.size());
    out.insert(out.end(), item.Name.begin(), item.Name.end());
    Append(out, item.Extra);
    Append(out, data);
    if (item.Descriptor) {
      PutSig(out, 7, 8);
      Put32(out, localCrc);
      Put32(out, compressed);
      Put32(out, uncompressed);
    }
    // CentralName wins. CentralNameOverride applies only to the last item, and otherwise the local
    // name is used.
    std::string centralName = !item.CentralName.empty() ? item.CentralName
                              : n + 1 == Items.size() && !CentralNameOverride.empty()
                                  ? CentralNameOverride
                                  : item.Name;
    Bytes& directory = headers[n];
    PutSig(directory, 1, 2);
    Put16(directory, 20);
    Put16(directory, 20);
    // The XOR makes the central flags differ from the local ones exactly in the chosen bits.
    Put16(directory, (uint16_t)(flags ^ item.CentralFlipFlags));
    Put16(directory, item.SetCentralMethod ? item.CentralMethod : item.Method);
    Put16(directory, item.DosTime);
    Put16(directory, item.DosDate);
    Put32(directory, item.SetCentralCrc ? item.CentralCrc : localCrc);
    Put32(directory, compressed);
    Put32(directory, uncompressed);
    Put16(directory, (uint16_t)centralName.size());
    Put16(directory, (uint16_t)item.CentralExtra.size());
    // These are the comment length, disk start, internal attributes and external attributes, all
    // zero.
    Put16(directory, 0);
    Put16(directory, 0);
    Put16(directory, 0);
    Put32(directory, 0);
    Put32(directory, offset);
    directory.insert(directory.end(), centralName.begin(), centralName.end());
    Append(directory, item.CentralExtra);
  }
  // These bytes are written even when no directory follows.
  Append(out, BetweenEntriesAndDirectory);
  // Without a directory the result is bare local records, which is how the walk test's LocalRecord
  // builds insertable records.
  if (!WriteDirectory) return out;
  std::vector<size_t> order = DirectoryOrder;
  if (order.empty())
    for (size_t n = 0; n < Items.size(); n++) order.push_back(n);
  Bytes directory;
  uint16_t listed = 0;
  // An unlisted item is skipped even when DirectoryOrder names it, and it is left out of the
  // count.
  for (size_t n : order) {
    if (!Items[n].Listed) continue;
    Append(directory, headers[n]);
    listed++;
  }
  // With no comment, the end record built below starts 22 bytes before the end, which is what
  // EndField32 in the walk test assumes.
  uint16_t count = EntryCount >= 0 ? (uint16_t)EntryCount : listed;
  uint32_t directoryOffset = (uint32_t)out.size();
  Append(out, directory);
  PutSig(out, 5, 6);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, count);
  Put16(out, count);
  Put32(out, (uint32_t)directory.size());
  Put32(out, directoryOffset);
  Put16(out, (uint16_t)Comment.size());
  out.insert(out.end(), Comment.begin(), Comment.end());
  return out;
}

std::string Format(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  FormatTextV(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// The date packs years since 1980 in 7 bits, then a 4-bit month and a 5-bit day. The time packs 5
// bits of hours, 6 of minutes and 5 of two-second units. For example, 0x5A21 gives 45+1980 = 2025,
// month 1, day 1, and 0x6000 gives 12:00:00. A tm_isdst of -1 lets mktime decide daylight saving.
long DosToUnix(uint16_t date, uint16_t time) {
  struct tm t = {};
  t.tm_year = 80 + (date >> 9);
  t.tm_mon = ((date >> 5) & 15) - 1;
  t.tm_mday = date & 31;
  t.tm_hour = time >> 11;
  t.tm_min = (time >> 5) & 63;
  t.tm_sec = (time & 31) * 2;
  t.tm_isdst = -1;
  return (long)mktime(&t);
}

// Settings are reset before PrepareEngine and the destination is set afterwards. The destination
// is scratch/out, which is not created here.
EngineRun::EngineRun() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qsfx_engine_XXXXXX";
  if (!mkdtemp(&pattern[0])) abort();
  scratch_ = pattern;
  InstallFaultPlatform();
  g_Settings = ExtractorSettings();
  if (!PrepareEngine()) fprintf(stderr, "EngineRun: no work buffers\n");
  g_Settings.CurrentDisk = 1;
  TextCopy(g_Settings.DestinationFolder, Out().c_str(), kPathSize);
}

// The decoder's archive handle is cleared before the engine is released and fd_ is closed, so the
// engine no longer names that descriptor.
EngineRun::~EngineRun() {
  g_Decoder.Source.Archive = kNoFile;
  ReleaseEngine();
  if (fd_ >= 0) close(fd_);
  std::string command = "rm -rf '" + scratch_ + "'";
  if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", scratch_.c_str());
}

// config is static so the pointer stored in g_Settings outlives this call. It is reset on each
// call so an earlier run's fields do not carry over. An endRecord of 0 names no end record.
void EngineRun::UseArchive(const Bytes& archive, uint32_t archiveStart, uint32_t endRecord) {
  archivePath_ = scratch_ + "/archive.zip";
  std::ofstream(archivePath_, std::ios::binary)
      .write(reinterpret_cast<const char*>(archive.data()), (std::streamsize)archive.size());
  if (fd_ >= 0) close(fd_);
  fd_ = open(archivePath_.c_str(), O_RDONLY);
  static StubConfig config;
  config = StubConfig();
  config.ArchiveStart = archiveStart;
  config.EocdOffset = endRecord;
  g_Settings.Config = &config;
  TextCopy(g_Settings.SelfPath, archivePath_.c_str(), kPathSize);
  g_Decoder.Source.Archive = fd_;
}

int EngineRun::Run() { return ExtractionRun(); }

std::string EngineRun::Out(const std::string& relative) const {
  return relative.empty() ? scratch_ + "/out" : scratch_ + "/out/" + relative;
}

bool EngineRun::Exists(const std::string& relative) const {
  struct stat st;
  return lstat(Out(relative).c_str(), &st) == 0;
}

// A missing file reads as empty bytes, because the failed stream's iterators are already equal.
Bytes EngineRun::Read(const std::string& relative) const {
  std::ifstream in(Out(relative), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The result is -1 when the path cannot be stat'ed, which no DosToUnix value equals in the tests
// above.
long EngineRun::MTime(const std::string& relative) const {
  struct stat st;
  if (stat(Out(relative).c_str(), &st) != 0) return -1;
  return (long)st.st_mtime;
}

const std::vector<std::string>& EngineRun::Messages() const { return g_FaultRecord.Messages; }

std::string EngineRun::Text(int id) const { return GetMessageText(id); }

// Paths come back one per line as find prints them. The result is empty when none exist or popen
// fails.
std::string EngineRun::Leftovers() const {
  std::string found;
  std::string command = "find '" + Out() + "' -name '.qsfx-*' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  char line[1024];
  while (pipe && fgets(line, sizeof line, pipe)) found += line;
  if (pipe) pclose(pipe);
  return found;
}

// Each entry in /proc/self/fd is resolved and compared with the exact path. readlink does not
// terminate the text, so only n bytes are used. The result is false when /proc cannot be opened.
bool EngineRun::HeldOpen(const std::string& relative) const {
  std::string wanted = Out(relative);
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return false;
  bool held = false;
  while (dirent* entry = readdir(fds)) {
    char target[4096];
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, (size_t)n) == wanted) held = true;
  }
  closedir(fds);
  return held;
}
