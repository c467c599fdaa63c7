// The build: stub, section, archive, configuration, seal.
#include "builder/make/sfx_builder.h"

#include <errno.h>
#include <stdio.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>

#include "builder/inspect/sfx_inspect.h"
#include "archive/zip_format.h"
#include "builder/zip/file_io.h"
#include "builder/zip/payload_checks.h"
#include "builder/make/folder_zip.h"
#include "builder/zip/pe_image.h"
#include "builder/make/span.h"
#include "builder/zip/stub_seal.h"
#include "builder/zip/zip_rewrite.h"
#include "builder/zip/zip_scan.h"
#include "decode/decoder.h"
#include "platform/text.h"
#include "core/settings.h"
#include "core/stub_config.h"
#include "stub/startup.h"

namespace {

// The refusal in LoadStub names this cap in its text as 64 MiB, so the message has to change with
// it. Checking the size before reading keeps the buffer and the (size_t) cast bounded.
const uint64_t kMaxStubSize = 64u << 20;
// Indexed in the same order as BuildOptions::Texts and kHeaderTextLimits, so a refusal names the
// option the user actually gave.
const char* const kTextNames[kTextCount] = {"destination folder (--folder)", "owner text (--owner)",
                                            "start-up prompt (--prompt)", "caption (--caption)",
                                            "information text (--info)"};

// Refuses a text that is not UTF-8 (overlong forms, surrogates and code
// points past U+10FFFF included), naming the option and the first bad byte.
void RequireUtf8(const std::string& text, const std::string& what) {
  // FirstInvalidUtf8 returns npos when the whole text is valid, and otherwise the index of the
  // first byte that begins no valid sequence.
  size_t at = FirstInvalidUtf8(text);
  if (at == std::string::npos) return;
  char hex[8];
  // The cast through uint8_t stops a high char from sign-extending into eight hex digits. The
  // position is reported 1-based: a bad byte 0xC0 at index 4 reads "byte 5 (0xC0)".
  snprintf(hex, sizeof hex, "0x%02X", (unsigned)(uint8_t)text[at]);
  throw Refusal("the " + what + " is not valid UTF-8: byte " + std::to_string(at + 1) + " (" + hex +
                ") begins no valid sequence");
}

// Builds the tail of a size refusal. For pure ASCII, bytes and characters are the same count, so
// it speaks of characters. A 300-byte ASCII text with limit 256 gives " has 300 characters; its
// limit is 256".
std::string Limit(const std::string& text, uint32_t limit) {
  bool ascii = !HasNonAscii(text);
  return " has " + std::to_string(text.size()) + (ascii ? " characters" : " bytes as UTF-8") +
         "; its limit is " + std::to_string(limit) + (ascii ? "" : " bytes");
}

}  // namespace

// Reads the whole stub into memory and refuses it unless its PE headers parse and it is not
// already a self-extractor. It must also be unsigned, have its sections within the file, and hold
// exactly one configuration block inside a section's data.
LoadedStub LoadStub(const std::string& path) {
  InputFile file;
  file.Open(path, "stub");
  const std::string unusable = "the stub '" + path + "' is unusable: ";
  if (file.Size() > kMaxStubSize) throw Refusal(unusable + "it is larger than 64 MiB");
  LoadedStub stub;
  stub.Bytes.resize((size_t)file.Size());
  if (!file.ReadAt(0, stub.Bytes.data(), stub.Bytes.size()))
    throw Refusal("cannot read the stub '" + path + "'");
  std::string why;
  if (!ParsePeHeaders(stub.Bytes.data(), stub.Bytes.size(), &stub.Image, &why))
    throw Refusal(unusable + why);
  for (const PeSection& s : stub.Image.Sections)
    if (memcmp(s.Name, kSectionName, 8) == 0)
      throw Refusal(unusable +
                    "it already has a _quillo_ section (it is a self-extractor, not a stub)");
  // Adding a section changes the image, so any existing Authenticode signature would no longer
  // match it.
  if (stub.Image.SecurityOffset != 0 || stub.Image.SecuritySize != 0)
    throw Refusal(unusable + "it is signed; sign the finished self-extractor instead");
  if (stub.Image.RawEnd() > stub.Bytes.size())
    throw Refusal(unusable + "its sections run past the end of the file");
  size_t count = 0;
  // The count must be exactly one, so that ConfigOffset is unambiguous; MakeSfxHead and the seal
  // write StubConfig at that offset.
  int64_t at = FindConfigSignature(stub.Bytes.data(), stub.Bytes.size(), &count);
  if (count == 0) throw Refusal(unusable + "no configuration block (its signature was not found)");
  if (count > 1)
    throw Refusal(unusable + "the configuration signature occurs " + std::to_string(count) +
                  " times; it must occur exactly once");
  bool inSection = false;
  // The whole kStubConfigSize block, not just its signature, must lie inside one section's raw
  // bytes. The sums are taken in 64 bits so they cannot wrap.
  for (const PeSection& s : stub.Image.Sections)
    if ((uint64_t)at >= s.PointerToRawData &&
        (uint64_t)at + kStubConfigSize <= (uint64_t)s.PointerToRawData + s.SizeOfRawData)
      inSection = true;
  if (!inSection)
    throw Refusal(unusable + "its configuration block is not inside a section's data");
  // The cast to uint32_t cannot truncate, because the file is at most 64 MiB.
  stub.ConfigOffset = (uint32_t)at;
  return stub;
}

