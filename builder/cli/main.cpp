// qsfx: makes, inspects, verifies, extracts and tests self-extractors.
// Dispatches on the first argument; each command gets the whole argv.
#include <stdio.h>
#include <string.h>

#include <string>

#include "builder/cli/cli_support.h"
#include "builder/cli/commands.h"

namespace {

const char kUsage[] =
    "usage: qsfx COMMAND [options] ...\n"
    "  qsfx build ARCHIVE.zip|FOLDER -o OUT.exe [options]   make a self-extractor\n"
    "  qsfx info FILE.exe                                   show its configuration and checks\n"
    "  qsfx verify FILE.exe                                 check it as the stub would\n"
    "  qsfx extract FILE [-d DIR] [options]                 extract natively\n"
    "  qsfx test FILE [options]                             test natively\n"
    "  qsfx help COMMAND                                    the options of COMMAND\n"
    "Options:\n"
    "  -h, --help             show this text\n"
    "  -V, --version          show the version\n"
    "Every command takes --help (e.g. 'qsfx build --help'). Exit status: 0 done,\n"
    "1 cancelled at a question, 2 refused or failed.\n";

// Pairs a command word with its entry point; each entry gets main's argc and argv unchanged.
struct Command {
  const char* Name;
  int (*Run)(int argc, char** argv);
};

const Command kCommands[] = {
    {"build", RunBuildCommand},     {"info", RunInfoCommand}, {"verify", RunVerifyCommand},
    {"extract", RunExtractCommand}, {"test", RunTestCommand},
};

// This is an exact, case-sensitive match against the five names, returning null when none fits.
const Command* FindCommand(const char* name) {
  for (const Command& c : kCommands)
    if (strcmp(name, c.Name) == 0) return &c;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  // With no arguments there is no command to point to, so the complaint refers to 'qsfx --help'.
  if (argc < 2) return CommandLineError("no command given", "");
  const char* first = argv[1];
  // 'help' shows the overview only when it stands alone; with more words it falls to the branch
  // below.
  if (strcmp(first, "-h") == 0 || strcmp(first, "--help") == 0 ||
      (strcmp(first, "help") == 0 && argc == 2)) {
    fputs(kUsage, stdout);
    return kCliExitOk;
  }
  if (strcmp(first, "-V") == 0 || strcmp(first, "--version") == 0) {
    printf("%s\n", QsfxVersion());
    return kCliExitOk;
  }
  if (strcmp(first, "help") == 0) {
    // "qsfx help build" is "qsfx build --help".
    const Command* c = argc == 3 ? FindCommand(argv[2]) : nullptr;
    if (!c) return CommandLineError("help takes one command name", "");
    char help[] = "--help";
    // The new null-terminated argv of program, command name and --help has the shape the commands
    // expect from main, so each command's own parser prints its usage.
    char* args[] = {argv[0], argv[2], help, nullptr};
    return c->Run(3, args);
  }
  if (const Command* c = FindCommand(first)) return c->Run(argc, argv);
  // An unknown word starting with '-' is reported as an option, and anything else as a command.
  if (first[0] == '-') return CommandLineError(std::string("unknown option ") + first, "");
  return CommandLineError(std::string("unknown command '") + first + "'", "");
}
