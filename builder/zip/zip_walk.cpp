// The end-record search, the central directory, the walk over the local
// records held against it, and the test of an entry's data with the engine's
// decoder.
#include "builder/zip/zip_walk.h"

#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "builder/native/native_platform.h"
#include "builder/zip/zip_rewrite.h"
#include "decode/decoder.h"
#include "platform/platform.h"
#include "platform/text.h"

using namespace zipfmt;

namespace {

// Read size shared by ChunkReader and ReadThrough.
const size_t kChunk = 1 << 16;
// A run looks for the end record this far back from the end of the file:
// the longest comment, and room for the padding of a self-extractor's
// section after the archive.
const uint64_t kSectionSlack = 512;
// Zero padding after an archive that is still taken as its end: a block
// writer pads to its block size (10240 bytes by default for bsdtar).
const uint64_t kZeroPaddingReach = 1 << 16;

// Formats offsets for messages. Hex32 and Hex16 pad to a fixed width for CRCs, signatures and
// flags.
std::string Hex(uint64_t v) {
  char b[24];
  snprintf(b, sizeof b, "0x%llX", (unsigned long long)v);
  return b;
}

std::string Hex32(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

std::string Hex16(uint16_t v) {
  char b[16];
  snprintf(b, sizeof b, "0x%04X", v);
  return b;
}

bool SignatureIs(const uint8_t* p, uint32_t signature) { return ReadLe32(p) == signature; }

// Both slashes count, so a name ending in a backslash is also taken as a folder.
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Extra-field ids that matter to a self-extractor.
void ScanExtra(const uint8_t* extra, size_t length, bool* zip64, bool* aes) {
  // Steps through id and size pairs, looking only at ids. The loop stops when fewer bytes remain
  // than a field header needs. A size that runs past the end also ends the loop, because the next
  // header would not fit.
  size_t at = 0;
  while (at + kExtraFieldHeaderSize <= length) {
    uint16_t id = ReadLe16(extra + at);
    uint16_t size = ReadLe16(extra + at + kExtraFieldSize);
    if (id == kExtraZip64) *zip64 = true;
    if (id == kExtraAes) *aes = true;
    at += kExtraFieldHeaderSize + (size_t)size;
  }
}

// Sequential reads through a fixed buffer.
class ChunkReader {
 public:
  // base_ is the file offset of the buffer's first byte. Because at_ and have_ start equal, the
  // first Read fills the buffer from `start`.
  ChunkReader(const InputFile& in, uint64_t start) : in_(in), base_(start), buf_(kChunk) {}
  bool Read(void* out, size_t n) {
    uint8_t* o = (uint8_t*)out;
    while (n) {
      // Buffer used up: advance base_ past it and refill from there.
      if (at_ == have_) {
        base_ += have_;
        at_ = 0;
        have_ = in_.ReadSome(base_, buf_.data(), buf_.size());
        // False means the file ended or a read failed. Bytes already copied into `out` are not
        // undone, so callers must treat the whole read as failed.
        if (have_ == 0) return false;
      }
      size_t k = std::min(n, have_ - at_);
      memcpy(o, buf_.data() + at_, k);
      o += k;
      at_ += k;
      n -= k;
    }
    return true;
  }
  // Offset of the next byte Read will return.
  uint64_t Tell() const { return base_ + at_; }

 private:
  const InputFile& in_;
  uint64_t base_;
  std::vector<uint8_t> buf_;
  size_t at_ = 0, have_ = 0;
};

}  // namespace

// ---- names -----------------------------------------------------------------------

std::string QuotedName(const std::string& name) { return "'" + EscapedName(name) + "'"; }

// Numbered from 1 for messages. For example, index 0 with name a.txt gives "entry 1 'a.txt'".
std::string EntryLabel(size_t index, const std::string& name) {
  return "entry " + std::to_string(index + 1) + " " + QuotedName(name);
}

// ---- the end record ----------------------------------------------------------------

EndRecord ParseEndRecord(const uint8_t* b, uint64_t offset) {
  EndRecord r;
  r.Offset = offset;
  memcpy(r.Bytes, b, kEndRecordSize);
  r.DiskNumber = ReadLe16(b + kEndDiskNumber);
  r.DirectoryDisk = ReadLe16(b + kEndDirectoryDisk);
  r.EntriesOnDisk = ReadLe16(b + kEndEntriesOnDisk);
  r.EntriesTotal = ReadLe16(b + kEndEntriesTotal);
  r.DirectorySize = ReadLe32(b + kEndDirectorySize);
  r.DirectoryOffset = ReadLe32(b + kEndDirectoryOffset);
  r.CommentLength = ReadLe16(b + kEndCommentLength);
  return r;
}

// Only the signature nearest the end of the file is judged. kCommentFits looks a little past the
// longest comment; kEndsFile looks as far as a block writer's zero padding may reach.
EndSearchResult FindEndRecord(const InputFile& in, EndSearch mode) {
  EndSearchResult result;
  const uint64_t size = in.Size();
  uint64_t reach = kEndRecordSize + kLongestComment +
                   (mode == EndSearch::kCommentFits ? kSectionSlack : kZeroPaddingReach);
  // A file shorter than the reach is searched whole.
  uint64_t tailLength = std::min<uint64_t>(size, reach);
  std::vector<uint8_t> tail((size_t)tailLength);
  const uint64_t tailStart = size - tailLength;
  if (!in.ReadAt(tailStart, tail.data(), tail.size()))
    throw Refusal("cannot read '" + in.Path() + "'");
  if (tailLength < kSignatureSize) return result;
  // Runs i downward from the last position where a signature fits. Every path inside the loop
  // returns, so no earlier signature is ever examined.
  for (uint64_t i = tailLength - kSignatureSize + 1; i-- > 0;) {
    if (!SignatureIs(&tail[(size_t)i], kEndRecordSignature)) continue;
    if (i + kEndRecordSize > tailLength) {
      // A signature in the last 21 bytes: no record fits after it.
      result.LastSignature = tailStart + i;
      result.CommentTooLong = true;
      return result;
    }
    EndRecord r = ParseEndRecord(&tail[(size_t)i], tailStart + i);
    // fits: the record and its comment lie inside the file. endsFile: the comment ends exactly at
    // the end of the file.
    bool fits = r.End() <= size;
    bool endsFile = r.End() == size;
    // In kEndsFile mode, a record followed only by zeros is accepted if a directory confirms it.
    // `fits` guarantees that the iterator start lies within the tail.
    if (!endsFile && fits && mode == EndSearch::kEndsFile &&
        std::all_of(tail.begin() + (long)(r.End() - tailStart), tail.end(),
                    [](uint8_t b) { return b == 0; })) {
      // Zeros after it: a record (perhaps one in a comment) is taken only
      // when a central directory ends at it.
      uint8_t sig[kSignatureSize];
      // An empty directory must list no entries. A non-empty one must begin with a central header
      // signature at Offset minus DirectorySize.
      endsFile = r.DirectorySize == 0
                     ? r.EntriesTotal == 0
                     : r.DirectorySize <= r.Offset &&
                           in.ReadAt(r.Offset - r.DirectorySize, sig, sizeof sig) &&
                           SignatureIs(sig, kCentralHeaderSignature);
    }
    // The last signature is the end record or nothing is: an earlier one is
    // never taken in its place (a run would not take it either).
    if (mode == EndSearch::kCommentFits ? fits : endsFile) {
      result.Found = true;
      result.Record = r;
    } else {
      result.LastSignature = r.Offset;
      result.CommentTooLong = !fits;
      result.TrailingData = fits;
    }
    return result;
  }
  return result;
}

// ---- the central directory ------------------------------------------------------------

CentralEntry ParseCentralHeader(const uint8_t* h) {
  CentralEntry e;
  e.MadeBy = ReadLe16(h + kCentralVersionMadeBy);
  e.Flags = ReadLe16(h + kCentralFlags);
  e.Method = ReadLe16(h + kCentralMethod);
  e.Crc = ReadLe32(h + kCentralCrc);
  e.CompressedSize = ReadLe32(h + kCentralCompressedSize);
  e.UncompressedSize = ReadLe32(h + kCentralUncompressedSize);
  e.NameLength = ReadLe16(h + kCentralNameLength);
  e.ExtraLength = ReadLe16(h + kCentralExtraLength);
  e.CommentLength = ReadLe16(h + kCentralCommentLength);
  e.DiskStart = ReadLe16(h + kCentralDiskStart);
  e.LocalOffset = ReadLe32(h + kCentralLocalOffset);
  return e;
}

// Reads `count` headers one after another from `start`, each of which must lie wholly before
// `limit` (the end record). Names are kept, and comments are skipped. On failure, `why` says which
// header failed and where.
bool ReadCentralDirectory(const InputFile& in, uint64_t start, uint64_t limit, uint32_t count,
                          CentralDirectory* directory, std::string* why) {
  directory->Start = start;
  directory->End = start;
  directory->Entries.clear();
  // The reserve is capped so that a large count does not allocate up front before the headers are
  // actually read.
  directory->Entries.reserve(std::min<uint32_t>(count, 1 << 16));
  ChunkReader reader(in, start);
  std::vector<uint8_t> extra;
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t at = reader.Tell();
    uint8_t h[kCentralHeaderSize];
    if (at + kCentralHeaderSize > limit || !reader.Read(h, sizeof h) ||
        !SignatureIs(h, kCentralHeaderSignature)) {
      *why = "central header " + std::to_string(i + 1) + " of " + std::to_string(count) +
             " is not at " + Hex(at);
      return false;
    }
    CentralEntry e = ParseCentralHeader(h);
    e.HeaderOffset = at;
    extra.resize(e.ExtraLength);
    std::vector<uint8_t> name(e.NameLength);
    // The whole header, comment included, must end by `limit` before any of its variable part is
    // read.
    if (at + kCentralHeaderSize + e.NameLength + e.ExtraLength + e.CommentLength > limit ||
        !reader.Read(name.data(), name.size()) || !reader.Read(extra.data(), extra.size())) {
      *why =
          "central header " + std::to_string(i + 1) + " at " + Hex(at) + " runs past the directory";
      return false;
    }
    // Comments are read in 256-byte pieces and dropped. For example, 600 bytes are read as 256,
    // 256 and 88.
    for (uint16_t skipped = 0; skipped < e.CommentLength;) {
      uint8_t b[256];
      uint16_t n = (uint16_t)std::min<uint32_t>(sizeof b, e.CommentLength - skipped);
      if (!reader.Read(b, n)) {
        *why = "central header " + std::to_string(i + 1) + " is cut short";
        return false;
      }
      skipped = (uint16_t)(skipped + n);
    }
    // Only the first kKeptNameBytes bytes are kept. NameLength still holds the full length for the
    // length checks.
    e.Name.assign(name.begin(),
                  name.begin() + (std::ptrdiff_t)std::min<size_t>(name.size(), kKeptNameBytes));
    ScanExtra(extra.data(), extra.size(), &e.Zip64Extra, &e.AesExtra);
    directory->Entries.push_back(std::move(e));
  }
  // ScanZip requires this position to be the end record.
  directory->End = reader.Tell();
  return true;
}