// Branding runs on the loaded stub before the head is made, since rebranding may grow or shrink
// the resource section and so the stub's size.
void BrandStub(LoadedStub* stub, const BuildOptions& o) {
  Branding branding;
  std::string why;
  if (!o.IconPath.empty()) {
    InputFile file;
    file.Open(o.IconPath, "icon");
    if (file.Size() > (4u << 20))
      throw Refusal("the icon '" + o.IconPath + "' is unusable: it is larger than 4 MiB");
    std::vector<uint8_t> bytes((size_t)file.Size());
    if (!file.ReadAt(0, bytes.data(), bytes.size()))
      throw Refusal("cannot read the icon '" + o.IconPath + "'");
    if (!ParseIconFile(bytes, &branding.Icon, &why))
      throw Refusal("the icon '" + o.IconPath + "' is unusable: " + why);
    branding.HasIcon = true;
  }
  // Any one non-empty version text turns on version branding. When all four are empty, the stub's
  // own version information is left alone.
  for (const std::string& text : o.VersionTexts) branding.HasVersion |= !text.empty();
  if (branding.HasVersion && !MakeVersionResource(o.VersionTexts, &branding.Version, &why))
    throw Refusal(why);
  // With neither icon nor version given, the stub's bytes and headers stay exactly as loaded.
  if (!branding.HasIcon && !branding.HasVersion) return;
  const std::string unusable = "the stub '" + o.StubPath + "' cannot be branded: ";
  if (!RebrandImage(&stub->Bytes, stub->Image, branding, &why)) throw Refusal(unusable + why);
  // RebrandImage changes section sizes and SizeOfImage. The headers are parsed again so that
  // stub->Image describes the new bytes that AddSection and MakeSfxHead will use.
  if (!ParsePeHeaders(stub->Bytes.data(), stub->Bytes.size(), &stub->Image, &why))
    throw Refusal(unusable + why);
  // StubConfig lies in a section before the resources, which alone moved.
  if (FindConfigSignature(stub->Bytes.data(), stub->Bytes.size()) != (int64_t)stub->ConfigOffset)
    throw Refusal(unusable + "its configuration block lies in its resource section");
}

