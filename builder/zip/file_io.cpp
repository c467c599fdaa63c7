// Input read at offsets and a temporary output committed by rename.
#include "builder/zip/file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Appended bytes collect in a 64 KiB buffer and reach the file in writes of that size, or when a
// flush is needed.
const size_t kWriteBuffer = 1 << 16;

std::string SystemError() { return strerror(errno); }

}  // namespace

// For example, "out/a.exe" gives "out", "/a.exe" gives "/" and "a.exe" gives ".".
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

InputFile::~InputFile() {
  if (fd_ >= 0) close(fd_);
}

void InputFile::Open(const std::string& path, const std::string& what) {
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw Refusal("cannot open " + what + " '" + path + "': " + SystemError());
  struct stat st;
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
    throw Refusal(what + " '" + path + "' is not a regular file");
  size_ = (uint64_t)st.st_size;
  path_ = path;
}

// The count is first clipped to size_, which EndAt may have lowered, so reads stop at that end.
// Interrupted reads are retried, and a zero-byte read ends the loop early with fewer bytes
// returned.
size_t InputFile::ReadSome(uint64_t offset, void* buffer, size_t count) const {
  if (offset >= size_) return 0;
  if (count > size_ - offset) count = (size_t)(size_ - offset);
  size_t done = 0;
  while (done < count) {
    ssize_t n = pread(fd_, (uint8_t*)buffer + done, count - done, (off_t)(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Refusal("cannot read '" + path_ + "': " + SystemError());
    if (n == 0) break;
    done += (size_t)n;
  }
  return done;
}

bool InputFile::ReadAt(uint64_t offset, void* buffer, size_t count) const {
  return ReadSome(offset, buffer, count) == count;
}

// Commit clears temp_ after the rename, so only an uncommitted temporary file is removed here.
OutputFile::~OutputFile() {
  if (fd_ >= 0) close(fd_);
  if (!temp_.empty()) unlink(temp_.c_str());
}

// The temporary file is made in the destination's own folder, so the final rename stays on one
// filesystem.
void OutputFile::Create(const std::string& destination, const char* tag) {
  std::string pattern = FolderOf(destination) + "/." + tag + "-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  fd_ = mkstemp(name.data());
  if (fd_ < 0) throw Refusal("cannot create a file beside '" + destination + "': " + SystemError());
  temp_ = name.data();
  destination_ = destination;
  buffered_.reserve(kWriteBuffer);
}

// Writes the buffer at position_, the file offset where it starts; a zero-byte write counts as a
// failure so the loop cannot spin.
void OutputFile::Flush() {
  size_t done = 0;
  while (done < buffered_.size()) {
    ssize_t n =
        pwrite(fd_, buffered_.data() + done, buffered_.size() - done, (off_t)(position_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Refusal("cannot write '" + temp_ + "': " + SystemError());
    done += (size_t)n;
  }
  position_ += buffered_.size();
  buffered_.clear();
}

// The checksum gets each byte with its final position before the byte is buffered.
void OutputFile::Write(const void* bytes, size_t count) {
  const uint8_t* p = (const uint8_t*)bytes;
  Checksum.Add(p, count, Position());
  while (count) {
    size_t room = kWriteBuffer - buffered_.size();
    size_t n = count < room ? count : room;
    buffered_.insert(buffered_.end(), p, p + n);
    p += n;
    count -= n;
    if (buffered_.size() == kWriteBuffer) Flush();
  }
}

void OutputFile::WriteZeros(size_t count) {
  static const uint8_t zeros[4096] = {};
  while (count) {
    size_t n = count < sizeof zeros ? count : sizeof zeros;
    Write(zeros, n);
    count -= n;
  }
}

// Flushes first so that buffered bytes cannot later land over the patch; position_ does not move.
void OutputFile::WriteAt(uint64_t offset, const void* bytes, size_t count) {
  Flush();
  size_t done = 0;
  while (done < count) {
    ssize_t n = pwrite(fd_, (const uint8_t*)bytes + done, count - done, (off_t)(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Refusal("cannot write '" + temp_ + "': " + SystemError());
    done += (size_t)n;
  }
}

// The buffer is flushed before truncating, so that no bytes past `offset` can reach the file
// afterwards.
void OutputFile::Rewind(uint64_t offset) {
  Flush();
  if (ftruncate(fd_, (off_t)offset) != 0)
    throw Refusal("cannot write '" + temp_ + "': " + SystemError());
  position_ = offset;
}

// The umask can only be read by setting it, so it is set to 0 and put straight back. fsync runs
// before the rename so the data is on disk before the destination name points at it.
void OutputFile::Commit(unsigned mode) {
  Flush();
  mode_t mask = umask(0);
  umask(mask);
  if (fchmod(fd_, mode & ~mask) != 0 || fsync(fd_) != 0)
    throw Refusal("cannot finish '" + temp_ + "': " + SystemError());
  if (close(fd_) != 0) {
    // With fd_ at -1 the destructor does not close it again, but it still removes the temporary
    // file.
    fd_ = -1;
    throw Refusal("cannot finish '" + temp_ + "': " + SystemError());
  }
  fd_ = -1;
  if (rename(temp_.c_str(), destination_.c_str()) != 0)
    throw Refusal("cannot write '" + destination_ + "': " + SystemError());
  temp_.clear();
}
