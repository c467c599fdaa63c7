// qsfx info and qsfx verify: the command lines over the inspector. Like
// every command, each gets main's whole argv; its own arguments start at
// argv[2].
#include <getopt.h>
#include <stdio.h>

#include <string>

#include "builder/cli/cli_support.h"
#include "builder/cli/commands.h"
#include "builder/inspect/sfx_inspect.h"
#include "builder/native/shown_text.h"

namespace {

const char kInfoUsage[] =
    "usage: qsfx info FILE.exe\n"
    "Shows a self-extractor's configuration (every StubConfig field, the flags by\n"
    "name), its header texts, the checks in start-up's order, the walk over its\n"
    "archive, the PE checksum and the entries. Exit status 2 when a check fails.\n"
    "  -h, --help             show this text\n";

const char kVerifyUsage[] =
    "usage: qsfx verify [--quiet] FILE.exe\n"
    "Checks a self-extractor as the stub would and prints 'FILE: OK' or the first\n"
    "failure. Exit status 0 when it passes, 2 when it does not.\n"
    "  -q, --quiet            print nothing when it passes\n"
    "  -h, --help             show this text\n";

// Parses "[options] FILE" for info and verify; returns -1 to go on, else the
// exit status.
int ParseSingleFile(int argc, char** argv, const char* command, const char* usage, bool* quiet,
                    std::string* file) {
  // One table serves both commands. For info, 'q' is left out of the option string, and a matched
  // --quiet is refused below as unknown, because info passes no quiet pointer.
  static const struct option kOptions[] = {
      {"help", no_argument, nullptr, 'h'},
      {"quiet", no_argument, nullptr, 'q'},
      {nullptr, 0, nullptr, 0},
  };
  // Skipping argv[0] makes the command name args[0], which getopt_long treats as the program name,
  // so parsing starts at argv[2].
  int count = argc - 1;
  char** args = argv + 1;
  optind = 0;
  // With optind 0, GNU getopt restarts fully, and with opterr 0 every complaint is left to
  // CommandLineError.
  opterr = 0;
  for (;;) {
    int id = getopt_long(count, args, quiet ? ":hq" : ":h", kOptions, nullptr);
    if (id == -1) break;
    std::string given = args[optind - 1];
    if (id == 'h') {
      fputs(usage, stdout);
      return kCliExitOk;
    }
    if (id == 'q' && quiet) {
      *quiet = true;
      continue;
    }
    if (id == ':')
      return CommandLineError(given.substr(0, given.find('=')) + " needs a value", command);
    return CommandLineError("unknown option " + given, command);
  }
  // Exactly one operand, found after getopt_long's reordering, is taken as the file.
  if (optind >= count) return CommandLineError("no file given", command);
  if (optind + 1 < count) return CommandLineError("more than one file given", command);
  *file = args[optind];
  return -1;
}

}  // namespace

int RunInfoCommand(int argc, char** argv) {
  std::string file;
  int status = ParseSingleFile(argc, argv, "info", kInfoUsage, nullptr, &file);
  if (status >= 0) return status;
  Inspection inspection = InspectSelfExtractor(file);
  PrintInspection(inspection, stdout);
  // info prints every check and exits 2 when FirstFailure finds a failed one, else 0.
  return inspection.FirstFailure() ? kCliExitRefused : kCliExitOk;
}

int RunVerifyCommand(int argc, char** argv) {
  std::string file;
  bool quiet = false;
  int status = ParseSingleFile(argc, argv, "verify", kVerifyUsage, &quiet, &file);
  if (status >= 0) return status;
  Inspection inspection = InspectSelfExtractor(file);
  // verify reports only the first failing check, by name and detail, on stdout, and exits 2.
  // --quiet silences only the OK line.
  const SfxCheck* failure = inspection.FirstFailure();
  if (failure) {
    printf("%s: FAILED: %s: %s\n", ShownPath(file).c_str(), failure->Name.c_str(),
           ShownText(failure->Detail).c_str());
    return kCliExitRefused;
  }
  if (!quiet) printf("%s: OK\n", ShownPath(file).c_str());
  return kCliExitOk;
}
