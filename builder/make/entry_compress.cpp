// A folder's files deflated in memory: whole files with libdeflate, big files
// in pieces with zlib, incompressible data found from a sample and stored.
#include "builder/make/entry_compress.h"

#include <errno.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include "archive/zip_format.h"
#include "builder/zip/file_io.h"

namespace {

const int kBestLevel = 12;
// libdeflate's levels over the build benchmark's corpus (its files' data,
// CPU seconds of one core; `zip -9`: 65.17 MB in 25 s): 6 gave 65.05 MB in
// 3.6 s, 7 64.84 MB in 4.8 s, 9 64.67 MB in 12.6 s, 12 63.32 MB in 49 s.
// Past 7 each further byte saved costs far more time.
const int kDefaultLevel = 7;
const int kSamplerLevel = 1;

// The sample: this many spans of this many bytes, spread evenly over the
// data; it says "store" when deflating it quickly saves less than 2%.
const int kSampleSpans = 8;
const size_t kSampleSpanBytes = 16 << 10;
const uint64_t kSampleFrom = 256 << 10;
const uint64_t kSampleKeepPercent = 98;

const uint64_t kMinBigFileBytes = 4096;
const uint64_t kMaxPieceBytes = 8u << 20;
const uint64_t kMinPieceBytes = 1024;
const size_t kWindowBytes = 32 << 10;

[[noreturn]] void CannotRead(const std::string& path) {
  throw Refusal("cannot read '" + path + "': " + strerror(errno));
}

[[noreturn]] void Changed(const std::string& path) {
  throw Refusal("'" + path + "' changed while it was being read");
}

// Closes a file descriptor when it goes out of scope.
struct FileCloser {
  int Fd;
  ~FileCloser() { close(Fd); }
};

// Reads up to `count` bytes at `offset`; the number read (fewer only at the
// end of the file).
size_t ReadFully(int fd, const std::string& path, uint64_t offset, uint8_t* out, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = pread(fd, out + done, count - done, (off_t)(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) CannotRead(path);
    if (n == 0) break;
    done += (size_t)n;
  }
  return done;
}

struct MemoryReader {
  const uint8_t* Data;
};

bool ReadFromMemory(void* context, uint64_t offset, uint8_t* out, size_t count) {
  memcpy(out, static_cast<MemoryReader*>(context)->Data + offset, count);
  return true;
}

struct FileReader {
  int Fd;
  const std::string* Path;
};

bool ReadFromFile(void* context, uint64_t offset, uint8_t* out, size_t count) {
  FileReader* f = static_cast<FileReader*>(context);
  return ReadFully(f->Fd, *f->Path, offset, out, count) == count;
}

// Deflates `in` into `out` (resized to fit); false when the result would
// not be smaller than the input.
bool DeflateWhole(libdeflate_compressor* c, const std::vector<uint8_t>& in,
                  std::vector<uint8_t>* out) {
  if (in.empty()) return false;
  out->resize(in.size() - 1);
  size_t n = libdeflate_deflate_compress(c, in.data(), in.size(), out->data(), out->size());
  if (n == 0) return false;
  out->resize(n);
  out->shrink_to_fit();
  return true;
}

}  // namespace

EntryCompression ChooseCompression(bool best) {
  EntryCompression settings;
  settings.Level = best ? kBestLevel : kDefaultLevel;
  if (const char* text = getenv("QSFX_BIG_FILE_BYTES")) {
    char* end = nullptr;
    unsigned long long bytes = strtoull(text, &end, 10);
    if (end != text && !*end && bytes >= kMinBigFileBytes) {
      settings.BigFileBytes = bytes;
      settings.PieceBytes = bytes / 4;
    }
  }
  if (settings.PieceBytes > kMaxPieceBytes) settings.PieceBytes = kMaxPieceBytes;
  if (settings.PieceBytes < kMinPieceBytes) settings.PieceBytes = kMinPieceBytes;
  return settings;
}

int OpenFolderFile(const std::string& path, bool followLinks, struct stat* st) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW));
  if (fd < 0 || fstat(fd, st) != 0) {
    int error = errno;
    if (fd >= 0) close(fd);
    errno = error;
    CannotRead(path);
  }
  if (!S_ISREG(st->st_mode)) {
    close(fd);
    throw Refusal("'" + path + "' is no longer a plain file");
  }
  if ((uint64_t)st->st_size >= 0xFFFFFFFFull) {
    close(fd);
    throw Refusal("'" + path + "' is 4 GiB or larger, which would need Zip64");
  }
  return fd;
}

EntryCompressors::EntryCompressors(int level)
    : main_(libdeflate_alloc_compressor(level)),
      sampler_(libdeflate_alloc_compressor(kSamplerLevel)) {
  if (!main_ || !sampler_) {
    libdeflate_free_compressor(main_);
    libdeflate_free_compressor(sampler_);
    throw Refusal("cannot start the compressor");
  }
}

EntryCompressors::~EntryCompressors() {
  libdeflate_free_compressor(main_);
  libdeflate_free_compressor(sampler_);
}

bool SampleSaysStore(libdeflate_compressor* sampler, uint64_t size,
                     bool (*read)(void* context, uint64_t offset, uint8_t* out, size_t count),
                     void* context) {
  if (size <= kSampleFrom) return false;
  uint8_t span[kSampleSpanBytes], packed[kSampleSpanBytes];
  uint64_t sampled = 0, kept = 0;
  for (int i = 0; i < kSampleSpans; ++i) {
    uint64_t offset = (size - kSampleSpanBytes) * (uint64_t)i / (kSampleSpans - 1);
    if (!read(context, offset, span, sizeof span)) return false;
    size_t n = libdeflate_deflate_compress(sampler, span, sizeof span, packed, sizeof packed);
    sampled += sizeof span;
    kept += n ? n : sizeof span;
  }
  return kept * 100 >= sampled * kSampleKeepPercent;
}

