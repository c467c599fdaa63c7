// qsfx extract and qsfx test: the stub's own extraction engine run natively
// on a self-extractor or a plain ZIP, through the POSIX platform table, with
// the user's questions answered from the command line and every message the
// stub would show printed to stderr.
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archive/zip_signatures.h"
#include "archive/current_entry.h"
#include "builder/cli/cli_support.h"
#include "builder/cli/commands.h"
#include "builder/native/native_platform.h"
#include "builder/zip/payload_checks.h"
#include "decode/decoder.h"
#include "platform/platform.h"
#include "platform/platform_posix.h"
#include "platform/text.h"
#include "core/messages.h"
#include "core/report.h"
#include "archive/run_control.h"
#include "core/settings.h"
#include "core/stub_config.h"

namespace {

// Exit statuses of both commands. RunEngine maps the run's completed result to 0, cancelled to 1,
// and any other result to 2.
enum ExitCode { kExitCompleted = 0, kExitCancelled = 1, kExitError = 2 };

// ParseOptions fills this once from the command line, and RunEngine reads it. Password has to
// outlive the run, because g_Settings.PasswordText points into it.
struct Options {
  std::string File;
  std::string Destination = ".";
  bool Overwrite = false;
  bool SkipExisting = false;
  bool HasPassword = false;
  std::string Password;
  std::vector<std::string> Volumes;  // a spanned set's disk folders, in order
  bool Quiet = false;                // nothing on stdout
};

// What the command-line "user" answers to an overwrite question.
bool g_SkipExisting = false;

// Prints a fatal error as one 'qsfx:' line on stderr, with the text passed through ShownText, and
// returns exit status 2 so callers can return its result directly.
int Fail(const std::string& text) {
  fprintf(stderr, "qsfx: %s\n", ShownText(text).c_str());
  return kExitError;
}

// Message boxes: printed, and answered as the options say.
int AnswerMessageBox(const char* message, uint32_t style) {
  std::string shown = NativeText(message, (style & kBoxIconStop) != 0);
  const char* text = shown.c_str();
  // The low four bits of the style pick the button set. No one is asked: each set gets a fixed
  // answer, printed after the message so the log shows what was chosen.
  switch (style & 0xF) {
    case kBoxYesNoCancel:
      // The Yes/No/Cancel box is answered No when --skip-existing was given; otherwise it is
      // answered Cancel, and the hint names the two options that avoid the question.
      if (g_SkipExisting) {
        fprintf(stderr, "qsfx: %s No (skipped)\n", text);
        return kAnswerNo;
      }
      fprintf(stderr, "qsfx: %s Cancel (use --overwrite or --skip-existing)\n", text);
      return kAnswerCancel;
    case kBoxOkCancel:
      fprintf(stderr, "qsfx: %s Cancel\n", text);
      return kAnswerCancel;
    case kBoxAbortRetryIgnore:
      fprintf(stderr, "qsfx: %s Abort\n", text);
      return kAnswerAbort;
    case kBoxYesNo:
      fprintf(stderr, "qsfx: %s No\n", text);
      return kAnswerNo;
    // Any other button set is printed and answered OK.
    default:
      fprintf(stderr, "qsfx: %s\n", text);
      return kAnswerOk;
  }
}

// ---- reading the input -----------------------------------------------------

StubConfig g_Config;

// Finds the StubConfig of a self-extractor (a file that starts "MZ"); a file
// that does not is taken as a plain ZIP archive starting at its first byte.
bool ReadConfiguration(int fd, std::string* why) {
  // The configuration is reset first, so a plain ZIP, which returns before any block is read, runs
  // with default settings rather than those left by an earlier call.
  g_Config = StubConfig();
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *why = strerror(errno);
    return false;
  }
  uint8_t head[4] = {0, 0, 0, 0};
  ssize_t headLength = pread(fd, head, 4, 0);
  // The first .ZIP volume of a spanned set begins with the spanning marker.
  if (headLength == 4 && memcmp(head, "PK\7\10", 4) == 0) {
    g_Config.Flags = kFlagSpanned;
    return true;
  }
  // Anything that neither carries the spanning marker nor starts with MZ, including a file shorter
  // than two bytes, is treated as a plain ZIP with the reset configuration.
  if (headLength < 2 || head[0] != 'M' || head[1] != 'Z') return true;