namespace {

// Sums the sizes of the folder's files, used only as the progress total. A file that stat cannot
// reach adds nothing rather than failing the build.
uint64_t FolderBytes(const std::string& folder, const std::vector<FolderItem>& items) {
  uint64_t total = 0;
  struct stat st;
  for (const FolderItem& item : items)
    if (!item.IsFolder && stat((folder + "/" + item.Name).c_str(), &st) == 0)
      total += (uint64_t)st.st_size;
  return total;
}

// Compares device and inode, so two spellings of one file, or a hard link, count as the same. It
// is false whenever either path does not exist, as with an output not yet written.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

void CheckPaths(const BuildOptions& o) {
  if (o.Input.empty()) throw Refusal("no input given: name a ZIP archive or a folder");
  if (o.Output.empty()) throw Refusal("no output file given (-o OUT.exe)");
  struct stat st;
  if (stat(o.Output.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    throw Refusal("the output '" + o.Output + "' is a folder");
  if (SameFile(o.Input, o.Output))
    throw Refusal("the output would overwrite the input '" + o.Input + "'");
  if (SameFile(o.StubPath, o.Output))
    throw Refusal("the output would overwrite the stub '" + o.StubPath + "'");
}

// A self-extractor made by this builder: a PE file whose last section is ours.
bool IsSelfExtractorFile(const std::string& path) {
  InputFile file;
  file.Open(path, "input");
  // Only the first 64 KiB is read, on the assumption that the PE headers lie within it. A shorter
  // file is read whole.
  std::vector<uint8_t> headers((size_t)std::min<uint64_t>(file.Size(), 0x10000));
  // The size test comes first so that headers[0] and headers[1] are never read from a 0- or 1-byte
  // file.
  if (headers.size() < 2 || !file.ReadAt(0, headers.data(), headers.size()) || headers[0] != 'M' ||
      headers[1] != 'Z')
    return false;
  PeImage pe;
  std::string why;
  // Only the last section's name is compared. A file that is not a valid PE is simply not a
  // self-extractor here, not an error.
  return ParsePeHeaders(headers.data(), headers.size(), &pe, &why) && !pe.Sections.empty() &&
         memcmp(pe.Sections.back().Name, kSectionName, 8) == 0;
}

// A self-extractor as input: it must verify; its texts, command, flags and
// stub CRC choice go into `o` wherever the options do not say otherwise
// (unless ResetConfig). Returns where its archive ends in the file.
uint64_t TakeSelfExtractor(BuildOptions* o) {
  // The input must pass every check of the inspector. The first failing check is quoted in the
  // refusal.
  Inspection in = InspectSelfExtractor(o->Input);
  const std::string name = "'" + o->Input + "'";
  if (const SfxCheck* failure = in.FirstFailure())
    throw Refusal(name + " is a self-extractor that fails verification (" + failure->Name + ": " +
                  failure->Detail + "); build from its original archive instead");
  const ConfigFields& f = in.Config;
  if (f.Flags & kFlagSpanned)
    throw Refusal(name +
                  " is the first disk of a spanned set, which does not hold the whole archive; "
                  "build from the original archive instead");
  InputFile file;
  file.Open(o->Input, "input");
  uint8_t end[zipfmt::kEndRecordSize];
  // EocdOffset 0 means the configuration records no end record. The archive ends after the fixed
  // record and its comment: an end record at 1,000,000 with a 10-byte comment ends at 1,000,032
  // with the standard 22-byte record. Bytes after that, such as a signature, are cut off later by
  // EndAt.
  if (f.EocdOffset == 0 || !file.ReadAt(f.EocdOffset, end, sizeof end))
    throw Refusal(name + " is a self-extractor without an end record");
  uint64_t archiveEnd =
      (uint64_t)f.EocdOffset + zipfmt::kEndRecordSize + ReadLe16(end + zipfmt::kEndCommentLength);
  // With ResetConfig, only the archive is taken; the options keep exactly what the command line
  // gave.
  if (o->ResetConfig) return archiveEnd;

  // When the input holds no texts and nothing was given, the output carries no header texts
  // either.
  bool anyText = o->RunGiven;
  for (bool given : o->TextGiven) anyText |= given;
  if (!in.HasTexts && !anyText) o->WriteHeaderTexts = false;
  if (o->WriteHeaderTexts) {
    // A text given on the command line wins, even an empty one; only texts not given are taken
    // from the input.
    for (int i = 0; i < kTextCount; ++i)
      if (!o->TextGiven[i] && in.HasTexts) o->Texts[i] = in.Texts[i];
    // The command is inherited with its temporary-folder flag. The OR keeps a --temp given on the
    // command line.
    if (!o->RunGiven && in.HasRunCommand) {
      o->RunGiven = true;
      o->RunCommand = in.RunCommand;
      o->RunInTemp = o->RunInTemp || (f.Flags & kFlagRunInTemp) != 0;
    }
  }
  // The installer flags come with the command above; the caption flag with
  // the caption text or as a flag of its own.
  o->Flags |= f.Flags & ~(uint32_t)(kFlagRunProgram | kFlagRunInTemp);
  // Without header texts there is no caption to show, so the inherited caption flag is dropped.
  if (!o->WriteHeaderTexts) o->Flags &= ~(uint32_t)kFlagCaption;
  // An input sealed without StubCrc yields an output sealed without it too.
  if (f.StubCrc == 0) o->WriteStubCrc = false;
  return archiveEnd;
}

}  // namespace

// The command is checked before the texts, but is stored after them. With texts "C:\x", "", "",
// "", "" and no command, the block is 9 bytes: 4 characters and five terminators.
std::vector<uint8_t> HeaderTextBlock(const std::string (&texts)[kTextCount],
                                     const std::string* command) {
  std::vector<uint8_t> block;
  if (command) {
    RequireUtf8(*command, "command to run (--run)");
    if (command->size() > kRunCommandLimit)
      throw Refusal("the command to run" + Limit(*command, kRunCommandLimit));
    // A NUL inside a text would end it early when the stub reads it as NUL-terminated, and it
    // would shift every text after it.
    if (command->find('\0') != std::string::npos)
      throw Refusal("the command to run contains a NUL character");
  }
  for (int i = 0; i < kTextCount; ++i) {
    RequireUtf8(texts[i], kTextNames[i]);
    if (texts[i].size() > kHeaderTextLimits[i])
      throw Refusal(std::string("the ") + kTextNames[i] + Limit(texts[i], kHeaderTextLimits[i]));
    if (texts[i].find('\0') != std::string::npos)
      throw Refusal(std::string("the ") + kTextNames[i] + " contains a NUL character");
    block.insert(block.end(), texts[i].begin(), texts[i].end());
    block.push_back(0);
  }
  if (command) {
    block.insert(block.end(), command->begin(), command->end());
    block.push_back(0);
  }
  // The message states the limit as a number, so it must be kept equal to kMaxHeaderBlock.
  if (block.size() > kMaxHeaderBlock)
    throw Refusal("the header texts take " + std::to_string(block.size()) +
                  " bytes with their terminators; at most 1256 are allowed");
  return block;
}

namespace {

// A name as Windows compares it: upper case (ASCII), '\\' for '/'.
std::string WindowsKey(const std::string& name) {
  // Only ASCII letters are folded. For example, "bin/Setup.exe" becomes "BIN\SETUP.EXE", while
  // non-ASCII letters compare exactly.
  std::string key = name;
  for (char& c : key) {
    if (c == '/') c = '\\';
    if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
  }
  return key;
}

}  // namespace

void CheckRunCommand(const std::string& command, const std::vector<std::string>& entryNames,
                     const std::vector<bool>& isFolder) {
  // SplitRunCommand fills this buffer with the program part. On success, arguments points at what
  // follows it.
  char program[kPathSize];
  const char* arguments = nullptr;
  if (command.empty()) throw Refusal("the command to run is empty");
  // The size and NUL tests come before c_str(), so SplitRunCommand sees the whole command and
  // never a truncated one.
  if (command.size() > kRunCommandLimit || command.find('\0') != std::string::npos ||
      !SplitRunCommand(command.c_str(), program, &arguments))
    throw Refusal("the command to run '" + command +
                  "' does not start with a program named relative to the extraction folder "
                  "(no drive, no leading separator, no '..', no device name, quotes closed)");
  std::string wanted = WindowsKey(program);
  // Folder entries never match, and the first file that matches accepts the command. isFolder must
  // be as long as entryNames.
  for (size_t i = 0; i < entryNames.size(); ++i)
    if (!isFolder[i] && WindowsKey(entryNames[i]) == wanted) return;
  throw Refusal("the command to run names '" + std::string(program) +
                "', which is not a file in the archive");
}

std::string DefaultStubPath() {
  // The running qsfx by its resolved path: the build's bin folder keeps the
  // stub beside it, an installed qsfx (PREFIX/bin) finds it in PREFIX/lib/qsfx.
  char self[PATH_MAX];
  // readlink does not NUL-terminate, hence the room left for the terminator and the explicit
  // terminator below. On failure the bare name is used, relative to the working folder.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "qsfx-stub.exe";
  self[n] = 0;
  std::string folder = FolderOf(self);
  std::string beside = folder + "/qsfx-stub.exe";
  std::string installed = folder + "/../lib/qsfx/qsfx-stub.exe";
  // The installed path is chosen only when the stub is missing beside qsfx and present there.
  // Otherwise the path beside qsfx is returned, even when neither exists.
  if (access(beside.c_str(), F_OK) != 0 && access(installed.c_str(), F_OK) == 0) return installed;
  return beside;
}

SfxHead MakeSfxHead(const LoadedStub& stub, const std::string& stubPath,
                    const std::vector<uint8_t>& texts, bool headerTexts, uint64_t archiveLength,
                    int64_t eocdInArchive, uint32_t totalSize, uint32_t flags) {
  // Layout: the stub as it is, then the section at the next file-alignment
  // boundary (after any bytes the stub carries past its last section).
  const PeImage& pe = stub.Image;
  // The stub size is rounded up to FileAlignment: a 70,000-byte stub with 512-byte alignment puts
  // the section at 70,144.
  uint64_t sectionRaw = AlignUp((uint32_t)stub.Bytes.size(), pe.FileAlignment);
  uint64_t content = texts.size() + archiveLength;
  // A section without any bytes would have no size at all.
  if (content == 0) content = 1;
  // With 1,000 bytes of texts and archive and 512-byte alignment, rawSize is 1,024 and fileSize is
  // 70,144 + 1,024 = 71,168.
  uint64_t rawSize = (content + pe.FileAlignment - 1) / pe.FileAlignment * pe.FileAlignment;
  uint64_t fileSize = sectionRaw + rawSize;
  std::string tooBig = SizeLimitProblem(fileSize, "the self-extractor would be");
  if (!tooBig.empty()) throw Refusal(tooBig);
  // This keeps content plus one SectionAlignment inside 32 bits, as the uint32_t ContentSize and
  // the offsets written below require.
  if (content > 0xFFFFFFFFull - pe.SectionAlignment)
    throw Refusal("the self-extractor would exceed 4 GiB, which its 32-bit offsets cannot address");
  SfxHead head;
  // HeaderOffset 0 tells the stub that there are no header texts.
  head.HeaderOffset = headerTexts ? (uint32_t)sectionRaw : 0;
  head.ArchiveStart = (uint32_t)(sectionRaw + texts.size());
  // eocdInArchive is relative to the archive's first byte; this converts it to a file offset.
  head.EocdOffset = eocdInArchive < 0 ? 0 : (uint32_t)(head.ArchiveStart + eocdInArchive);
  head.Flags = flags;
  head.FileSize = fileSize;

  head.Bytes = stub.Bytes;
  // Resizing fills the gap from the stub's end to sectionRaw with zeros and makes room for the
  // texts. The head ends exactly where the archive will start.
  head.Bytes.resize(head.ArchiveStart, 0);
  if (!texts.empty()) memcpy(head.Bytes.data() + sectionRaw, texts.data(), texts.size());
  NewSection section;
  memcpy(section.Name, kSectionName, 8);
  section.Characteristics = kSectionCharacteristics;
  section.PointerToRawData = (uint32_t)sectionRaw;
  section.ContentSize = (uint32_t)content;
  std::string why;
  if (!AddSection(&head.Bytes, pe, section, &why))
    throw Refusal("the stub '" + stubPath + "' is unusable: " + why);

  uint8_t* cfg = head.Bytes.data() + stub.ConfigOffset;
  // StubCrc is zeroed here and filled in only by SealHead, after all the bytes are known.
  WriteLe32(cfg + kCfgStubCrc, 0);
  WriteLe32(cfg + kCfgArchiveStart, head.ArchiveStart);
  WriteLe32(cfg + kCfgHeaderOffset, head.HeaderOffset);
  WriteLe32(cfg + kCfgEocdOffset, head.EocdOffset);
  WriteLe32(cfg + kCfgTotalSize, totalSize);
  WriteLe32(cfg + kCfgFlags, flags);
  WriteLe16(cfg + kCfgCompleteMarker, 0xFFFF);
  WriteLe32(cfg + kCfgEntryPointCheck, pe.AddressOfEntryPoint);
  return head;
}

void WriteSelfExtractor(OutputFile* out, SfxHead* head, const LoadedStub& stub, bool withCrc,
                        const std::function<void(OutputFile*)>& writeArchive) {
  out->Write(head->Bytes.data(), head->Bytes.size());
  // The head is rewritten at offset 0 after sealing, so only the bytes after it can be checksummed
  // as they stream out. SealHead combines them with the head using the residue.
  out->Checksum = PeChecksum();  // from here on: the bytes after the head
  writeArchive(out);
  // writeArchive may not write past the size the head was made for. Any shortfall up to FileSize
  // is written as zero padding.
  if (out->Position() > head->FileSize)
    throw Refusal("internal error: the section came out the wrong size");
  out->WriteZeros((size_t)(head->FileSize - out->Position()));
  // SealHead fills StubCrc and the PE checksum into the head's bytes. Their size is unchanged, so
  // rewriting them at offset 0 overwrites only the head.
  SealHead(&head->Bytes, stub.ConfigOffset, stub.Image, head->Flags, withCrc,
           out->Checksum.Residue(), (uint32_t)head->FileSize);
  out->WriteAt(0, head->Bytes.data(), head->Bytes.size());
}

// Only Refusal and bad_alloc become a Message with Ok false; any other exception leaves this
// function.
BuildResult BuildSelfExtractor(const BuildOptions& given) {
  BuildResult result;
  try {
    BuildCrc32Table();
    // A copy is made, since TakeSelfExtractor fills in whatever the options left open.
    BuildOptions o = given;
    CheckPaths(o);
    // A self-extractor as input gives its texts and flags before they are used.
    struct stat st;
    uint64_t sfxArchiveEnd = 0;
    // Only regular files are probed, so a folder input is never opened as a PE.
    if (stat(o.Input.c_str(), &st) == 0 && S_ISREG(st.st_mode) && IsSelfExtractorFile(o.Input))
      sfxArchiveEnd = TakeSelfExtractor(&o);
    // The flags are taken after TakeSelfExtractor has merged the input's flags into o.Flags.
    uint32_t flags = o.Flags;
    if (o.RunInTemp && !o.RunGiven) throw Refusal("--temp needs a command to run (--run)");
    if ((flags & kFlagOverwrite) && (flags & kFlagSkipExisting))
      throw Refusal("--overwrite and --skip-existing (flags 0x2 and 0x4) exclude each other");
    if (o.RunGiven) {
      if (!o.WriteHeaderTexts)
        throw Refusal(
            "--run was given together with --no-header-texts; the command is stored "
            "after the header texts");
      flags |= kFlagRunProgram | (o.RunInTemp ? (uint32_t)kFlagRunInTemp : 0u);
    } else if (flags & (kFlagRunProgram | kFlagRunInTemp)) {
      throw Refusal("the installer flags 0x400 and 0x2000 are set by --run and --temp only");
    }
    std::vector<uint8_t> texts;
    if (o.WriteHeaderTexts) {
      texts = HeaderTextBlock(o.Texts, o.RunGiven ? &o.RunCommand : nullptr);
      if (o.CaptionGiven) flags |= kFlagCaption;
      // Texts beyond ASCII are stored as UTF-8, and the stub is told so.
      if (HasNonAscii(std::string(texts.begin(), texts.end()))) flags |= kFlagUtf8Texts;
    } else {
      for (const std::string& t : o.Texts)
        if (!t.empty()) throw Refusal("header texts were given together with --no-header-texts");
      if (o.CaptionGiven) throw Refusal("--caption was given together with --no-header-texts");
    }
    CheckCodePage(o.OemCodePage);
    LoadedStub stub = LoadStub(o.StubPath);
    // Branding comes before MakeSfxHead, because the stub's size and headers may change.
    BrandStub(&stub, o);

    // The archive: the input itself, the folder zipped beside the output, or
    // the pieces of a split archive joined there.
    std::unique_ptr<OutputFile> folderZip;
    InputFile input;
    uint64_t spanSize = o.SpanSize;
    SplitArchive split;
    if (stat(o.Input.c_str(), &st) != 0)
      throw Refusal("cannot open the input '" + o.Input + "': " + strerror(errno));
    if (S_ISDIR(st.st_mode)) {
      std::vector<FolderItem> items =
          ListFolder(o.Input, o.Output, o.FollowLinks, &result.Warnings);
      EnforcePayloadChecks(
          PayloadFacts{FolderPayload(items), o.Texts[kTextFolder], o.RunInTemp, true, 0},
          o.AllowUnsafeNames, &result.Warnings);
      folderZip.reset(new OutputFile);
      folderZip->Create(o.Output, "qsfx-zip");
      ProgressStage stage(o.Progress, "zipping", items.size(), FolderBytes(o.Input, items));
      WriteFolderZip(o.Input, items, o.FollowLinks, o.Compression, folderZip.get());
      input.Open(folderZip->TemporaryPath(), "the folder's archive");
    } else if (!sfxArchiveEnd && FindSplitArchive(o.Input, &split)) {
      // A split archive becomes a spanned set, by default of its pieces' size.
      if (!spanSize) spanSize = split.PieceSize;
      folderZip.reset(new OutputFile);
      folderZip->Create(o.Output, "qsfx-join");
      JoinSplitArchive(split, folderZip.get());
      // The joined file is flushed so that reopening it for reading sees every byte.
      folderZip->Flush();
      input.Open(folderZip->TemporaryPath(), "the joined split archive");
    } else {
      input.Open(o.Input, "input");
      // A self-extractor's archive, whatever follows it (a signature).
      if (sfxArchiveEnd) input.EndAt(sfxArchiveEnd);
    }
    // Names to UTF-8 and Zip64 that fits to plain records, when the archive
    // needs either: rewritten beside the output, then scanned like any input.
    // A folder's archive is written here with the names the file system gave.
    std::unique_ptr<OutputFile> rewritten;
    InputFile rewrittenInput;
    const InputFile* archive = &input;
    ZipRewritePlan plan;
    // A folder's archive is left unplanned, so plan.Needed keeps its default and no rewrite
    // happens.
    if (!S_ISDIR(st.st_mode)) plan = PlanZipRewrite(input, o.OemCodePage);
    if (plan.Needed) {
      rewritten.reset(new OutputFile);
      rewritten->Create(o.Output, "qsfx-rewrite");
      WriteZipRewrite(input, plan, rewritten.get());
      rewritten->Flush();
      rewrittenInput.Open(rewritten->TemporaryPath(), "the rewritten archive");
      // Messages about the rewritten copy name the user's input instead of the temporary file.
      rewrittenInput.ShowAs(input.Path());
      archive = &rewrittenInput;
      result.Warnings.insert(result.Warnings.end(), plan.Warnings.begin(), plan.Warnings.end());
    }
    ZipScan scan = ScanZip(*archive);
    // A folder was already checked on its listed items; other inputs are checked now, on the
    // scanned entries and the archive's length.
    if (!S_ISDIR(st.st_mode))
      EnforcePayloadChecks(PayloadFacts{PayloadEntriesOf(*archive, scan), o.Texts[kTextFolder],
                                        o.RunInTemp, false, scan.Length()},
                           o.AllowUnsafeNames, &result.Warnings);
    if (scan.AnyEncrypted) flags |= kFlagEncrypted;
    if (o.RunGiven) {
      std::vector<std::string> names;
      std::vector<bool> folders;
      // Names and folder marks are kept as parallel vectors, in the form CheckRunCommand takes.
      for (const ZipEntryInfo& e : scan.Entries) {
        names.push_back(e.Name);
        folders.push_back(e.Folder);
      }
      CheckRunCommand(o.RunCommand, names, folders);
    }

    // A spanned set is written by BuildSpannedSet, which fills the result itself, so the
    // single-file path below is skipped.
    if (spanSize) {
      ProgressStage stage(o.Progress, "writing", scan.Entries.size(), scan.TotalSize);
      BuildSpannedSet(o, spanSize, stub, texts, flags, *archive, scan, &result);
      result.Ok = true;
      return result;
    }

    // The end record's offset is passed relative to the archive's start; MakeSfxHead turns it into
    // a file offset.
    SfxHead head =
        MakeSfxHead(stub, o.StubPath, texts, o.WriteHeaderTexts, scan.Length(),
                    (int64_t)(scan.EndRecord - scan.Start), (uint32_t)scan.TotalSize, flags);
    OutputFile out;
    out.Create(o.Output, "qsfx");
    ProgressStage stage(o.Progress, "writing", scan.Entries.size(), scan.TotalSize);
    WriteSelfExtractor(&out, &head, stub, o.WriteStubCrc,
                       [&](OutputFile* file) { CopyArchive(*archive, scan, file); });
    // Commit puts the finished file at the output path with mode 0755. Until then nothing is left
    // at the output path.
    out.Commit(0755);

    result.Ok = true;
    result.ArchiveStart = head.ArchiveStart;
    result.HeaderOffset = head.HeaderOffset;
    result.EocdOffset = head.EocdOffset;
    result.TotalSize = (uint32_t)scan.TotalSize;
    result.Flags = flags;
    // StubCrc is read back from the sealed head, where SealHead wrote it.
    result.StubCrc = ReadLe32(head.Bytes.data() + stub.ConfigOffset + kCfgStubCrc);
    result.FileSize = (uint32_t)head.FileSize;
    result.EntryCount = scan.EntryCount;
  } catch (const Refusal& refusal) {
    result.Message = refusal.what();
  } catch (const std::bad_alloc&) {
    result.Message = "out of memory";
  }
  return result;
}
