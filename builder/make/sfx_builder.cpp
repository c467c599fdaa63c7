// The build: stub, section, archive, configuration, seal.
#include "builder/make/sfx_builder.h"

#include <errno.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <new>

#include "builder/zip/file_io.h"
#include "builder/zip/payload_checks.h"
#include "builder/make/folder_zip.h"
#include "builder/make/pe_image.h"
#include "builder/make/span.h"
#include "builder/make/stub_seal.h"
#include "builder/zip/zip_scan.h"
#include "decode/decoder.h"
#include "platform/text.h"
#include "core/settings.h"
#include "core/stub_config.h"
#include "stub/startup.h"

namespace {

const uint64_t kMaxStubSize = 64u << 20;
const char* const kTextNames[kTextCount] = {"destination folder", "owner text", "start-up prompt",
                                            "caption", "information text"};

}  // namespace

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
  if (stub.Image.SecurityOffset != 0 || stub.Image.SecuritySize != 0)
    throw Refusal(unusable + "it is signed; sign the finished self-extractor instead");
  if (stub.Image.RawEnd() > stub.Bytes.size())
    throw Refusal(unusable + "its sections run past the end of the file");
  size_t count = 0;
  int64_t at = FindConfigSignature(stub.Bytes.data(), stub.Bytes.size(), &count);
  if (count == 0) throw Refusal(unusable + "no configuration block (its signature was not found)");
  if (count > 1)
    throw Refusal(unusable + "the configuration signature occurs " + std::to_string(count) +
                  " times; it must occur exactly once");
  bool inSection = false;
  for (const PeSection& s : stub.Image.Sections)
    if ((uint64_t)at >= s.PointerToRawData &&
        (uint64_t)at + kStubConfigSize <= (uint64_t)s.PointerToRawData + s.SizeOfRawData)
      inSection = true;
  if (!inSection)
    throw Refusal(unusable + "its configuration block is not inside a section's data");
  stub.ConfigOffset = (uint32_t)at;
  return stub;
}

namespace {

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

}  // namespace

std::vector<uint8_t> HeaderTextBlock(const std::string (&texts)[kTextCount],
                                     const std::string* command) {
  std::vector<uint8_t> block;
  if (command) {
    if (command->size() > kRunCommandLimit)
      throw Refusal("the command to run has " + std::to_string(command->size()) +
                    " characters; its limit is " + std::to_string(kRunCommandLimit));
    if (command->find('\0') != std::string::npos)
      throw Refusal("the command to run contains a NUL character");
  }
  for (int i = 0; i < kTextCount; ++i) {
    if (texts[i].size() > kHeaderTextLimits[i])
      throw Refusal(std::string("the ") + kTextNames[i] + " has " +
                    std::to_string(texts[i].size()) + " characters; its limit is " +
                    std::to_string(kHeaderTextLimits[i]));
    if (texts[i].find('\0') != std::string::npos)
      throw Refusal(std::string("the ") + kTextNames[i] + " contains a NUL character");
    block.insert(block.end(), texts[i].begin(), texts[i].end());
    block.push_back(0);
  }
  if (command) {
    block.insert(block.end(), command->begin(), command->end());
    block.push_back(0);
  }
  if (block.size() > kMaxHeaderBlock)
    throw Refusal("the header texts take " + std::to_string(block.size()) +
                  " bytes with their terminators; at most 1256 are allowed");
  return block;
}

namespace {

// A name as Windows compares it: upper case (ASCII), '\\' for '/'.
std::string WindowsKey(const std::string& name) {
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
  char program[kPathSize];
  const char* arguments = nullptr;
  if (command.empty()) throw Refusal("the command to run is empty");
  if (command.size() > kRunCommandLimit || command.find('\0') != std::string::npos ||
      !SplitRunCommand(command.c_str(), program, &arguments))
    throw Refusal("the command to run '" + command +
                  "' does not start with a program named relative to the extraction folder "
                  "(no drive, no leading separator, no '..', no device name, quotes closed)");
  std::string wanted = WindowsKey(program);
  for (size_t i = 0; i < entryNames.size(); ++i)
    if (!isFolder[i] && WindowsKey(entryNames[i]) == wanted) return;
  throw Refusal("the command to run names '" + std::string(program) +
                "', which is not a file in the archive");
}

std::string DefaultStubPath() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "qsfx-stub.exe";
  self[n] = 0;
  return FolderOf(self) + "/qsfx-stub.exe";
}

