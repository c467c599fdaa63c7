// uia_msgbox.exe: a message box on demand, the Wine tests' known-good target
// for checking that uia.exe reads titles, texts, icons and buttons right.
//
//   uia_msgbox STYLE TITLE TEXT    shows MessageBoxA(NULL, TEXT, TITLE, STYLE)
//                                  and exits with the answer (IDOK, IDNO ...)
//   uia_msgbox cmdline [...]       shows its own command line, exits with 7
#include <windows.h>

#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc >= 2 && lstrcmpA(argv[1], "cmdline") == 0) {
    MessageBoxA(nullptr, GetCommandLineA(), "cmdline", MB_OK);
    return 7;
  }
  if (argc != 4) return 100;
  UINT style = (UINT)strtoul(argv[1], nullptr, 0);
  return MessageBoxA(nullptr, argv[3], argv[2], style);
}
