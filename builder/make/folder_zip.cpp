// A folder turned into a reproducible ZIP archive.
#include "builder/make/folder_zip.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdint.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "builder/make/entry_compress.h"
#include "builder/zip/build_progress.h"
#include "builder/zip/zip_walk.h"
#include "platform/text.h"

using namespace zipfmt;

namespace {

// StoreFile copies a file to the output through a buffer of this many bytes.
const size_t kChunk = 1 << 16;
// Version needed to extract: 2.0 for deflated entries, 1.0 for stored ones and for folders.
const uint16_t kVersionDeflate = 20;
const uint16_t kVersionStored = 10;
const uint16_t kVersionMadeBy = 20;  // MS-DOS attributes, 2.0
// Written into the central header's external attributes; folders get 0x10 and files 0x20.
const uint32_t kDosFolderAttribute = 0x10;
const uint32_t kDosArchiveAttribute = 0x20;

const uint16_t kExtendedTimestampTag = 0x5455;
const uint16_t kExtendedTimestampSize = 5;  // flags (1: modification time), the time
const uint8_t kExtendedTimestampMtime = 1;
// The whole extra field: 2 bytes of tag, 2 of size, then the 5 bytes of data, 9 bytes in all.
const size_t kTimestampFieldSize = 4 + kExtendedTimestampSize;
// Summarize names at most this many of each kind.
const size_t kShownLeftOut = 5;
// Caps the thread count, whether it comes from the requested jobs or from the online CPUs.
const int kMaxThreads = 256;
// Bytes of files read and not yet written, at most (or four big files'
// worth, when that is more).
const uint64_t kInFlightBytes = 128u << 20;

// Kept for every entry written so that the central directory, written after all the data, repeats
// the local header's values; Offset is where the entry's local header starts.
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

// Recursive walk that appends every folder (its name ending in "/") and every plain file under
// root to items, and sorts links, broken links, loops and special files into leftOut. Throws a
// Refusal when a folder cannot be opened or an entry cannot be lstat'd. `above` holds only the
// folders on the current path, pushed before descending and popped after. A folder reached twice
// through different branches is therefore listed twice, and only a way back into an ancestor
// counts as a loop.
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
  // Each folder's names are visited in byte order, so the walk itself does not depend on the order
  // readdir returns.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string rel = relative.empty() ? name : relative + "/" + name;
    std::string full = root + "/" + rel;
    struct stat st;
    if (lstat(full.c_str(), &st) != 0)
      throw Refusal("cannot read '" + full + "': " + strerror(errno));
    // lstat sees the link itself; only with followLinks does stat replace st with what it points
    // to, and a failing stat means it points to nothing.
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
      // Compares against every ancestor, the top folder included, so a link back to the root is
      // caught too.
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
      // The file named by skipPath is matched by device and inode, so it is left out under any
      // name or link it is reached by.
      if (skip && st.st_dev == skip->st_dev && st.st_ino == skip->st_ino) continue;
      items->push_back({rel, false, (uint64_t)st.st_size});
    } else {
      // Anything neither folder nor plain file, once links are resolved, is only reported.
      leftOut->Special.push_back(rel);
    }
  }
}

// "3 symbolic links left out (...): 'a', 'b', 'c'", the first five named.
void Summarize(const std::vector<std::string>& names, const char* what, const char* why,
               std::vector<std::string>* warnings) {
  // With 7 names this gives "7 special files left out (...); first 5: " followed by five quoted
  // names; a single name drops the plural "s" and the "first" part.
  if (names.empty()) return;
  std::string line = std::to_string(names.size()) + " " + what + (names.size() == 1 ? "" : "s") +
                     " left out (" + why + ")";
  line += names.size() > kShownLeftOut ? "; first " + std::to_string(kShownLeftOut) + ": " : ": ";
  for (size_t i = 0; i < names.size() && i < kShownLeftOut; ++i)
    line += (i ? ", " : "") + QuotedName(names[i]);
  warnings->push_back(line);
}

// Zeroes the whole header first, so every field not set here stays 0. The 16-bit name length
// relies on WriteFolderZip having refused names longer than kMaxEntryName. The extra length is 0
// or 9.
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
  // The field stores a signed 32-bit count of seconds; a time outside that range gets no extra
  // field at all, and Extra stays empty.
  if ((int64_t)when < INT32_MIN || (int64_t)when > INT32_MAX) return {};
  std::vector<uint8_t> field(kTimestampFieldSize);
  WriteLe16(field.data(), kExtendedTimestampTag);
  WriteLe16(field.data() + 2, kExtendedTimestampSize);
  field[4] = kExtendedTimestampMtime;
  // Casting through int32_t keeps a time before the epoch in two's complement.
  WriteLe32(field.data() + 5, (uint32_t)(int32_t)when);
  return field;
}