  // The file is searched in 64 KiB steps, but each read takes one signature length more, so the
  // windows overlap. A signature that starts 2 bytes before a 64 KiB boundary still lies whole
  // inside the earlier window.
  const size_t kPiece = 1 << 16;
  std::string piece(kPiece + sizeof kConfigSignature, '\0');
  uint64_t offset = 0;
  for (;;) {
    ssize_t got = pread(fd, &piece[0], piece.size(), (off_t)offset);
    // Fewer bytes than one signature came back, so the end of the file was reached without a
    // match.
    if (got < (ssize_t)sizeof kConfigSignature) break;
    for (ssize_t i = 0; i + (ssize_t)sizeof kConfigSignature <= got; i++) {
      if (memcmp(&piece[i], kConfigSignature, sizeof kConfigSignature) != 0) continue;
      // The whole block is read afresh from the file at the match rather than taken from the
      // window, since it may run past the window's end.
      if (pread(fd, &g_Config, sizeof g_Config, (off_t)(offset + i)) != sizeof g_Config) break;
      // The named archive must start after the block and before the end of the file. For example,
      // a block found at 70000 that names ArchiveStart 60000 is refused.
      if (g_Config.ArchiveStart <= offset + i || g_Config.ArchiveStart >= (uint64_t)st.st_size) {
        *why = "its configuration block names no archive inside the file";
        return false;
      }
      return true;
    }
    // A short read means this window reached the end of the file.
    if (got < (ssize_t)piece.size()) break;
    offset += kPiece;
  }
  *why = "it is a program, but not a self-extractor made by qsfx";
  return false;
}

// mkdir -p.
bool MakeFolders(const std::string& path, std::string* why) {
  // partial grows one character at a time, and at each '/' and at the end the prefix so far is
  // created. So 'out/a/b' makes 'out', 'out/a' and 'out/a/b' in turn, and an absolute path's
  // leading '/' meets an empty prefix and is skipped.
  std::string partial;
  for (size_t i = 0; i <= path.size(); i++) {
    if (i == path.size() || path[i] == '/') {
      // EEXIST is accepted for folders that already exist, but mkdir also returns it when a plain
      // file has that name.
      if (!partial.empty() && mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
        *why = partial + ": " + strerror(errno);
        return false;
      }
    }
    if (i < path.size()) partial += path[i];
  }
  // The final check catches a last component that exists as a plain file: mkdir passed it with
  // EEXIST, and it is refused here as not a folder.
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *why = path + ": not a folder";
    return false;
  }
  return true;
}

const char kExtractUsage[] =
    "usage: qsfx extract FILE [-d DIR] [--overwrite | --skip-existing] [--password P]\n"
    "                         [--volume DISKDIR ...] [--quiet]\n"
    "Extracts a self-extractor (or a plain ZIP archive) with the stub's own engine;\n"
    "every message the stub would show goes to stderr. A spanned set reads its\n"
    "volumes from one folder per disk, in order: --volume for each disk, or asked\n"
    "for on the terminal. Exit status: 0 done, 1 cancelled, 2 failed.\n"
    "  -d, --destination DIR  extract into DIR (default: the current folder)\n"
    "  --overwrite            overwrite existing files without asking\n"
    "  --skip-existing        keep existing files (answer No)\n"
    "  -p, --password P       the password of encrypted entries\n"
    "  --volume DISKDIR       the folder of the next disk of a spanned set\n"
    "  -q, --quiet            print nothing but errors\n"
    "  -h, --help             show this text\n";

const char kTestUsage[] =
    "usage: qsfx test FILE [--password P] [--volume DISKDIR ...] [--quiet]\n"
    "Tests every entry of a self-extractor (or a plain ZIP archive) with the stub's\n"
    "own engine, writing nothing. Exit status: 0 all good, 2 failed.\n"
    "  -p, --password P       the password of encrypted entries\n"
    "  --volume DISKDIR       the folder of the next disk of a spanned set\n"
    "  -q, --quiet            print nothing but errors\n"
    "  -h, --help             show this text\n";

// Short options use their own letter as id. Long-only options start at 0x100, above any character,
// so their ids never clash with a letter or with the ':' and '?' that getopt_long returns.
enum EngineOptionId : int {
  kOptDestination = 'd',
  kOptHelp = 'h',
  kOptPassword = 'p',
  kOptQuiet = 'q',
  kOptOverwrite = 0x100,
  kOptSkipExisting,
  kOptVolume,
};

