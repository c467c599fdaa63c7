// What start-up asks of the user interface: the interface state record, the
// preparations of WinMain, the main dialog, and the user-facing hooks of the
// platform table (message boxes, the pump, status line, meter, cursors).
#ifndef QSFX_UI_UI_H
#define QSFX_UI_UI_H

#include <windows.h>

#include "platform/platform.h"

typedef void*(WINAPI* BrowseForFolderFn)(void*);  // SHBrowseForFolderA(LPBROWSEINFOA)
typedef HRESULT(WINAPI* GetMallocFn)(void**);     // SHGetMalloc(IMalloc**)
typedef BOOL(WINAPI* PathFromIdListFn)(const void*, char*);

// The interface's own state: written by the entry routine at start-up
// (instance, fonts, cursors, shell), and by the main dialog afterwards.
struct UiState {
  HINSTANCE Instance;
  HWND MainWindow;   // null until the main dialog exists
  bool HasDbcsFont;  // ANSI code page 874, 932, 936, 949 or 950
  HFONT DbcsDialogFont;
  HCURSOR WaitCursor;
  HCURSOR ArrowCursor;
  bool NewShell;          // Windows 95/98, or NT 4 and later
  HMODULE Shell32;        // null until Browse is first pressed
  void* BrowseForFolder;  // the ShellBrowseFunctions, each possibly null
  void* GetMalloc;
  void* PathFromIdList;
  UINT RevealTimerId;
  int LastRunResult;  // RunResult of the last Unzip: the dialog's exit status
  bool MeterShown;    // the meter has replaced the status line (main dialog)
};

extern UiState g_Ui;

// The DBCS dialog font on East Asian code pages (first thing at start-up).
void SelectDbcsDialogFont();
// The wait and arrow cursors.
void LoadCursors();
// Shell32.dll from the system folder and its browse functions, loaded when
// Browse is first pressed; true when all three are there. Unloaded at exit.
bool LoadShellBrowseFunctions();
void UnloadShellBrowseFunctions();
// The meter control's window class.
void RegisterMeterClass(HINSTANCE instance);
// The main dialog from the message table's template; returns the
// exit status (0 completed or closed, 1 cancelled, 2 error or abort).
int RunMainDialog();
// The run without any window (quiet mode): into the folder the dialog would
// propose, or in installer mode its temporary folder, then the program;
// returns the same statuses as RunMainDialog.
int RunQuietly();
// Installs MessageBox, PumpMessages, ShowStatus, UpdateMeter and
// SetBusyCursor into the platform table.
void InstallUiHooks(PlatformTable* table);

#endif