// Keeps a big file whose deflated pieces came out no smaller than the file:
// reads it again as it is. Its bytes must be those the pieces held.
void StoreFile(const std::string& path, bool followLinks, uint64_t expected, uint32_t crc,
               OutputFile* output) {
  // Bytes go to the output as they are read, so on a mismatch the Refusal comes after they were
  // written. The size and the CRC are both checked against the values the pieces gave.
  struct stat st;
  int fd = OpenFolderFile(path, followLinks, &st);
  std::vector<uint8_t> in(kChunk);
  uint64_t size = 0;
  uint32_t readCrc = 0;
  for (;;) {
    ssize_t n = read(fd, in.data(), in.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      close(fd);
      throw Refusal("cannot read '" + path + "': " + strerror(error));
    }
    if (n == 0) break;
    output->Write(in.data(), (size_t)n);
    readCrc = BuilderCrc32(readCrc, in.data(), (size_t)n);
    size += (uint64_t)n;
  }
  close(fd);
  if (size != expected || readCrc != crc)
    throw Refusal("'" + path + "' changed while it was being read");
}

// One piece of work for the compressing threads: a whole file, or one piece
// of a big file.
struct Job {
  // Item indexes items; Piece is the piece number, used only when Whole is false.
  size_t Item;
  bool Whole;
  uint64_t Piece;
  // A piece of a big file counts as PieceBytes even when it is the shorter last piece.
  uint64_t Bytes;  // of the file this job reads (counted against the cap)
};

// Files compressed on several threads, handed to the one writer in the
// folder's order. A thread takes the next job only while the bytes of jobs
// taken and not yet written stay under the cap (or none are), so memory
// stays bounded and the job the writer waits for is always taken.
class CompressionQueue {
 public:
  CompressionQueue(const std::string& folder, const std::vector<FolderItem>& items,
                   bool followLinks, const EntryCompression& settings, int threads)
      : folder_(folder), items_(items), followLinks_(followLinks), settings_(settings) {
    // Jobs follow the items' order, which is the order the writer takes them. Folders get no job.
    // A file above BigFileBytes gets one job per piece, and WriteFolderZip must split files by the
    // same test to stay in step.
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].IsFolder) continue;
      if (items[i].Size <= settings.BigFileBytes) {
        jobs_.push_back({i, true, 0, items[i].Size});
      } else {
        uint64_t pieces = PieceCount(items[i].Size, settings);
        for (uint64_t k = 0; k < pieces; ++k) jobs_.push_back({i, false, k, settings.PieceBytes});
      }
    }
    slots_.resize(jobs_.size());
    sampled_.assign(items.size(), -1);
    // With the default 32 MiB threshold both are 128 MiB; QSFX_BIG_FILE_BYTES of 64 MiB would
    // raise the cap to 256 MiB.
    cap_ = std::max<uint64_t>(kInFlightBytes, 4 * settings.BigFileBytes);
    // Never more threads than jobs; a folder holding no files starts none.
    if ((size_t)threads > jobs_.size()) threads = (int)jobs_.size();
    for (int t = 0; t < threads; ++t) threads_.emplace_back([this] { Work(); });
  }

  // Threads waiting for work wake on stop_ and return; a thread in the middle of a job finishes it
  // before join returns.
  ~CompressionQueue() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    workReady_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // Job `index`'s result (taken in order, each once); rethrows its refusal.
  CompressedPiece Take(size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Blocks until a worker, or the failure path in Work, marks the slot done.
    resultReady_.wait(lock, [&] { return slots_[index].Done; });
    Slot slot = std::move(slots_[index]);
    // Empties the slot so the piece's data is not held twice.
    slots_[index] = Slot();
    // Lowering inFlight_ may let a waiting worker take the next job, hence the notify after
    // unlocking.
    inFlight_ -= jobs_[index].Bytes;
    lock.unlock();
    workReady_.notify_all();
    if (slot.Error) std::rethrow_exception(slot.Error);
    return std::move(slot.Result);
  }

 private:
  struct Slot {
    bool Done = false;
    std::exception_ptr Error;
    CompressedPiece Result;
  };

  // Each thread owns its compressors for its lifetime. Jobs are handed out strictly in index order
  // under the mutex, so the lowest job not yet written is always taken before any later one.
  void Work() {
    try {
      EntryCompressors compressors(settings_.Level);
      for (;;) {
        size_t index;
        int sampled;
        {
          std::unique_lock<std::mutex> lock(mutex_);
          workReady_.wait(lock, [&] {
            // inFlight_ == 0 lets a single job bigger than the cap run alone instead of waiting
            // forever.
            return stop_ || next_ == jobs_.size() || inFlight_ == 0 ||
                   inFlight_ + jobs_[next_].Bytes <= cap_;
          });
          if (stop_ || next_ == jobs_.size()) return;
          index = next_++;
          inFlight_ += jobs_[index].Bytes;
          // Read under the lock: when an earlier piece of the same file has finished, its choice
          // is reused; otherwise -1 makes this piece take the sample itself, which gives the same
          // answer from the same bytes.
          sampled = sampled_[jobs_[index].Item];
        }
        Slot slot;
        try {
          const Job& job = jobs_[index];
          std::string path = folder_ + "/" + items_[job.Item].Name;
          slot.Result = job.Whole ? CompressWholeFile(path, followLinks_, compressors)
                                  : CompressFilePiece(path, followLinks_, items_[job.Item].Size,
                                                      job.Piece, sampled, settings_, compressors);
        } catch (...) {
          slot.Error = std::current_exception();
        }
        slot.Done = true;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          // A big file's sample is taken once: its later pieces follow it.
          if (!slot.Error) sampled_[jobs_[index].Item] = slot.Result.Method == kMethodStored;
          slots_[index] = std::move(slot);
        }
        resultReady_.notify_all();
      }
    } catch (...) {
      // No compressor for this thread: every job it would have taken fails.
      std::lock_guard<std::mutex> lock(mutex_);
      // Fails every job not yet handed out, so the writer's Take returns an error instead of
      // waiting. Other threads then find next_ at the end and return.
      while (next_ < jobs_.size()) {
        slots_[next_].Done = true;
        slots_[next_++].Error = std::current_exception();
      }
      resultReady_.notify_all();
    }
  }

  // References: the folder name and the items must outlive the queue, as WriteFolderZip's
  // parameters do.
  const std::string& folder_;
  const std::vector<FolderItem>& items_;
  bool followLinks_;
  EntryCompression settings_;
  std::vector<Job> jobs_;
  std::vector<Slot> slots_;
  std::vector<int> sampled_;  // per item: a big file's sample said store (1), deflate (0), or -1
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable workReady_, resultReady_;
  size_t next_ = 0;
  uint64_t inFlight_ = 0, cap_ = 0;
  bool stop_ = false;
};