// Parses the arguments after the command name: -1 to go on, else the exit
// status (0 after --help, 2 with a one-line complaint).
int ParseOptions(int argc, char** argv, bool extract, Options* options) {
  static const struct option kExtractOptions[] = {
      {"destination", required_argument, nullptr, kOptDestination},
      {"overwrite", no_argument, nullptr, kOptOverwrite},
      {"skip-existing", no_argument, nullptr, kOptSkipExisting},
      {"password", required_argument, nullptr, kOptPassword},
      {"volume", required_argument, nullptr, kOptVolume},
      {"quiet", no_argument, nullptr, kOptQuiet},
      {"help", no_argument, nullptr, kOptHelp},
      {nullptr, 0, nullptr, 0},
  };
  // qsfx test: the same rows without the ones that only writing needs.
  static const struct option kTestOptions[] = {
      {"password", required_argument, nullptr, kOptPassword},
      {"volume", required_argument, nullptr, kOptVolume},
      {"quiet", no_argument, nullptr, kOptQuiet},
      {"help", no_argument, nullptr, kOptHelp},
      {nullptr, 0, nullptr, 0},
  };
  const char* command = extract ? "extract" : "test";
  // args starts at the command name, which getopt_long takes as the program name, so the command's
  // own arguments are scanned from argv[2].
  int count = argc - 1;
  char** args = argv + 1;
  // Setting optind to 0 makes GNU getopt start over fully. Setting opterr to 0 silences its own
  // messages, so every complaint comes from CommandLineError as one line.
  optind = 0;
  opterr = 0;
  for (;;) {
    // The leading ':' makes a missing value return ':' instead of '?', which lets "needs a value"
    // and "unknown option" be told apart.
    int id = getopt_long(count, args, extract ? ":d:hp:q" : ":hp:q",
                         extract ? kExtractOptions : kTestOptions, nullptr);
    if (id == -1) break;
    // This is the argument just consumed; for a missing value it is the option as typed.
    std::string given = args[optind - 1];
    switch (id) {
      // --help ends parsing at once with status 0, and later arguments are not checked.
      case kOptHelp:
        fputs(extract ? kExtractUsage : kTestUsage, stdout);
        return kExitCompleted;
      case kOptDestination:
        options->Destination = optarg;
        break;
      case kOptOverwrite:
        options->Overwrite = true;
        break;
      case kOptSkipExisting:
        options->SkipExisting = true;
        break;
      case kOptVolume:
        options->Volumes.push_back(optarg);
        break;
      case kOptPassword:
        options->HasPassword = true;
        options->Password = optarg;
        break;
      case kOptQuiet:
        options->Quiet = true;
        break;
      case ':':
        return CommandLineError(given.substr(0, given.find('=')) + " needs a value", command);
      default:
        return CommandLineError("unknown option " + given, command);
    }
  }
  // getopt_long has moved the operands to the end, so args[optind] onward are the files; exactly
  // one is accepted.
  if (optind >= count) return CommandLineError("no file given", command);
  if (optind + 1 < count) return CommandLineError("more than one file given", command);
  options->File = args[optind];
  if (options->Overwrite && options->SkipExisting)
    return CommandLineError("--overwrite and --skip-existing exclude each other", command);
  // A password that is given must have 1 to 254 characters, so an empty --password= is refused
  // rather than treated as no password.
  if (options->HasPassword && (options->Password.empty() || options->Password.size() > 254))
    return CommandLineError("a password has 1 to 254 characters", command);
  // The destination is copied into g_Settings.DestinationFolder, a kPathSize buffer, so it must
  // fit there with its terminator.
  if (options->Destination.empty() || options->Destination.size() >= kPathSize)
    return CommandLineError(
        "the destination folder needs 1 to " + std::to_string(kPathSize - 1) + " characters",
        command);
  // -1 means parsing succeeded; every return above it is exit status 0 or 2.
  return -1;
}

// What the build would have refused (or warned about): names that would not
// extract on Windows as they stand, under the self-extractor's own folder
// text. Warnings only; the run decides the exit status.
void ReportPayloadFindings(const std::string& file, int fd) {
  // The buffer is zeroed and read one byte short, so the folder text is always terminated. With no
  // header offset, or a failed read, it stays empty.
  char folder[kPathSize] = {0};
  if (g_Config.HeaderOffset != 0 &&
      pread(fd, folder, sizeof folder - 1, (off_t)g_Config.HeaderOffset) <= 0)
    folder[0] = 0;
  for (const PayloadProblem& p :
       CheckArchiveFile(file, folder, (g_Config.Flags & kFlagRunInTemp) != 0))
    fprintf(stderr, "qsfx: warning: %s\n", ShownText(p.Text).c_str());
}

