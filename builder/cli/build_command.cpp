// qsfx build: the command line over the builder. Like every command, it gets
// main's whole argv; its own arguments start at argv[2].
#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "builder/cli/cli_support.h"
#include "builder/cli/commands.h"
#include "builder/make/sfx_builder.h"
#include "builder/inspect/sfx_inspect.h"
#include "builder/make/span.h"
#include "core/stub_config.h"

namespace {

const int kExitOk = 0;
// Status for every refusal, whether of the command line or of the build itself; UsageError returns
// it so a case of the option switch can return its result at once.
const int kExitRefused = 2;

// Printed whole for -h or --help. The flag values it quotes are written into the text by hand, so
// a change to a flag option's bit needs a matching change here.
const char kBuildUsage[] =
    "usage: qsfx build ARCHIVE.zip|FOLDER|OLD.exe -o OUT.exe [options]\n"
    "  a self-extractor made by qsfx as input gives its archive, and its texts,\n"
    "  command and flags unless options change them (flag options add bits)\n"
    "  -o, --output OUT.exe   the self-extractor to write\n"
    "  --stub PATH            stub to use (default: qsfx-stub.exe beside qsfx, else\n"
    "                         ../lib/qsfx/ from qsfx's folder)\n"
    "  --folder TEXT          default destination folder (\".\" = the self-extractor's folder)\n"
    "  --owner TEXT           owner text (kept, never shown)\n"
    "  --prompt TEXT          start-up prompt shown before the dialog\n"
    "  --caption TEXT         caption of the prompt (sets the caption flag 0x10)\n"
    "  --info TEXT            text shown for the -info switch\n"
    "  --no-header-texts      write no header texts (HeaderOffset 0)\n"
    "  --overwrite            overwrite without prompting starts checked (0x2)\n"
    "  --skip-existing        keep existing files without asking (0x4; -overwrite\n"
    "                         overrides it)\n"
    "  --quiet-run            run without any window or box (0x10000; -noquiet\n"
    "                         overrides it)\n"
    "  --encrypted            ask for the password before the run (0x100; automatic\n"
    "                         when the archive holds encrypted entries)\n"
    "  --auto                 extract without waiting for the user (0x200)\n"
    "  --crc-after-headers    stub CRC leaves out the PE headers, for signing (0x800)\n"
    "  --span SIZE            make a spanned set: volumes of at most SIZE bytes (K, M\n"
    "                         suffixes), one per disk folder disk1/, disk2/, ... beside\n"
    "                         OUT.exe; a split archive (NAME.z01 ... NAME.zip) as input\n"
    "                         gives a spanned set of its pieces' size by default\n"
    "  --spanned              spanned archive (0x1000)\n"
    "  --first-volume-exe     volumes are .EXE files (0x8000): with --span the first\n"
    "                         volume is the self-extractor itself\n"
    "  --caption-title        the caption titles the main window (0x40000)\n"
    "  --prompt-question      the prompt asks Yes/No (0x80000)\n"
    "  --prompt-ok-cancel     ... with OK/Cancel instead (0x100000)\n"
    "  --flags N              further raw flag bits (decimal or 0x hex)\n"
    "  --no-stub-crc          StubCrc 0: no stub CRC check\n"
    "  --run \"PROG ARGS\"     installer mode (0x400): after extraction run PROG, a file\n"
    "                         the archive holds, in the extraction folder, wait for it\n"
    "                         and end with its exit status; the Unzip button reads Install\n"
    "  --temp                 ... in a new temporary folder, removed afterwards (0x2000)\n"
    "  --allow-unsafe-names   build even when names would not extract on Windows as they\n"
    "                         stand (same name but for case, device names, reserved\n"
    "                         characters, final dot or blank, paths too long): warnings;\n"
    "                         names the stub refuses (all but case and length) still\n"
    "                         stop its run, and qsfx verify reports them FAILED\n"
    "  --follow-links         folder input: take what symbolic links point to\n"
    "  --best                 folder input: compress harder (smaller, several times\n"
    "                         slower)\n"
    "  -j, --jobs N           folder input: compress on N threads (default: one per\n"
    "                         online CPU); the archive is the same for any N\n"
    "  --oem-codepage N       code page of names from DOS/Windows hosts without the UTF-8\n"
    "                         flag (default 437; e.g. 850, 866, 932); names are stored\n"
    "                         as UTF-8\n"
    "  --reset-config         with a self-extractor as input: take only its archive,\n"
    "                         not its texts, command and flags\n"
    "  --icon FILE.ico        the self-extractor's icon (an .ico file with one or more\n"
    "                         images) in place of the stub's\n"
    "  --product-name TEXT    version information: the product's name; any of these four\n"
    "                         options replaces the stub's version information with one\n"
    "                         that holds the texts given (UTF-8, 256 bytes each)\n"
    "  --product-version TEXT\n"
    "                         the product's version, also the file version (\"2.1\" gives\n"
    "                         the numbers 2.1.0.0)\n"
    "  --company TEXT         the company's name\n"
    "  --description TEXT     the file's description\n"
    "  --no-archiver-button   the dialog has no Run Quillo button (0x20000)\n"
    "  -q, --quiet            print nothing but errors\n"
    "  -h, --help             show this text\n"
    "On a terminal a build that takes longer than a second shows its progress.\n";

// Long options of qsfx build. Flag options carry their bit; the others an
// id of their own (above any flag bit's index in this table).
enum BuildOptionId : int {
  // Ids come in blocks that the default branch of the option switch tells apart by range alone, so
  // the blocks must not overlap: 0x1000 plus an index into kFlagOptionBits, 0x2000 plus a header
  // text index, and 0x3000 upward for the rest. The numbered blocks sit above any single-byte
  // value, so they cannot clash with a short option letter or with getopt's ':' and '?'.
  kOptFlagBase = 0x1000,  // kOptFlagBase + index into kFlagOptionBits
  kOptTextBase = 0x2000,  // kOptTextBase + header text index
  kOptHelp = 'h',
  kOptOutput = 'o',
  kOptStub = 0x3000,
  kOptFlags,
  kOptSpan,
  kOptNoHeaderTexts,
  kOptRun,
  kOptTemp,
  kOptNoStubCrc,
  kOptAllowUnsafeNames,
  kOptFollowLinks,
  kOptOemCodePage,
  kOptResetConfig,
  kOptIcon,
  kOptNoArchiverButton,
  kOptBest,
  // Counts on from 0x3000 (it is 0x300E) and owns the next kVersionTextCount ids; for example,
  // --company gives kOptVersionText + kVersionCompany. It has to stay the last counted enumerator,
  // or an option added after it would be read as a version text.
  kOptVersionText,  // kOptVersionText + version text index
  // These two equal their short letters, so -q and --quiet, and -j and --jobs, reach the same case
  // of the switch.
  kOptQuiet = 'q',
  kOptJobs = 'j',
};

// The flag options' bits, in the order of their rows in kBuildOptions.
const uint32_t kFlagOptionBits[] = {
    kFlagOverwrite,      kFlagEncrypted,        kFlagAutoExtract,  kFlagCrcAfterHeaders,
    kFlagSpanned,        kFlagFirstVolumeIsExe, kFlagCaptionTitle, kFlagPromptQuestion,
    kFlagPromptOkCancel, kFlagSkipExisting,     kFlagQuiet,
};
// Bounds the flag block tested in the default branch. The table has 11 bits, matching the rows
// --overwrite (kOptFlagBase + 0) through --quiet-run (kOptFlagBase + 10); a row's offset is its
// index here, so the two lists must change together.
const int kFlagOptionCount = (int)(sizeof(kFlagOptionBits) / sizeof(kFlagOptionBits[0]));

// The table passed to getopt_long, ended by the all-zero row it requires. help, output, quiet and
// jobs also have short forms in the option string ":ho:qj:", and the colon after o and j there
// must agree with required_argument here.
const struct option kBuildOptions[] = {
    {"help", no_argument, nullptr, kOptHelp},
    {"output", required_argument, nullptr, kOptOutput},
    {"stub", required_argument, nullptr, kOptStub},
    {"flags", required_argument, nullptr, kOptFlags},
    {"span", required_argument, nullptr, kOptSpan},
    {"no-header-texts", no_argument, nullptr, kOptNoHeaderTexts},
    {"run", required_argument, nullptr, kOptRun},
    {"temp", no_argument, nullptr, kOptTemp},
    {"no-stub-crc", no_argument, nullptr, kOptNoStubCrc},
    {"allow-unsafe-names", no_argument, nullptr, kOptAllowUnsafeNames},
    {"follow-links", no_argument, nullptr, kOptFollowLinks},
    {"best", no_argument, nullptr, kOptBest},
    {"jobs", required_argument, nullptr, kOptJobs},
    {"oem-codepage", required_argument, nullptr, kOptOemCodePage},
    {"reset-config", no_argument, nullptr, kOptResetConfig},
    {"folder", required_argument, nullptr, kOptTextBase + kTextFolder},
    {"owner", required_argument, nullptr, kOptTextBase + kTextOwner},
    {"prompt", required_argument, nullptr, kOptTextBase + kTextPrompt},
    {"caption", required_argument, nullptr, kOptTextBase + kTextCaption},
    {"info", required_argument, nullptr, kOptTextBase + kTextInfo},
    {"overwrite", no_argument, nullptr, kOptFlagBase + 0},
    {"encrypted", no_argument, nullptr, kOptFlagBase + 1},
    {"auto", no_argument, nullptr, kOptFlagBase + 2},
    {"crc-after-headers", no_argument, nullptr, kOptFlagBase + 3},
    {"spanned", no_argument, nullptr, kOptFlagBase + 4},
    {"first-volume-exe", no_argument, nullptr, kOptFlagBase + 5},
    {"caption-title", no_argument, nullptr, kOptFlagBase + 6},
    {"prompt-question", no_argument, nullptr, kOptFlagBase + 7},
    {"prompt-ok-cancel", no_argument, nullptr, kOptFlagBase + 8},
    {"skip-existing", no_argument, nullptr, kOptFlagBase + 9},
    {"quiet-run", no_argument, nullptr, kOptFlagBase + 10},
    {"no-archiver-button", no_argument, nullptr, kOptNoArchiverButton},
    {"icon", required_argument, nullptr, kOptIcon},
    {"product-name", required_argument, nullptr, kOptVersionText + kVersionProductName},
    {"product-version", required_argument, nullptr, kOptVersionText + kVersionProductVersion},
    {"company", required_argument, nullptr, kOptVersionText + kVersionCompany},
    {"description", required_argument, nullptr, kOptVersionText + kVersionDescription},
    {"quiet", no_argument, nullptr, kOptQuiet},
    {nullptr, 0, nullptr, 0},
};

// A one-line complaint and where the whole list is; status 2.
int UsageError(const std::string& text, const char* command) {
  // Returns kExitRefused so a caller can return it directly; the command name goes into the help
  // hint.
  fprintf(stderr, "qsfx: %s\nsee 'qsfx %s --help'\n", ShownText(text).c_str(), command);
  return kExitRefused;
}

bool ParseNumber(const char* text, uint32_t* value) {
  // Cleared first because strtoull sets errno only on failure, so a value left over from an
  // earlier call would refuse a good number.
  errno = 0;
  char* end = nullptr;
  // Base 0 takes decimal, 0x hex and, with a leading 0, octal: "0x20" gives 32, and "010" gives 8.
  unsigned long long v = strtoull(text, &end, 0);
  // Refused: out of range for strtoull, no digits, anything after the digits ("12k"), a leading
  // minus (which strtoull would otherwise wrap to a huge value), and anything above 32 bits, such
  // as "4294967296".
  if (errno || end == text || *end || text[0] == '-' || v > 0xFFFFFFFFull) return false;
  *value = (uint32_t)v;
  return true;
}

// Which file goes on which disk, and the label each disk must carry.
void PrintSpannedSet(const std::string& output, const BuildResult& result) {
  // The disk folders lie beside the output, so the header names the output's folder; each count
  // gets a singular or plural word to match.
  std::string folder = FolderOf(output);
  printf("spanned set of %u %s in %s/ (%u %s, flags 0x%X (%s)):\n", (unsigned)result.Volumes.size(),
         result.Volumes.size() == 1 ? "disk" : "disks", ShownPath(folder).c_str(),
         result.EntryCount, result.EntryCount == 1 ? "entry" : "entries", result.Flags,
         DescribeFlags(result.Flags).c_str());
  for (const SpanVolume& v : result.Volumes) {
    printf("  disk %d, label \"%s\":", v.Disk, ShownPath(v.Label).c_str());
    // A volume may hold several files; they are listed after the label, separated by commas.
    for (size_t i = 0; i < v.Files.size(); ++i)
      printf("%s %s", i ? "," : "", ShownPath(v.Files[i]).c_str());
    printf(" (volume %llu bytes)\n", (unsigned long long)v.Size);
  }
}

}  // namespace