int OnlineCpus() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf may return -1 or 0; the result is clamped to 1..kMaxThreads.
  return n < 1 ? 1 : n > kMaxThreads ? kMaxThreads : (int)n;
}

}  // namespace

// Packs local time into DOS form: the date goes in the high 16 bits and the time in the low 16, so
// a little-endian write puts the time first. Years the 7-bit year field (counted from tm_year 80)
// cannot hold are clamped. Too early gives year 0, month 1, day 1 at midnight; too late gives year
// field 127, month 12, day 31 at 23:59:58. Seconds are halved, so 14:30:45 becomes
// (14<<11)|(30<<5)|22.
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
  // When skipPath cannot be stat'd, nothing is skipped.
  bool haveSkip = !skipPath.empty() && stat(skipPath.c_str(), &skip) == 0;
  if (stat(folder.c_str(), &top) != 0)
    throw Refusal("cannot read folder '" + folder + "': " + strerror(errno));
  // The top folder is seeded as an ancestor, so a link pointing back to it counts as a loop.
  std::vector<FolderId> above = {{top.st_dev, top.st_ino}};
  std::vector<FolderItem> items;
  LeftOut leftOut;
  // Per-folder order is not whole-path order: a folder holds "a" and "a-b" in that order, but
  // "a-b" sorts before "a/" because '-' is below '/'. Hence the full sort below.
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

