// The qsfx commands. main.cpp dispatches on the first argument; each command
// returns the process exit status.
#ifndef QSFX_BUILDER_COMMANDS_H
#define QSFX_BUILDER_COMMANDS_H

int RunBuildCommand(int argc, char** argv);    // qsfx build ARCHIVE.zip|FOLDER -o OUT.exe [options]
int RunInfoCommand(int argc, char** argv);     // qsfx info FILE.exe
int RunVerifyCommand(int argc, char** argv);   // qsfx verify FILE.exe
int RunExtractCommand(int argc, char** argv);  // qsfx extract FILE [-d DIR] [...]
int RunTestCommand(int argc, char** argv);     // qsfx test FILE

#endif
