// Will the payload extract on Windows as it stands? Names that Windows takes
// as one (case does not count), device names, characters Windows names
// cannot hold, a final dot or blank, paths that the default folder pushes
// over the self-extractor's limit, and more entries or bytes than the format
// holds. `qsfx build` refuses on these (or warns, when asked to), and
// `qsfx test` reports the same findings for what it tests.
#ifndef QSFX_BUILDER_ZIP_PAYLOAD_CHECKS_H
#define QSFX_BUILDER_ZIP_PAYLOAD_CHECKS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "builder/zip/file_io.h"

struct ZipScan;

struct PayloadEntry {
  // UTF-8 (a ZIP's name bytes as stored when they are not), parts separated
  // by '/' (or '\\', see below), folders ending in a separator.
  std::string Name;
  bool Folder = false;
  uint64_t Size = 0;  // uncompressed bytes
  // A name written on a Unix host: '\\' is a character of the name there,
  // while the self-extractor takes it as a separator.
  bool BackslashIsCharacter = false;
};

struct PayloadFacts {
  std::vector<PayloadEntry> Entries;
  std::string FolderText;        // the --folder header text ("" or relative: a typical base)
  bool TempFolder = false;       // installer mode's temporary folder (--temp)
  bool NamesMustBeUtf8 = false;  // folder input, whose names are written as UTF-8
  uint64_t ArchiveSize = 0;      // bytes of the archive; 0 when not known yet
};

enum class PayloadRule {
  kSameName,           // equal after case folding, or a file and a folder
  kDeviceName,         // CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$
  kReservedCharacter,  // < > : " | ? * (and '\\' from a Unix host)
  kControlCharacter,   // 0x00-0x1F
  kFinalDotOrBlank,    // a part ending in '.' or ' '
  kRefusedByStub,      // anything else the self-extractor refuses ('..', a drive, ...)
  kPathLength,         // the default folder and the name over the stub's limit
  kNameLength,         // over 200 bytes
  kNotUtf8,            // folder input: a name that is not UTF-8
  kEntryCount,         // more than 65,535 entries
  kFileSize,           // a file of 4 GiB or more
  kArchiveSize,        // the archive over 4 GiB
};

struct PayloadProblem {
  PayloadRule Rule;
  std::vector<std::string> Names;  // the entries concerned; a collision lists its whole group
  std::string Text;                // one line naming them and the rule
  // Name rules may be overridden by whoever knows better; limits and names
  // that cannot be written may not.
  bool Overridable() const;
};

// Every problem, each colliding group once; entries in the order given.
std::vector<PayloadProblem> CheckPayload(const PayloadFacts& facts);

// For a build: with no problem, nothing; else a Refusal listing every
// problem, one per line. With `allowUnsafe` the name problems become
// `warnings` and only the others refuse.
void EnforcePayloadChecks(const PayloadFacts& facts, bool allowUnsafe,
                          std::vector<std::string>* warnings);

// The entries of a scanned archive: names as the scan holds them, '\\' a
// character for names from Unix hosts (by the central headers' host byte).
std::vector<PayloadEntry> PayloadEntriesOf(const InputFile& input, const ZipScan& scan);

// The findings for the archive in a ZIP file or a self-extractor, for
// `qsfx test`; none when the archive cannot be scanned (the run says why).
std::vector<PayloadProblem> CheckArchiveFile(const std::string& path, const std::string& folderText,
                                             bool tempFolder);

// The folder the paths are measured under, as shown in the messages, and
// its length in characters (UTF-16 units). An empty folder text stands for
// the user's TEMP folder, "." and relative texts for a download folder under
// it; "<user>" counts as a name of 20 characters.
struct AssumedFolder {
  std::string Shown;
  size_t Length = 0;
};
AssumedFolder AssumeDestination(const std::string& folderText, bool tempFolder);

// UTF-8 as Windows can take it: no overlong forms, no surrogates, nothing
// past U+10FFFF.
bool IsUtf8(const std::string& text);
// A name in quotes for messages: UTF-8 kept, control characters and bytes
// that are not UTF-8 as \xHH.
std::string ShownName(const std::string& name);

#endif