CompressedPiece CompressWholeFile(const std::string& path, bool followLinks,
                                  const EntryCompressors& compressors) {
  struct stat st;
  int fd = OpenFolderFile(path, followLinks, &st);
  FileCloser closer = {fd};
  CompressedPiece piece;
  piece.ModificationTime = st.st_mtime;
  piece.FileSize = piece.Size = (uint64_t)st.st_size;
  // One byte more than the file held when opened: reading it means it grew.
  std::vector<uint8_t> in((size_t)piece.Size + 1);
  size_t got = 0;
  for (;;) {
    ssize_t n = read(fd, in.data() + got, in.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) CannotRead(path);
    if (n == 0 || got + (size_t)n == in.size()) {
      got += (size_t)n;
      break;
    }
    got += (size_t)n;
  }
  if (got != piece.Size) Changed(path);
  in.resize(got);
  piece.Crc = BuilderCrc32(0, in.data(), in.size());
  MemoryReader reader = {in.data()};
  if (!SampleSaysStore(compressors.Sampler(), in.size(), ReadFromMemory, &reader) &&
      DeflateWhole(compressors.Main(), in, &piece.Data)) {
    piece.Method = zipfmt::kMethodDeflated;
  } else {
    piece.Method = zipfmt::kMethodStored;
    piece.Data.swap(in);
  }
  return piece;
}

uint64_t PieceCount(uint64_t fileSize, const EntryCompression& settings) {
  return fileSize == 0 ? 1 : (fileSize + settings.PieceBytes - 1) / settings.PieceBytes;
}

// Big files: libdeflate compresses only whole streams, each ending in a final
// block, and cannot start from the bytes before a piece. zlib can do both:
// each piece starts with the 32 KiB before it as its dictionary and ends on a
// byte boundary with a sync flush (the last with the final block), so the
// pieces, deflated independently on all cores, join into one stream that
// loses next to nothing against deflating the file in one go, in memory of a
// few pieces whatever the file's size. The pieces' bounds depend only on the
// settings, so the stream does not depend on who deflated which piece.
CompressedPiece CompressFilePiece(const std::string& path, bool followLinks, uint64_t fileSize,
                                  uint64_t index, int sampled, const EntryCompression& settings,
                                  const EntryCompressors& compressors) {
  struct stat st;
  int fd = OpenFolderFile(path, followLinks, &st);
  FileCloser closer = {fd};
  if ((uint64_t)st.st_size != fileSize) Changed(path);
  CompressedPiece piece;
  piece.ModificationTime = st.st_mtime;
  piece.FileSize = fileSize;
  uint64_t offset = index * settings.PieceBytes;
  bool last = index + 1 == PieceCount(fileSize, settings);
  piece.Size = last ? fileSize - offset : settings.PieceBytes;
  size_t before = offset < kWindowBytes ? (size_t)offset : kWindowBytes;
  std::vector<uint8_t> in(before + (size_t)piece.Size);
  if (ReadFully(fd, path, offset - before, in.data(), in.size()) != in.size()) Changed(path);
  uint8_t beyond;
  if (last && ReadFully(fd, path, fileSize, &beyond, 1) != 0) Changed(path);
  const uint8_t* bytes = in.data() + before;
  piece.Crc = BuilderCrc32(0, bytes, (size_t)piece.Size);

  FileReader reader = {fd, &path};
  if (sampled >= 0 ? sampled == 1
                   : SampleSaysStore(compressors.Sampler(), fileSize, ReadFromFile, &reader)) {
    piece.Method = zipfmt::kMethodStored;
    piece.Data.assign(bytes, bytes + piece.Size);
    return piece;
  }
  piece.Method = zipfmt::kMethodDeflated;
  z_stream z;
  memset(&z, 0, sizeof z);
  if (deflateInit2(&z, settings.PieceLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw Refusal("cannot start the compressor");
  if (before) deflateSetDictionary(&z, in.data(), (uInt)before);
  piece.Data.resize(deflateBound(&z, (uLong)piece.Size) + 64);
  z.next_in = const_cast<uint8_t*>(bytes);
  z.avail_in = (uInt)piece.Size;
  size_t produced = 0;
  for (;;) {
    z.next_out = piece.Data.data() + produced;
    z.avail_out = (uInt)(piece.Data.size() - produced);
    int status = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    produced = piece.Data.size() - z.avail_out;
    if (status == Z_STREAM_END || (!last && status == Z_OK && z.avail_out > 0)) break;
    if (status != Z_OK && status != Z_BUF_ERROR) {
      deflateEnd(&z);
      throw Refusal("cannot deflate '" + path + "'");
    }
    piece.Data.resize(piece.Data.size() * 2);
  }
  deflateEnd(&z);
  piece.Data.resize(produced);
  piece.Data.shrink_to_fit();
  return piece;
}

uint32_t BuilderCrc32(uint32_t crc, const void* bytes, size_t count) {
  return libdeflate_crc32(crc, bytes, count);
}

uint32_t JoinCrc32(uint32_t first, uint32_t second, uint64_t secondLength) {
  return (uint32_t)crc32_combine64(first, second, (z_off64_t)secondLength);
}