int RunBuildCommand(int argc, char** argv) {
  BuildOptions options;
  // Tracks --stub, so that the default stub path is looked up only after parsing and only when no
  // stub was named.
  bool stubGiven = false;
  // --quiet governs only what qsfx prints; it is separate from --quiet-run, which sets a flag bit
  // in the self-extractor.
  bool quiet = false;
  // getopt_long over the command's own arguments, argv[1] ("build") taking
  // the place of the program name; options and the input may come in any
  // order, "--name=value" and "--name value" alike.
  int count = argc - 1;
  // args[0] is "build", which getopt_long treats as the program name and skips; count shrinks by
  // one to match.
  char** args = argv + 1;
  // With glibc, optind 0 makes getopt_long reset its whole internal state, not just restart at the
  // first argument, which matters if another parse ran earlier in the process.
  optind = 0;
  // Turns off getopt's own messages. Errors come back as '?', or as ':' for a missing value thanks
  // to the leading ':' in the option string, and are reported through UsageError.
  opterr = 0;
  for (;;) {
    int id = getopt_long(count, args, ":ho:qj:", kBuildOptions, nullptr);
    if (id == -1) break;
    // The argument getopt_long last consumed; the error cases use it to quote what the user typed.
    std::string given = args[optind - 1];
    switch (id) {
      case kOptHelp:
        printf("%s", kBuildUsage);
        return kExitOk;
      case kOptOutput:
        options.Output = optarg;
        break;
      case kOptStub:
        options.StubPath = optarg;
        stubGiven = true;
        break;
      // Bits are ORed in, so several --flags options and the flag options add up in any order.
      case kOptFlags: {
        uint32_t bits = 0;
        if (!ParseNumber(optarg, &bits))
          return UsageError("--flags needs a number such as 0x20", "build");
        options.Flags |= bits;
        break;
      }
      case kOptSpan:
        // A size of zero is refused, as well as text that ParseSpanSize cannot read.
        if (!ParseSpanSize(optarg, &options.SpanSize) || options.SpanSize == 0)
          return UsageError("--span needs a volume size such as 1440K or 1M", "build");
        break;
      case kOptNoHeaderTexts:
        options.WriteHeaderTexts = false;
        break;
      case kOptRun:
        options.RunGiven = true;
        options.RunCommand = optarg;
        break;
      case kOptTemp:
        options.RunInTemp = true;
        break;
      case kOptNoStubCrc:
        options.WriteStubCrc = false;
        break;
      case kOptAllowUnsafeNames:
        options.AllowUnsafeNames = true;
        break;
      case kOptFollowLinks:
        options.FollowLinks = true;
        break;
      case kOptBest:
        options.Compression.Best = true;
        break;
      case kOptJobs: {
        uint32_t jobs = 0;
        // Zero threads and more than 256 threads are both refused.
        if (!ParseNumber(optarg, &jobs) || jobs == 0 || jobs > 256)
          return UsageError("--jobs needs a number of threads from 1 to 256", "build");
        options.Compression.Jobs = (int)jobs;
        break;
      }
      case kOptOemCodePage: {
        uint32_t page = 0;
        // Only code pages from 1 to 65535 are accepted.
        if (!ParseNumber(optarg, &page) || page == 0 || page > 65535)
          return UsageError("--oem-codepage needs a code page number such as 850", "build");
        options.OemCodePage = page;
        break;
      }
      case kOptResetConfig:
        options.ResetConfig = true;
        break;
      case kOptIcon:
        options.IconPath = optarg;
        break;
      case kOptNoArchiverButton:
        // Not in kFlagOptionBits, so it sets its bit here rather than through the flag block.
        options.Flags |= kFlagHideArchiverButton;
        break;
      case kOptQuiet:
        quiet = true;
        break;
      case ':':
        // Quotes just the option name: find('=') cuts off anything from an equals sign onward, and
        // with none the whole text stays. For example, a trailing --output gives "--output needs a
        // value".
        return UsageError(given.substr(0, given.find('=')) + " needs a value", "build");
      case '?':
        return UsageError("unknown option " + given, "build");
      default:
        // Options with a block of ids are told apart by range. A header text is stored and marked
        // in TextGiven, and --caption also sets CaptionGiven. An id in no block is ignored.
        if (id >= kOptTextBase && id < kOptTextBase + kTextCount) {
          options.Texts[id - kOptTextBase] = optarg;
          options.TextGiven[id - kOptTextBase] = true;
          if (id - kOptTextBase == kTextCaption) options.CaptionGiven = true;
        } else if (id >= kOptVersionText && id < kOptVersionText + kVersionTextCount) {
          options.VersionTexts[id - kOptVersionText] = optarg;
        } else if (id >= kOptFlagBase && id < kOptFlagBase + kFlagOptionCount) {
          // For example, --spanned is kOptFlagBase + 4, which picks kFlagOptionBits[4],
          // kFlagSpanned.
          options.Flags |= kFlagOptionBits[id - kOptFlagBase];
        }
        break;
    }
  }
  // GNU getopt_long moves non-option arguments behind the options, so everything from optind on is
  // an operand; only one is allowed, as the input.
  for (int i = optind; i < count; ++i) {
    if (!options.Input.empty()) return UsageError("more than one input given", "build");
    options.Input = args[i];
  }
  // Input is checked before output, so a bare "qsfx build" reports the missing input first.
  if (options.Input.empty()) return UsageError("no input given", "build");
  if (options.Output.empty()) return UsageError("no output given (-o OUT.exe)", "build");
  // DefaultStubPath runs only when --stub was absent.
  if (!stubGiven) options.StubPath = DefaultStubPath();

  // The progress line is drawn only when not quiet and when stderr (descriptor 2) is a terminal; a
  // disabled ProgressLine ignores every update.
  ProgressLine progress(!quiet && isatty(2));
  // Captures progress by reference; BuildSelfExtractor calls it during the build, while progress
  // is still alive in this scope.
  options.Progress = [&progress](const BuildProgress& p) {
    progress.Update(p.Stage, p.Files, p.TotalFiles, p.Bytes, p.TotalBytes);
  };
  BuildResult result = BuildSelfExtractor(options);
  // Clears the progress line before any warning or error is printed, so they start on a clean
  // line.
  progress.Finish();
  // Warnings are dropped under --quiet; the error message below is printed regardless.
  if (!quiet)
    for (const std::string& w : result.Warnings)
      fprintf(stderr, "qsfx: warning: %s\n", ShownText(w).c_str());
  if (!result.Ok) {
    fprintf(stderr, "qsfx: %s\n", ShownText(result.Message).c_str());
    return kExitRefused;
  }
  // A quiet success prints nothing.
  if (quiet) return kExitOk;
  // A spanned set gets the per-disk listing instead of the one-line summary.
  if (!result.Volumes.empty()) {
    PrintSpannedSet(options.Output, result);
    return kExitOk;
  }
  // One line for a single file: its size, the entry count, the archive's start offset within the
  // output, and the final flags with their description.
  printf("%s: %u bytes, %u %s, archive at 0x%X, flags 0x%X (%s)\n",
         ShownPath(options.Output).c_str(), result.FileSize, result.EntryCount,
         result.EntryCount == 1 ? "entry" : "entries", result.ArchiveStart, result.Flags,
         DescribeFlags(result.Flags).c_str());
  return kExitOk;
}