// ---- the walk ---------------------------------------------------------------------------

namespace {

class Walker {
 public:
  Walker(const InputFile& in, uint64_t start, uint64_t limit, const CentralDirectory* directory)
      : in_(in), pos_(start), limit_(limit), directory_(directory) {}

  // Reads one signature at a time from pos_ until the walk meets a central header or end record,
  // or fails. Without a directory, a read that fails ends the volume, and unknown signatures are
  // stepped over four bytes at a time. With a directory, either of these is a failure.
  WalkResult Run() {
    for (;;) {
      uint8_t sig[kSignatureSize];
      if (!in_.ReadAt(pos_, sig, sizeof sig)) {
        if (!directory_) return Stop(WalkEnd::kVolumeEnd);
        return Fail("short read of a signature at " + Hex(pos_) + " (read error 9)");
      }
      uint32_t signature = ReadLe32(sig);
      if (signature == kLocalHeaderSignature) {
        if (!LocalRecordAt()) return result_;
      } else if (signature == kCentralHeaderSignature) {
        return Ended(WalkEnd::kCentralHeader, "a central header");
      } else if (signature == kEndRecordSignature) {
        return Ended(WalkEnd::kEndRecord, "the end record");
      } else if (signature == kSpannedSingleSignature) {
        ++result_.Markers;  // prepared for spanning, on one volume: nothing to do
        pos_ += kSignatureSize;
      } else if (!directory_) {
        pos_ += kSignatureSize;  // spanned: the spanning marker, unknown bytes
      } else {
        return Fail("invalid header at " + Hex(pos_) + " (bytes " + Hex32(signature) + ")" +
                    AfterLast());
      }
    }
  }