SfxHead MakeSfxHead(const LoadedStub& stub, const std::string& stubPath,
                    const std::vector<uint8_t>& texts, bool headerTexts, uint64_t archiveLength,
                    int64_t eocdInArchive, uint32_t totalSize, uint32_t flags) {
  // Layout: the stub as it is, then the section at the next file-alignment
  // boundary (after any bytes the stub carries past its last section).
  const PeImage& pe = stub.Image;
  uint64_t sectionRaw = AlignUp((uint32_t)stub.Bytes.size(), pe.FileAlignment);
  uint64_t content = texts.size() + archiveLength;
  // A section without any bytes would have no size at all.
  if (content == 0) content = 1;
  uint64_t rawSize = (content + pe.FileAlignment - 1) / pe.FileAlignment * pe.FileAlignment;
  uint64_t fileSize = sectionRaw + rawSize;
  if (fileSize > 0xFFFFFFFFull || content > 0xFFFFFFFFull - pe.SectionAlignment)
    throw Refusal("the self-extractor would exceed 4 GiB, which its 32-bit offsets cannot address");
  SfxHead head;
  head.HeaderOffset = headerTexts ? (uint32_t)sectionRaw : 0;
  head.ArchiveStart = (uint32_t)(sectionRaw + texts.size());
  head.EocdOffset = eocdInArchive < 0 ? 0 : (uint32_t)(head.ArchiveStart + eocdInArchive);
  head.Flags = flags;
  head.FileSize = fileSize;

  head.Bytes = stub.Bytes;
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
  out->Checksum = PeChecksum();  // from here on: the bytes after the head
  writeArchive(out);
  if (out->Position() > head->FileSize)
    throw Refusal("internal error: the section came out the wrong size");
  out->WriteZeros((size_t)(head->FileSize - out->Position()));
  SealHead(&head->Bytes, stub.ConfigOffset, stub.Image, head->Flags, withCrc,
           out->Checksum.Residue(), (uint32_t)head->FileSize);
  out->WriteAt(0, head->Bytes.data(), head->Bytes.size());
}

BuildResult BuildSelfExtractor(const BuildOptions& o) {
  BuildResult result;
  try {
    BuildCrc32Table();
    CheckPaths(o);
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
    } else {
      for (const std::string& t : o.Texts)
        if (!t.empty()) throw Refusal("header texts were given together with --no-header-texts");
      if (o.CaptionGiven) throw Refusal("--caption was given together with --no-header-texts");
    }
    LoadedStub stub = LoadStub(o.StubPath);

    // The archive: the input itself, the folder zipped beside the output, or
    // the pieces of a split archive joined there.
    std::unique_ptr<OutputFile> folderZip;
    InputFile input;
    uint64_t spanSize = o.SpanSize;
    struct stat st;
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
      WriteFolderZip(o.Input, items, o.FollowLinks, folderZip.get());
      input.Open(folderZip->TemporaryPath(), "the folder's archive");
    } else if (FindSplitArchive(o.Input, &split)) {
      // A split archive becomes a spanned set, by default of its pieces' size.
      if (!spanSize) spanSize = split.PieceSize;
      folderZip.reset(new OutputFile);
      folderZip->Create(o.Output, "qsfx-join");
      JoinSplitArchive(split, folderZip.get());
      folderZip->Flush();
      input.Open(folderZip->TemporaryPath(), "the joined split archive");
    } else {
      input.Open(o.Input, "input");
    }
    ZipScan scan = ScanZip(input);
    if (!S_ISDIR(st.st_mode))
      EnforcePayloadChecks(PayloadFacts{PayloadEntriesOf(input, scan), o.Texts[kTextFolder],
                                        o.RunInTemp, false, scan.Length()},
                           o.AllowUnsafeNames, &result.Warnings);
    if (scan.AnyEncrypted) flags |= kFlagEncrypted;
    if (o.RunGiven) {
      std::vector<std::string> names;
      std::vector<bool> folders;
      for (const ZipEntryInfo& e : scan.Entries) {
        names.push_back(e.Name);
        folders.push_back(e.Folder);
      }
      CheckRunCommand(o.RunCommand, names, folders);
    }

    if (spanSize) {
      BuildSpannedSet(o, spanSize, stub, texts, flags, input, scan, &result);
      result.Ok = true;
      return result;
    }

    SfxHead head =
        MakeSfxHead(stub, o.StubPath, texts, o.WriteHeaderTexts, scan.Length(),
                    (int64_t)(scan.EndRecord - scan.Start), (uint32_t)scan.TotalSize, flags);
    OutputFile out;
    out.Create(o.Output, "qsfx");
    WriteSelfExtractor(&out, &head, stub, o.WriteStubCrc,
                       [&](OutputFile* file) { CopyArchive(input, scan, file); });
    out.Commit(0755);

    result.Ok = true;
    result.ArchiveStart = head.ArchiveStart;
    result.HeaderOffset = head.HeaderOffset;
    result.EocdOffset = head.EocdOffset;
    result.TotalSize = (uint32_t)scan.TotalSize;
    result.Flags = flags;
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
