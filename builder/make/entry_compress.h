// Compressing a folder's files for its archive, one piece of work at a time:
// a whole file read into memory and deflated there, or one piece of a big
// file deflated so that the pieces join into one stream. Every choice (level,
// stored or deflated, where pieces end) follows from the bytes alone, so the
// same folder gives the same archive whoever does the work and in what order.
#ifndef QSFX_BUILDER_ENTRY_COMPRESS_H
#define QSFX_BUILDER_ENTRY_COMPRESS_H

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

#include <string>
#include <vector>

struct libdeflate_compressor;

struct EntryCompression {
  int Level = 7;  // whole files (1-12)
  // Files above this many bytes are deflated in pieces of PieceBytes.
  uint64_t BigFileBytes = 32u << 20;
  uint64_t PieceBytes = 8u << 20;
  int PieceLevel = 9;  // zlib's level for the pieces of big files
};

// The compression of `qsfx build` (`best`: --best). QSFX_BIG_FILE_BYTES in
// the environment, when it holds a number of at least 4096, takes the place
// of the big-file threshold (the tests make small files take the pieces'
// path with it); pieces are then a quarter of it.
EntryCompression ChooseCompression(bool best);

// Opens a file of the folder for reading and checks that it is still a plain
// file; throws a Refusal otherwise. Never blocks on a FIFO put in its place,
// nor follows a link put there unless links are followed.
int OpenFolderFile(const std::string& path, bool followLinks, struct stat* st);

// One worker's compressors (each used by one thread at a time).
class EntryCompressors {
 public:
  explicit EntryCompressors(int level);
  ~EntryCompressors();
  EntryCompressors(const EntryCompressors&) = delete;
  EntryCompressors& operator=(const EntryCompressors&) = delete;
  libdeflate_compressor* Main() const { return main_; }
  libdeflate_compressor* Sampler() const { return sampler_; }

 private:
  libdeflate_compressor* main_ = nullptr;
  libdeflate_compressor* sampler_ = nullptr;
};

// What a piece of work gives the writer.
struct CompressedPiece {
  time_t ModificationTime = 0;
  uint64_t FileSize = 0;  // the whole file's, as it was opened
  uint16_t Method = 0;    // 0 stored, 8 deflated
  uint32_t Crc = 0;       // of this piece's bytes
  uint64_t Size = 0;      // bytes of the file this piece holds
  std::vector<uint8_t> Data;
};

// True when a sample of `size` bytes read through `read` (eight spans
// spread evenly over them, each deflated quickly) barely shrinks: the data is
// then stored without deflating it whole. Files of up to 256 KiB are never
// judged by a sample.
bool SampleSaysStore(libdeflate_compressor* sampler, uint64_t size,
                     bool (*read)(void* context, uint64_t offset, uint8_t* out, size_t count),
                     void* context);

// Reads the file at `path` whole, at its size when opened, and deflates it,
// or keeps it as it is when the sample says so or deflating does not make it
// smaller. Throws a Refusal when the file cannot be read or grew or shrank
// while it was read.
CompressedPiece CompressWholeFile(const std::string& path, bool followLinks,
                                  const EntryCompressors& compressors);

// Piece `index` of a big file of `fileSize` bytes (as listed): its bytes
// deflated so that the pieces in order make one stream (the last one ends
// it), or kept as they are when a sample of the whole file says it barely
// shrinks (every piece takes the same sample, so all pieces agree).
// `sampled` is what an earlier piece's sample said (1 store, 0 deflate), -1
// when no piece has taken it yet. Throws a Refusal when the file cannot be
// read or its size is not `fileSize`.
CompressedPiece CompressFilePiece(const std::string& path, bool followLinks, uint64_t fileSize,
                                  uint64_t index, int sampled, const EntryCompression& settings,
                                  const EntryCompressors& compressors);

// The number of pieces of a big file.
uint64_t PieceCount(uint64_t fileSize, const EntryCompression& settings);

// CRC-32 of `count` bytes, continuing `crc`; and the CRC of two runs joined.
uint32_t BuilderCrc32(uint32_t crc, const void* bytes, size_t count);
uint32_t JoinCrc32(uint32_t first, uint32_t second, uint64_t secondLength);

#endif