 private:
  size_t Count() const { return directory_ ? directory_->Entries.size() : 0; }
  // The label of record `i`: the directory's name where it lists one.
  std::string Label(size_t i, const std::string& localName) const {
    // Prefers the directory's name for record i, so messages match what ZIP tools list.
    return EntryLabel(i, directory_ && i < Count() ? directory_->Entries[i].Name : localName);
  }
  // Adds the last record met to a message, to help locate where the walk broke off.
  std::string AfterLast() const {
    if (result_.Records.empty()) return "";
    size_t i = result_.Records.size() - 1;
    return ", after " + Label(i, result_.Records.back().Name);
  }
  WalkResult Stop(WalkEnd end) {
    result_.End = end;
    result_.EndOffset = pos_;
    return result_;
  }
  // Returns result_ itself, so Run can return it directly. Helpers that return bool leave their
  // result in result_ for Run to return.
  WalkResult& Fail(const std::string& problem) {
    result_.End = WalkEnd::kFailed;
    result_.EndOffset = pos_;
    result_.Problem = problem;
    return result_;
  }

  // The walk met the directory (or the end record): everything the directory
  // lists must have been met, and the directory must start here.
  WalkResult Ended(WalkEnd end, const char* what) {
    if (!directory_) return Stop(end);
    size_t met = result_.Records.size();
    if (met < Count())
      return Fail(Label(met, "") + ": listed in the directory, but the walk ends at " + what +
                  " at " + Hex(pos_) + " without meeting it");
    if (pos_ != directory_->Start)
      return Fail("the walk ends at " + std::string(what) + " at " + Hex(pos_) +
                  ", but the central directory starts at " + Hex(directory_->Start));
    return Stop(end);
  }