// One entry for each item at the same index, with the name, the folder flag and the size carried
// over.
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
                    bool followLinks, const FolderCompression& compression, OutputFile* output) {
  // The end record counts entries in 16 bits, so more than 65535 are refused before anything is
  // written.
  if (items.size() > 0xFFFF)
    throw Refusal("'" + folder +
                  "' holds more than 65535 files and folders, which would need Zip64");
  // Every name and size is checked before the first byte goes out, so a refusal here leaves no
  // partial archive.
  for (const FolderItem& item : items) {
    if (item.Name.size() > kMaxEntryName)
      throw Refusal("the name " + QuotedName(item.Name) +
                    " is longer than 200 bytes; self-extractors "
                    "accept names of at most 200 bytes");
    if (!IsUtf8(item.Name)) throw Refusal("the name " + QuotedName(item.Name) + " is not UTF-8");
    if (item.Size >= 0xFFFFFFFFull)
      throw Refusal("'" + folder + "/" + item.Name +
                    "' is 4 GiB or larger, which would need Zip64");
  }
  EntryCompression settings = ChooseCompression(compression.Best);
  int threads = compression.Jobs > 0 ? std::min(compression.Jobs, kMaxThreads) : OnlineCpus();
  CompressionQueue queue(folder, items, followLinks, settings, threads);
  size_t nextJob = 0;
  std::vector<WrittenEntry> written;
  written.reserve(items.size());
  for (const FolderItem& item : items) {
    std::string path = folder + "/" + item.Name;
    WrittenEntry e = {};
    e.Name = item.Name;
    // Bit 11 (UTF-8 names) is set only when the name has a byte of 0x80 or above; all-ASCII names
    // keep flags 0.
    for (char c : e.Name)
      if ((uint8_t)c >= 0x80) e.Flags = kFlagUtf8;
    e.Attributes = item.IsFolder ? kDosFolderAttribute : kDosArchiveAttribute;
    e.Version = kVersionStored;
    e.Method = kMethodStored;
    // The local offset is a 32-bit field; the header must start at 0xFFFFFFFE at most.
    if (output->Position() > 0xFFFFFFFEull)
      throw Refusal("the archive of '" + folder + "' would exceed 4 GiB, which would need Zip64");
    e.Offset = (uint32_t)output->Position();
    uint8_t h[kLocalHeaderSize];
    uint64_t size = 0, noted = 0;  // bytes of the file; of them, already noted
    if (item.IsFolder) {
      struct stat st;
      // stat follows links, so a folder reached through a followed link takes the time of the
      // folder it points to.
      if (stat(path.c_str(), &st) != 0)
        throw Refusal("cannot read '" + path + "': " + strerror(errno));
      e.DosTime = DosDateTime(st.st_mtime);
      e.Extra = TimestampField(st.st_mtime);
      PutLocalHeader(h, e);
      output->Write(h, sizeof h);
      output->Write(e.Name.data(), e.Name.size());
      output->Write(e.Extra.data(), e.Extra.size());
    } else {
      // Same test as the queue's constructor, so nextJob stays aligned with the jobs it built.
      uint64_t pieces = item.Size <= settings.BigFileBytes ? 1 : PieceCount(item.Size, settings);
      // The first piece decides the method written in this header; CRC and sizes are still 0 and
      // are patched through WriteAt once the data is out.
      CompressedPiece piece = queue.Take(nextJob++);
      time_t modified = piece.ModificationTime;
      e.DosTime = DosDateTime(modified);
      e.Extra = TimestampField(modified);
      e.Method = piece.Method;
      PutLocalHeader(h, e);  // sizes and CRC follow once all pieces are written
      output->Write(h, sizeof h);
      output->Write(e.Name.data(), e.Name.size());
      output->Write(e.Extra.data(), e.Extra.size());
      uint64_t dataStart = output->Position(), compressed = 0;
      uint32_t crc = 0;
      for (uint64_t k = 0; k < pieces; ++k) {
        if (k > 0) {
          piece = queue.Take(nextJob++);
          // The pieces of one file must have read one file, all stored or
          // all deflated.
          if (piece.Method != e.Method || piece.ModificationTime != modified)
            throw Refusal("'" + path + "' changed while it was being read");
        }
        output->Write(piece.Data.data(), piece.Data.size());
        compressed += piece.Data.size();
        // Pieces' CRCs are joined in order; e.g. piece 2 extends the CRC of pieces 0 and 1 by its
        // own Size bytes.
        crc = k ? JoinCrc32(crc, piece.Crc, piece.Size) : piece.Crc;
        size += piece.Size;
        // A big file's progress shows piece by piece; the last counts the file.
        if (k + 1 < pieces) {
          // Every piece but the last is noted as it is written; NoteEntryWritten then counts what
          // remains, which is the file's whole size for a single-piece file and 0 for a folder.
          NotePartWritten(piece.Size);
          noted += piece.Size;
        }
      }
      // Whole files are already stored when deflating does not shrink them, so in practice only
      // joined pieces land here. The data is dropped and the file is read again unchanged, and
      // StoreFile verifies it against the pieces' size and CRC.
      if (e.Method == kMethodDeflated && compressed >= size) {
        output->Rewind(dataStart);
        StoreFile(path, followLinks, size, crc, output);
        e.Method = kMethodStored;
        compressed = size;
      }
      e.Version = e.Method == kMethodDeflated ? kVersionDeflate : kVersionStored;
      e.Crc = crc;
      // Sizes fit in 32 bits because files of 4 GiB or more were refused above.
      e.Size = (uint32_t)size;
      e.CompressedSize = (uint32_t)compressed;
      PutLocalHeader(h, e);
      output->WriteAt(e.Offset, h, sizeof h);
    }
    written.push_back(e);
    NoteEntryWritten(size - noted);
  }

  uint64_t centralStart = output->Position();
  // Each central header repeats its local header's values and adds the external attributes and the
  // local header's offset.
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
  // The end record holds the directory's offset and size in 32 bits each.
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
