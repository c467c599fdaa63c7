// Files for the builder: a read-only input read at explicit offsets, and an
// output written to a temporary file beside its destination that takes the
// destination's name only when it is committed (never a half-written file).
#ifndef QSFX_BUILDER_FILE_IO_H
#define QSFX_BUILDER_FILE_IO_H

#include <stddef.h>
#include <stdint.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "builder/native/shown_text.h"
#include "builder/zip/pe_image.h"

// A refusal: the message is for the user as it stands.
struct Refusal : std::runtime_error {
  explicit Refusal(const std::string& message) : std::runtime_error(message) {}
};

class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens `path`; throws a Refusal naming `what` when it cannot be read.
  void Open(const std::string& path, const std::string& what);
  uint64_t Size() const { return size_; }
  const std::string& Path() const { return path_; }
  // Names the file in messages as `name` (a temporary file that stands for
  // the input).
  void ShowAs(const std::string& name) { path_ = name; }
  // Reads as if the file ended at `size` (a self-extractor's archive part,
  // whatever follows it).
  void EndAt(uint64_t size) {
    if (size < size_) size_ = size;
  }
  // Reads exactly `count` bytes at `offset`; false when fewer are there.
  bool ReadAt(uint64_t offset, void* buffer, size_t count) const;
  // Reads what is there, up to `count` bytes; the number read.
  size_t ReadSome(uint64_t offset, void* buffer, size_t count) const;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  std::string path_;
};

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // removes the temporary file unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates a temporary file in the folder of `destination`.
  void Create(const std::string& destination, const char* tag);
  // Appends bytes; every appended byte also goes into Checksum.
  void Write(const void* bytes, size_t count);
  void WriteZeros(size_t count);
  // Overwrites bytes already written (not added to Checksum).
  void WriteAt(uint64_t offset, const void* bytes, size_t count);
  uint64_t Position() const { return position_ + buffered_.size(); }
  // Drops everything written from `offset` on (Checksum no longer applies).
  void Rewind(uint64_t offset);
  void Flush();
  // Closes the file and gives it the destination's name (`mode` bits, less
  // the umask).
  void Commit(unsigned mode);
  const std::string& TemporaryPath() const { return temp_; }

  PeChecksum Checksum;

 private:
  int fd_ = -1;
  std::string temp_;
  std::string destination_;
  uint64_t position_ = 0;
  std::vector<uint8_t> buffered_;
};

// Folder part of a path ("." when there is none).
std::string FolderOf(const std::string& path);

#endif