int RunEngine(int argc, char** argv, bool extract) {
  Options options;
  int status = ParseOptions(argc, argv, extract, &options);
  // Any status from parsing, including 0 after --help, ends the command before anything is
  // installed or opened.
  if (status >= 0) return status;

  // The POSIX table goes in first. The message-box answerer, then either write-behind for extract
  // or the nowhere table for test, are laid over it, so their entries replace the plain ones.
  InstallPosixPlatform();
  g_PosixUser.MessageBox = AnswerMessageBox;
  if (extract) {
    InstallWriteBehind();
  } else {
    InstallNowhereTable(!options.Quiet);
  }
  // This is set before the run, since AnswerMessageBox reads it for every Yes/No/Cancel question.
  g_SkipExisting = options.SkipExisting;

  int fd = open(options.File.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("cannot open " + options.File + ": " + strerror(errno));
  std::string why;
  if (!ReadConfiguration(fd, &why)) {
    close(fd);
    return Fail("cannot extract " + options.File + ": " + why);
  }
  // Only qsfx test on a file that is not spanned reports payload findings, before the run. They
  // are warnings only and leave the exit status to the run.
  if (!extract && !(g_Config.Flags & kFlagSpanned)) ReportPayloadFindings(options.File, fd);
  if (extract && !MakeFolders(options.Destination, &why)) {
    close(fd);
    return Fail("cannot create the destination folder " + why);
  }

  // The engine gets an absolute path to the input when realpath succeeds, and the name as given
  // otherwise.
  char resolved[PATH_MAX];
  const char* self = realpath(options.File.c_str(), resolved) ? resolved : options.File.c_str();
  TextCopy(g_Settings.SelfPath, self, kPathSize);
  TextCopy(g_Settings.DestinationFolder, options.Destination.c_str(), kPathSize);
  g_Settings.Config = &g_Config;
  g_Settings.OverwriteWithoutPrompt = options.Overwrite;
  g_Settings.Spanned = (g_Config.Flags & kFlagSpanned) != 0;
  g_Settings.FirstVolumeIsExe = (g_Config.Flags & kFlagFirstVolumeIsExe) != 0;
  g_Settings.CurrentDisk = 1;
  // --volume can only be refused now, because whether the input is spanned is known only once the
  // configuration is read.
  if (!g_Settings.Spanned && !options.Volumes.empty()) {
    close(fd);
    return Fail(options.File + " is not a spanned set; --volume is for spanned sets");
  }
  // The pointer stays valid because options lives until RunEngine returns, which is after the run.
  g_Settings.PasswordText = options.HasPassword ? options.Password.c_str() : nullptr;
  if (!PrepareEngine()) {
    close(fd);
    return Fail(kNotEnoughMemoryText);
  }

  // A spanned set is not read through this descriptor: the volume drive opens each disk's volume
  // from the --volume folders. Interactive is true only when stdin is a terminal.
  if (g_Settings.Spanned) {
    // The run opens every volume itself, disk 1 first, from the drive.
    close(fd);
    fd = kNoFile;
    VolumeDriveSetup drive;
    drive.Folders = options.Volumes;
    drive.SelfPath = g_Settings.SelfPath;
    drive.Interactive = isatty(0) != 0;
    InstallVolumeDrive(drive);
  } else {
    // A single file is read through the read-ahead layer on the descriptor that is already open.
    InstallReadAhead(fd);
  }
  g_Decoder.Source.Archive = fd;
  g_Decoder.Sink.Output = kNoFile;
  g_Decoder.Sink.Meter = Progress{0, 0, g_Config.TotalSize};
  int result = ExtractionRun();

  // --quiet hides only the success line; a run that did not complete always prints the abort
  // message on stderr.
  if (result == kRunCompleted && !options.Quiet) {
    char text[kMessageBufferSize];
    if (extract) {
      FormatText(text, sizeof text, GetMessageText(kMsgFilesUnzipped),
                 (int32_t)g_Run.FilesUnzipped);
      printf("%s\n", text);
    } else {
      // qsfx test reports the count kept in FilesUnzipped as the number of files that passed.
      printf("%u file(s) OK\n", g_Run.FilesUnzipped);
    }
  } else if (result != kRunCompleted) {
    fprintf(stderr, "qsfx: %s\n", GetMessageText(kMsgUnzipAborted));
  }
  fflush(stdout);
  // The native platform table is put back before the engine is released.
  RestoreNativePlatform();
  ReleaseEngine();
  return result == kRunCompleted   ? kExitCompleted
         : result == kRunCancelled ? kExitCancelled
                                   : kExitError;
}

}  // namespace

// Both commands share RunEngine; the flag chooses extract's options, destination and writing, or
// test's.
int RunExtractCommand(int argc, char** argv) { return RunEngine(argc, argv, true); }

int RunTestCommand(int argc, char** argv) { return RunEngine(argc, argv, false); }