  // A failed read ends the volume when there is no directory, and fails the walk when there is
  // one.
  bool ReadOrFail(uint64_t at, void* buffer, size_t count, const std::string& what) {
    if (in_.ReadAt(at, buffer, count)) return true;
    if (!directory_)
      Stop(WalkEnd::kVolumeEnd);
    else
      Fail(what);
    return false;
  }

  // One local record; false when the walk ends here.
  bool LocalRecordAt() {
    // The record's index is the number of records met so far, which pairs it with directory entry
    // i.
    const size_t i = result_.Records.size();
    LocalRecord r;
    r.Offset = pos_;
    uint8_t h[kLocalHeaderSize];
    if (!ReadOrFail(pos_, h, sizeof h, "short local header at " + Hex(pos_))) return false;
    r.Flags = ReadLe16(h + kLocalFlags);
    r.Method = ReadLe16(h + kLocalMethod);
    r.Crc = ReadLe32(h + kLocalCrc);
    r.CompressedSize = ReadLe32(h + kLocalCompressedSize);
    r.UncompressedSize = ReadLe32(h + kLocalUncompressedSize);
    r.NameLength = ReadLe16(h + kLocalNameLength);
    r.ExtraLength = ReadLe16(h + kLocalExtraLength);
    // An overlong name is refused before its bytes are read.
    if (r.NameLength > kMaxEntryName) {
      std::string who = directory_ && i < Count() ? Label(i, "") : "entry " + std::to_string(i + 1);
      Fail(who + ": the local header at " + Hex(pos_) + " has a name of " +
           std::to_string(r.NameLength) + " bytes; self-extractors accept at most 200");
      return false;
    }
    r.Name.resize(r.NameLength);
    std::vector<uint8_t> extra(r.ExtraLength);
    if (!ReadOrFail(pos_ + kLocalHeaderSize, &r.Name[0], r.NameLength,
                    "short entry name at " + Hex(pos_) + " (read error 1)") ||
        !ReadOrFail(pos_ + kLocalHeaderSize + r.NameLength, extra.data(), extra.size(),
                    Label(i, r.Name) + ": its extra field runs past the end of the file"))
      return false;
    ScanExtra(extra.data(), extra.size(), &r.Zip64Extra, &r.AesExtra);
    r.Folder = r.NameLength > 0 && IsSeparator(r.Name.back());
    // Data start after the fixed header, the name and the extra field, as the local header gives
    // their lengths.
    r.DataStart = pos_ + kLocalHeaderSize + r.NameLength + r.ExtraLength;
    const std::string label = Label(i, r.Name);

    // Agrees replaces a streamed header's zeros with the directory's values, so dataEnd below uses
    // the real compressed size.
    if (directory_ && !Agrees(i, &r, label)) return false;

    const uint64_t dataEnd = r.DataStart + r.CompressedSize;
    // Only a descriptor lying before the directory is checked here. One that runs past the
    // directory fails at the limit test below.
    if (directory_ && r.Descriptor() && dataEnd <= limit_) {
      // A run always passes over 16 bytes: the signature must be there.
      uint8_t sig[kSignatureSize];
      if (!in_.ReadAt(dataEnd, sig, sizeof sig) || !SignatureIs(sig, kSpanMarkerSignature)) {
        Fail(label + ": a data descriptor without its signature at " + Hex(dataEnd) +
             ", which the self-extractor cannot skip");
        return false;
      }
    }
    // The walk steps over the data and, when flagged, a fixed kDescriptorSize-byte descriptor,
    // just as a run does.
    r.Next = dataEnd + (r.Descriptor() ? kDescriptorSize : 0);
    if (r.Next > limit_) {
      // Without a directory, the record that crosses the limit is still kept, and the walk stops
      // at the volume's end.
      if (!directory_) {
        result_.Records.push_back(r);
        Stop(WalkEnd::kVolumeEnd);
        return false;
      }
      Fail(label + ": its data (" + std::to_string(r.CompressedSize) + " bytes from " +
           Hex(r.DataStart) + (r.Descriptor() ? ", and a data descriptor" : "") + ") run past " +
           Hex(limit_) + ", where the central directory starts");
      return false;
    }
    if (directory_ && r.Descriptor() && !DescriptorAgrees(r, label)) return false;
    result_.Records.push_back(r);
    pos_ = r.Next;
    return true;
  }

