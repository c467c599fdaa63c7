// A folder turned into a reproducible ZIP archive.
#include "builder/make/folder_zip.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <stdint.h>

#include <algorithm>

#include "builder/zip/zip_walk.h"
#include "decode/decoder.h"
#include "platform/text.h"

using namespace zipfmt;

namespace {

const size_t kChunk = 1 << 16;
const uint16_t kVersionDeflate = 20;
const uint16_t kVersionStored = 10;
const uint16_t kVersionMadeBy = 20;  // MS-DOS attributes, 2.0
const uint32_t kDosFolderAttribute = 0x10;
const uint32_t kDosArchiveAttribute = 0x20;

const uint16_t kExtendedTimestampTag = 0x5455;
const uint16_t kExtendedTimestampSize = 5;  // flags (1: modification time), the time
const uint8_t kExtendedTimestampMtime = 1;
const size_t kTimestampFieldSize = 4 + kExtendedTimestampSize;
const size_t kShownLeftOut = 5;

struct WrittenEntry {
  std::string Name;
  uint16_t Version, Method, Flags;
  uint32_t DosTime, Crc, CompressedSize, Size, Attributes;
  uint32_t Offset;
  std::vector<uint8_t> Extra;  // the same in the local and the central header
};

// What a listing left out, by kind, for one summary line each.
struct LeftOut {
  std::vector<std::string> Links, Broken, Loops, Special;
};

// A folder on the way down, by device and inode: a link to one of them
// would lead back into itself.
struct FolderId {
  dev_t Device;
  ino_t Inode;
};

void ListInto(const std::string& root, const std::string& relative, const struct stat* skip,
              bool followLinks, std::vector<FolderId>* above, std::vector<FolderItem>* items,
              LeftOut* leftOut) {
  std::string path = relative.empty() ? root : root + "/" + relative;
  DIR* dir = opendir(path.c_str());
  if (!dir) throw Refusal("cannot read folder '" + path + "': " + strerror(errno));
  std::vector<std::string> names;
  while (struct dirent* d = readdir(dir)) {
    if (strcmp(d->d_name, ".") != 0 && strcmp(d->d_name, "..") != 0) names.push_back(d->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string rel = relative.empty() ? name : relative + "/" + name;
    std::string full = root + "/" + rel;
    struct stat st;
    if (lstat(full.c_str(), &st) != 0)
      throw Refusal("cannot read '" + full + "': " + strerror(errno));
    if (S_ISLNK(st.st_mode)) {
      if (!followLinks) {
        leftOut->Links.push_back(rel);
        continue;
      }
      if (stat(full.c_str(), &st) != 0) {
        leftOut->Broken.push_back(rel);
        continue;
      }
    }
    if (S_ISDIR(st.st_mode)) {
      bool loop = false;
      for (const FolderId& id : *above)
        if (id.Device == st.st_dev && id.Inode == st.st_ino) loop = true;
      if (loop) {
        leftOut->Loops.push_back(rel);
        continue;
      }
      items->push_back({rel + "/", true, 0});
      above->push_back({st.st_dev, st.st_ino});
      ListInto(root, rel, skip, followLinks, above, items, leftOut);
      above->pop_back();
    } else if (S_ISREG(st.st_mode)) {
      if (skip && st.st_dev == skip->st_dev && st.st_ino == skip->st_ino) continue;
      items->push_back({rel, false, (uint64_t)st.st_size});
    } else {
      leftOut->Special.push_back(rel);
    }
  }
}

// "3 symbolic links left out (...): 'a', 'b', 'c'", the first five named.
void Summarize(const std::vector<std::string>& names, const char* what, const char* why,
               std::vector<std::string>* warnings) {
  if (names.empty()) return;
  std::string line = std::to_string(names.size()) + " " + what + (names.size() == 1 ? "" : "s") +
                     " left out (" + why + ")";
  line += names.size() > kShownLeftOut ? "; first " + std::to_string(kShownLeftOut) + ": " : ": ";
  for (size_t i = 0; i < names.size() && i < kShownLeftOut; ++i)
    line += (i ? ", " : "") + ShownName(names[i]);
  warnings->push_back(line);
}

void PutLocalHeader(uint8_t* h, const WrittenEntry& e) {
  memset(h, 0, kLocalHeaderSize);
  WriteLe32(h, kLocalHeaderSignature);
  WriteLe16(h + kLocalVersionNeeded, e.Version);
  WriteLe16(h + kLocalFlags, e.Flags);
  WriteLe16(h + kLocalMethod, e.Method);
  WriteLe32(h + kLocalTime, e.DosTime);  // time, then date
  WriteLe32(h + kLocalCrc, e.Crc);
  WriteLe32(h + kLocalCompressedSize, e.CompressedSize);
  WriteLe32(h + kLocalUncompressedSize, e.Size);
  WriteLe16(h + kLocalNameLength, (uint16_t)e.Name.size());
  WriteLe16(h + kLocalExtraLength, (uint16_t)e.Extra.size());
}

// The extended timestamp with the modification time, or nothing when the
// time does not fit its signed 32 bits.
std::vector<uint8_t> TimestampField(time_t when) {
  if ((int64_t)when < INT32_MIN || (int64_t)when > INT32_MAX) return {};
  std::vector<uint8_t> field(kTimestampFieldSize);
  WriteLe16(field.data(), kExtendedTimestampTag);
  WriteLe16(field.data() + 2, kExtendedTimestampSize);
  field[4] = kExtendedTimestampMtime;
  WriteLe32(field.data() + 5, (uint32_t)(int32_t)when);
  return field;
}

// Deflates the open file `fd` into `output`; false when the result is not
// smaller than the file. Sets the CRC and both sizes.
bool DeflateFile(int fd, const std::string& path, uint64_t expected, OutputFile* output,
                 WrittenEntry* e) {
  z_stream z;
  memset(&z, 0, sizeof z);
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw Refusal("cannot start the compressor");
  std::vector<uint8_t> in(kChunk), out(kChunk);
  uint64_t size = 0, compressed = 0;
  uint32_t crc = 0;
  bool done = false;
  while (!done) {
    ssize_t n = read(fd, in.data(), in.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      deflateEnd(&z);
      throw Refusal("cannot read '" + path + "': " + strerror(errno));
    }
    done = n == 0;
    size += (uint64_t)n;
    crc = Crc32Of(crc, in.data(), (uint32_t)n);
    z.next_in = in.data();
    z.avail_in = (uInt)n;
    do {
      z.next_out = out.data();
      z.avail_out = (uInt)out.size();
      deflate(&z, done ? Z_FINISH : Z_NO_FLUSH);
      size_t produced = out.size() - z.avail_out;
      output->Write(out.data(), produced);
      compressed += produced;
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  if (size != expected) throw Refusal("'" + path + "' changed while it was being read");
  e->Crc = crc;
  e->Size = (uint32_t)size;
  e->CompressedSize = (uint32_t)compressed;
  return compressed < size;
}

void StoreFile(int fd, const std::string& path, uint64_t expected, OutputFile* output,
               WrittenEntry* e) {
  if (lseek(fd, 0, SEEK_SET) != 0) throw Refusal("cannot read '" + path + "': " + strerror(errno));
  std::vector<uint8_t> in(kChunk);
  uint64_t size = 0;
  for (;;) {
    ssize_t n = read(fd, in.data(), in.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Refusal("cannot read '" + path + "': " + strerror(errno));
    if (n == 0) break;
    output->Write(in.data(), (size_t)n);
    size += (uint64_t)n;
  }
  if (size != expected) throw Refusal("'" + path + "' changed while it was being read");
  e->CompressedSize = e->Size = (uint32_t)size;
}

}  // namespace

uint32_t DosDateTime(time_t when) {
  struct tm t;
  if (!localtime_r(&when, &t) || t.tm_year < 80) return (0u << 25) | (1u << 21) | (1u << 16);
  if (t.tm_year > 207)
    return (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
  uint32_t date =
      ((uint32_t)(t.tm_year - 80) << 9) | ((uint32_t)(t.tm_mon + 1) << 5) | (uint32_t)t.tm_mday;
  uint32_t time =
      ((uint32_t)t.tm_hour << 11) | ((uint32_t)t.tm_min << 5) | ((uint32_t)t.tm_sec / 2);
  return (date << 16) | time;
}

std::vector<FolderItem> ListFolder(const std::string& folder, const std::string& skipPath,
                                   bool followLinks, std::vector<std::string>* warnings) {
  struct stat skip, top;
  bool haveSkip = !skipPath.empty() && stat(skipPath.c_str(), &skip) == 0;
  if (stat(folder.c_str(), &top) != 0)
    throw Refusal("cannot read folder '" + folder + "': " + strerror(errno));
  std::vector<FolderId> above = {{top.st_dev, top.st_ino}};
  std::vector<FolderItem> items;
  LeftOut leftOut;
  ListInto(folder, "", haveSkip ? &skip : nullptr, followLinks, &above, &items, &leftOut);
  Summarize(leftOut.Links, "symbolic link", "--follow-links takes what they point to", warnings);
  Summarize(leftOut.Broken, "symbolic link", "they point to nothing", warnings);
  Summarize(leftOut.Loops, "symbolic link", "each leads back to a folder that holds it", warnings);
  Summarize(leftOut.Special, "special file", "FIFOs, sockets and devices are never read", warnings);
  // Names sort byte by byte; a folder's own entry comes before its contents.
  std::sort(items.begin(), items.end(),
            [](const FolderItem& a, const FolderItem& b) { return a.Name < b.Name; });
  return items;
}

std::vector<PayloadEntry> FolderPayload(const std::vector<FolderItem>& items) {
  std::vector<PayloadEntry> entries(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    entries[i].Name = items[i].Name;
    entries[i].Folder = items[i].IsFolder;
    entries[i].Size = items[i].Size;
    entries[i].BackslashIsCharacter = true;
  }
  return entries;
}

void WriteFolderZip(const std::string& folder, const std::vector<FolderItem>& items,
                    bool followLinks, OutputFile* output) {
  BuildCrc32Table();
  if (items.size() > 0xFFFF)
    throw Refusal("'" + folder +
                  "' holds more than 65535 files and folders, which would need Zip64");
  std::vector<WrittenEntry> written;
  written.reserve(items.size());
  for (const FolderItem& item : items) {
    std::string path = folder + "/" + item.Name;
    if (item.Name.size() > kMaxEntryName)
      throw Refusal("the name " + ShownName(item.Name) +
                    " is longer than 200 bytes; self-extractors "
                    "accept names of at most 200 bytes");
    if (!IsUtf8(item.Name)) throw Refusal("the name " + ShownName(item.Name) + " is not UTF-8");
    struct stat st;
    int fd = -1;
    if (item.IsFolder) {
      if (stat(path.c_str(), &st) != 0)
        throw Refusal("cannot read '" + path + "': " + strerror(errno));
    } else {
      // Never blocks on a FIFO put in the file's place since the listing,
      // nor follows a link put there unless links are followed.
      fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW));
      if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0) close(fd);
        throw Refusal("cannot read '" + path + "': " + strerror(errno));
      }
      if (!S_ISREG(st.st_mode)) {
        close(fd);
        throw Refusal("'" + path + "' is no longer a plain file");
      }
    }
    WrittenEntry e = {};
    e.Name = item.Name;
    e.DosTime = DosDateTime(st.st_mtime);
    e.Extra = TimestampField(st.st_mtime);
    for (char c : e.Name)
      if ((uint8_t)c >= 0x80) e.Flags = kFlagUtf8;
    e.Attributes = item.IsFolder ? kDosFolderAttribute : kDosArchiveAttribute;
    e.Version = kVersionStored;
    if (output->Position() > 0xFFFFFFFEull) {
      if (fd >= 0) close(fd);
      throw Refusal("the archive of '" + folder + "' would exceed 4 GiB, which would need Zip64");
    }
    e.Offset = (uint32_t)output->Position();
    uint8_t h[kLocalHeaderSize];
    PutLocalHeader(h, e);
    output->Write(h, sizeof h);
    output->Write(e.Name.data(), e.Name.size());
    output->Write(e.Extra.data(), e.Extra.size());
    if (fd >= 0) {
      uint64_t dataStart = output->Position();
      try {
        if ((uint64_t)st.st_size >= 0xFFFFFFFFull)
          throw Refusal("'" + path + "' is 4 GiB or larger, which would need Zip64");
        e.Method = kMethodDeflated;
        e.Version = kVersionDeflate;
        if (st.st_size == 0 || !DeflateFile(fd, path, (uint64_t)st.st_size, output, &e)) {
          output->Rewind(dataStart);
          e.Method = kMethodStored;
          e.Version = kVersionStored;
          StoreFile(fd, path, (uint64_t)st.st_size, output, &e);
        }
      } catch (...) {
        close(fd);
        throw;
      }
      close(fd);
      PutLocalHeader(h, e);
      output->WriteAt(e.Offset, h, sizeof h);
    }
    written.push_back(e);
  }

  uint64_t centralStart = output->Position();
  for (const WrittenEntry& e : written) {
    uint8_t c[kCentralHeaderSize] = {};
    WriteLe32(c, kCentralHeaderSignature);
    WriteLe16(c + kCentralVersionMadeBy, kVersionMadeBy);
    WriteLe16(c + kCentralVersionNeeded, e.Version);
    WriteLe16(c + kCentralFlags, e.Flags);
    WriteLe16(c + kCentralMethod, e.Method);
    WriteLe32(c + kCentralTime, e.DosTime);  // time, then date
    WriteLe32(c + kCentralCrc, e.Crc);
    WriteLe32(c + kCentralCompressedSize, e.CompressedSize);
    WriteLe32(c + kCentralUncompressedSize, e.Size);
    WriteLe16(c + kCentralNameLength, (uint16_t)e.Name.size());
    WriteLe16(c + kCentralExtraLength, (uint16_t)e.Extra.size());
    WriteLe32(c + kCentralExternalAttributes, e.Attributes);
    WriteLe32(c + kCentralLocalOffset, e.Offset);
    output->Write(c, sizeof c);
    output->Write(e.Name.data(), e.Name.size());
    output->Write(e.Extra.data(), e.Extra.size());
  }
  uint64_t centralEnd = output->Position();
  if (centralEnd > 0xFFFFFFFFull)
    throw Refusal("the archive of '" + folder + "' would exceed 4 GiB, which would need Zip64");
  uint8_t end[kEndRecordSize] = {};
  WriteLe32(end, kEndRecordSignature);
  WriteLe16(end + kEndEntriesOnDisk, (uint16_t)written.size());
  WriteLe16(end + kEndEntriesTotal, (uint16_t)written.size());
  WriteLe32(end + kEndDirectorySize, (uint32_t)(centralEnd - centralStart));
  WriteLe32(end + kEndDirectoryOffset, (uint32_t)centralStart);
  output->Write(end, sizeof end);
  output->Flush();
}
