// qsfx: makes, inspects, verifies, extracts and tests self-extractors.
// Dispatches on the first argument; each command gets the whole argv.
#include <stdio.h>
#include <string.h>

#include "builder/cli/commands.h"

namespace {

const char kUsage[] =
    "usage: qsfx COMMAND ...\n"
    "  qsfx build ARCHIVE.zip|FOLDER -o OUT.exe [options]   make a self-extractor\n"
    "  qsfx info FILE.exe                                   show its configuration and checks\n"
    "  qsfx verify FILE.exe                                 check it as the stub would\n"
    "  qsfx extract FILE [-d DIR] [...]                     extract natively\n"
    "  qsfx test FILE                                       test natively\n"
    "'qsfx build --help' lists the build options.\n";

struct Command {
  const char* Name;
  int (*Run)(int argc, char** argv);
};

const Command kCommands[] = {
    {"build", RunBuildCommand},     {"info", RunInfoCommand}, {"verify", RunVerifyCommand},
    {"extract", RunExtractCommand}, {"test", RunTestCommand},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0 ||
      strcmp(argv[1], "help") == 0) {
    fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  for (const Command& c : kCommands)
    if (strcmp(argv[1], c.Name) == 0) return c.Run(argc, argv);
  fprintf(stderr, "qsfx: unknown command '%s'\n%s", argv[1], kUsage);
  return 2;
}