  // The data descriptor (its signature checked above) says what the
  // directory says: ZIP tools that read it must find the same CRC and sizes.
  bool DescriptorAgrees(const LocalRecord& r, const std::string& label) {
    uint8_t d[kDescriptorSize];
    const uint64_t at = r.DataStart + r.CompressedSize;
    if (!in_.ReadAt(at, d, sizeof d)) {
      Fail(label + ": its data descriptor at " + Hex(at) + " runs past the end of the file");
      return false;
    }
    const struct {
      const char* Name;
      uint32_t Value, Listed;
      bool Hex;
    } fields[] = {
        {"CRC", ReadLe32(d + kDescriptorCrc), r.Crc, true},
        {"compressed size", ReadLe32(d + kDescriptorCompressedSize), r.CompressedSize, false},
        {"uncompressed size", ReadLe32(d + kDescriptorUncompressedSize), r.UncompressedSize, false},
    };
    for (const auto& f : fields) {
      if (f.Value == f.Listed) continue;
      Fail(label + ": its data descriptor's " + f.Name + " " +
           (f.Hex ? Hex32(f.Value) : std::to_string(f.Value)) + " differs from the directory's " +
           (f.Hex ? Hex32(f.Listed) : std::to_string(f.Listed)));
      return false;
    }
    return true;
  }

  // Record i against the directory's entry i; the directory's CRC and sizes
  // stand for a streamed header's zeros.
  bool Agrees(size_t i, LocalRecord* r, const std::string& label) {
    if (i >= Count()) {
      Fail(label + ": the walk meets a local record at " + Hex(r->Offset) +
           " that the central directory does not list (it lists " + std::to_string(Count()) +
           (Count() == 1 ? " entry)" : " entries)"));
      return false;
    }
    const CentralEntry& c = directory_->Entries[i];
    auto differs = [&](const std::string& field, const std::string& local,
                       const std::string& listed) {
      Fail(label + ": local " + field + " " + local + " differs from the directory's " + listed);
      return false;
    };
    if (r->Offset != directory_->LocalOffset(i)) {
      Fail(label + ": the directory places it at " + Hex(directory_->LocalOffset(i)) +
           ", but the walk meets a local record (" + QuotedName(r->Name) + ") at " +
           Hex(r->Offset));
      return false;
    }
    if (r->NameLength != c.NameLength || r->Name != c.Name)
      return differs("name", QuotedName(r->Name), QuotedName(c.Name));
    if (r->Method != c.Method)
      return differs("method", std::to_string(r->Method), std::to_string(c.Method));
    // Only the encryption and descriptor bits must agree. Other flag bits may differ between the
    // two headers.
    const uint16_t bits = kFlagEncrypted | kFlagDescriptor;
    if ((r->Flags & bits) != (c.Flags & bits)) {
      Fail(label + ": local flags " + Hex16(r->Flags) + " differ from the directory's " +
           Hex16(c.Flags) + " in bit 0 (encryption) or 3 (data descriptor)");
      return false;
    }
    // Streamed means a descriptor is present and the CRC or the compressed size is zero. In that
    // case, each zero field is taken from the directory. A non-zero field must still match.
    r->Streamed = r->Descriptor() && (r->Crc == 0 || r->CompressedSize == 0);
    // A streamed header's zeros stand for the directory's values.
    auto field = [&](const char* name, uint32_t local, uint32_t listed, bool hex) {
      if (local == listed || (r->Streamed && local == 0)) return true;
      return differs(name, hex ? Hex32(local) : std::to_string(local),
                     hex ? Hex32(listed) : std::to_string(listed));
    };
    if (!field("CRC", r->Crc, c.Crc, true) ||
        !field("compressed size", r->CompressedSize, c.CompressedSize, false) ||
        !field("uncompressed size", r->UncompressedSize, c.UncompressedSize, false))
      return false;
    // From here on the record carries the directory's values, which the scan and the copy use.
    r->Crc = c.Crc;
    r->CompressedSize = c.CompressedSize;
    r->UncompressedSize = c.UncompressedSize;
    return true;
  }

  const InputFile& in_;
  uint64_t pos_;
  uint64_t limit_;
  const CentralDirectory* directory_;
  WalkResult result_;
};

}  // namespace

WalkResult WalkLocalRecords(const InputFile& in, uint64_t start, uint64_t limit,
                            const CentralDirectory* directory) {
  return Walker(in, start, limit, directory).Run();
}

// ---- testing an entry's data ------------------------------------------------------------

namespace {

// Why a test left Inflate early through a hook. kStopNone means Inflate returned by itself.
enum InflateStop { kStopNone = 0, kStopLonger, kStopShortRead, kStopReadError, kStopMemory };

// The one test in progress: the decoder reads the entry through ReadFile
// below and writes through WriteFile; the hooks leave through `Jump`.
struct InflateTest {
  const InputFile* In;
  uint64_t Position;
  const std::function<void(const uint8_t*, size_t)>* Copy;
  uint64_t Produced;
  uint64_t Declared;
  InflateStop Stop;
  std::string Error;
  jmp_buf Jump;
};
InflateTest g_Test;

// Returns control to the setjmp in GuardedInflate, which then returns -1. The switch in
// InflateEntry reads Stop to find the cause.
[[noreturn]] void Leave(InflateStop stop) {
  g_Test.Stop = stop;
  longjmp(g_Test.Jump, 1);
}

// Reads compressed bytes from Position and passes them to Copy before the decoder sees them.
// Exceptions are caught here so they never travel through Inflate. Leave runs after the try block,
// once the handler has finished.
int32_t TestRead(FileHandle, void* buffer, uint32_t count) {
  size_t got = 0;
  bool failed = false;
  try {
    got = g_Test.In->ReadSome(g_Test.Position, buffer, count);
    if (got && *g_Test.Copy) (*g_Test.Copy)((const uint8_t*)buffer, got);
  } catch (const Refusal& refusal) {
    g_Test.Error = refusal.what();
    failed = true;
  } catch (const std::bad_alloc&) {
    g_Test.Error = "out of memory";
    failed = true;
  }
  if (failed) Leave(kStopReadError);
  g_Test.Position += got;
  return (int32_t)got;
}

// Only counts bytes: the test keeps no output.
int32_t TestWrite(FileHandle, const void*, uint32_t count) {
  g_Test.Produced += count;
  return (int32_t)count;
}

// Stops decoding as soon as the output exceeds the declared size, rather than inflating all of a
// longer stream.
void TestCheckWrite(int32_t, int32_t) {
  if (g_Test.Produced > g_Test.Declared) Leave(kStopLonger);
}
void TestReadFailed(int) { Leave(kStopShortRead); }
void TestOutOfMemory() { Leave(kStopMemory); }

// Inflate with a way out for the hooks. Nothing here needs unwinding.
int GuardedInflate() {
  if (setjmp(g_Test.Jump) != 0) return -1;
  return Inflate();
}

// For example, 1 gives "1 byte" and 0 gives "0 bytes".
std::string Size(uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

std::string CrcProblem(uint32_t computed, uint32_t declared) {
  return "the CRC of its data, " + Hex32(computed) + ", differs from the declared " +
         Hex32(declared);
}

// For example, with a declared size of 8, producing 10 gives "inflates to more than its declared 8
// bytes", and producing 5 gives "inflates to 5 bytes, but its declared size is 8 bytes".
std::string LengthProblem(uint64_t produced, uint32_t declared, const char* verb) {
  if (produced > declared) return std::string(verb) + " more than its declared " + Size(declared);
  return std::string(verb) + " " + Size(produced) + ", but its declared size is " + Size(declared);
}

// The bytes as they are: read, copied, and their CRC.
std::string ReadThrough(const InputFile& in, uint64_t from, uint32_t count,
                        const std::function<void(const uint8_t*, size_t)>& copy, uint32_t* crc) {
  // The buffer never exceeds kChunk, and is smaller for small entries.
  std::vector<uint8_t> buffer((size_t)std::min<uint32_t>(count, kChunk));
  uint32_t sum = 0;
  while (count) {
    size_t n = std::min<size_t>(count, buffer.size());
    if (!in.ReadAt(from, buffer.data(), n)) return "its data run past the end of the file";
    if (copy) copy(buffer.data(), n);
    sum = Crc32Of(sum, buffer.data(), (uint32_t)n);
    from += n;
    count -= (uint32_t)n;
  }
  if (crc) *crc = sum;
  return "";
}

// Sets up the decoder and g_Test, inflates through the hooks, then requires three things: the
// stream ends exactly at the compressed size, the output has the declared length, and the CRC
// matches.
std::string InflateEntry(const InputFile& in, const LocalRecord& r,
                         const std::function<void(const uint8_t*, size_t)>& copy) {
  DecoderScope scope(TestRead, TestWrite);
  if (!scope.Ok()) return "out of memory for the decoder";
  g_Test.In = &in;
  g_Test.Position = r.DataStart;
  g_Test.Copy = &copy;
  g_Test.Produced = 0;
  g_Test.Declared = r.UncompressedSize;
  g_Test.Stop = kStopNone;
  g_Test.Error.clear();
  ByteSource& source = g_Decoder.Source;
  source.Archive = 0;  // TestRead knows the file
  source.RemainingCompressed = r.CompressedSize;
  g_Decoder.Sink.Output = 0;
  g_Decoder.Hooks.ReadFailed = TestReadFailed;
  g_Decoder.Hooks.CheckWrite = TestCheckWrite;
  g_Decoder.Hooks.OutOfMemory = TestOutOfMemory;
  // The CRC starts as all ones and is complemented at the end.
  g_Decoder.Crc32Register = 0xFFFFFFFFu;
  ResetByteSource();
  ResetOutputSink();

  int result = GuardedInflate();
  switch (g_Test.Stop) {
    case kStopNone:
      break;
    case kStopLonger:
      return LengthProblem(g_Test.Produced, r.UncompressedSize, "inflates to");
    case kStopShortRead:
      return "its data run past the end of the file";
    case kStopReadError:
      return g_Test.Error;
    case kStopMemory:
      return "out of memory for the decoder";
  }
  if (result != 0) {
    // When every compressed byte has been consumed and decoding still fails, the stream may need
    // bytes past its compressed size.
    if (source.RemainingCompressed == 0 && source.Available == 0)
      return "its deflate stream is damaged or needs bytes past its compressed size (" +
             Size(r.CompressedSize) + ")";
    return "its deflate stream is damaged (it does not decode)";
  }
  const InflateState& bits = g_Decoder.Bits;
  // Compressed bytes not yet read, bytes buffered, and whole bytes left in the bit buffer (beyond
  // those counted as read past the end). All of these must be zero.
  uint64_t unused = (uint64_t)source.RemainingCompressed + source.Available +
                    (uint64_t)((bits.BitCount - bits.PastEndBits) >> 3);
  if (unused)
    return "its deflate stream ends " + Size(unused) + " before its compressed size (" +
           Size(r.CompressedSize) + ")";
  OutputSink& sink = g_Decoder.Sink;
  // Output still in the sink's buffer has not passed through TestWrite, so it is added to the CRC
  // and to the count here.
  if (sink.Count > 0) {
    UpdateCrc32(sink.OutputBuffer, (uint32_t)sink.Count);
    g_Test.Produced += (uint32_t)sink.Count;
  }
  if (g_Test.Produced != r.UncompressedSize)
    return LengthProblem(g_Test.Produced, r.UncompressedSize, "inflates to");
  uint32_t crc = ~g_Decoder.Crc32Register;
  if (crc != r.Crc) return CrcProblem(crc, r.Crc);
  return "";
}

}  // namespace

// Checks one entry's data as the self-extractor will read them. It returns an empty string when
// they pass, or the problem otherwise. Every byte read goes through `copy`.
std::string TestEntryData(const InputFile& in, const LocalRecord& r,
                          const std::function<void(const uint8_t*, size_t)>& copy, bool* tested) {
  *tested = false;
  // A folder passes only with no data at all, or with an unencrypted deflate stream that inflates
  // to nothing.
  if (r.Folder) {
    // A folder's data are passed over: they may be nothing, or an empty
    // deflate stream, but never contents that would silently be dropped.
    bool emptyStream = r.Method == kMethodDeflated && !r.Encrypted() && r.CompressedSize != 0 &&
                       r.UncompressedSize == 0;
    if (r.CompressedSize == 0 && r.UncompressedSize == 0) {
      *tested = true;
      return "";
    }
    if (emptyStream && InflateEntry(in, r, copy).empty()) {
      *tested = true;
      return "";
    }
    return "a folder entry that carries data (" + Size(r.CompressedSize) + " stored for " +
           Size(r.UncompressedSize) + "), which the self-extractor passes over";
  }
  if (r.Method != kMethodStored && r.Method != kMethodDeflated)
    return "compression method " + std::to_string(r.Method) +
           ", which the self-extractor cannot extract";
  // Without the password only lengths can be checked. The data are copied through, and no CRC is
  // computed.
  if (r.Encrypted()) {
    if (r.CompressedSize < kEncryptionHeaderSize)
      return Size(r.CompressedSize) + " of data, too few for its 12-byte encryption header";
    // For example, 112 stored bytes must declare 100 once the 12-byte header is taken off.
    if (r.Method == kMethodStored && r.CompressedSize - kEncryptionHeaderSize != r.UncompressedSize)
      return "stored with " + Size(r.CompressedSize - kEncryptionHeaderSize) +
             " after its encryption header, but its declared size is " + Size(r.UncompressedSize);
    return ReadThrough(in, r.DataStart, r.CompressedSize, copy, nullptr);
  }
  std::string problem;
  // No compressed bytes, for either method: the output is empty, so the declared size must be 0
  // and the CRC 0.
  if (r.CompressedSize == 0) {
    // No data: nothing is decoded, the output is empty.
    if (r.UncompressedSize != 0)
      problem = LengthProblem(0, r.UncompressedSize, "holds");
    else if (r.Crc != 0)
      problem = CrcProblem(0, r.Crc);
  } else if (r.Method == kMethodStored) {
    if (r.CompressedSize != r.UncompressedSize)
      return "stored with " + Size(r.CompressedSize) + ", but its declared size is " +
             Size(r.UncompressedSize);
    uint32_t crc = 0;
    problem = ReadThrough(in, r.DataStart, r.CompressedSize, copy, &crc);
    if (problem.empty() && crc != r.Crc) problem = CrcProblem(crc, r.Crc);
  } else {
    problem = InflateEntry(in, r, copy);
  }
  *tested = problem.empty();
  return problem;
}
