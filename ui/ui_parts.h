// The pieces of the user interface that call each other: control ids of the
// main dialog, the meter's messages, the dialog procedures, the password
// prompt, the folder rules and the message pump.
#ifndef QSFX_UI_UI_PARTS_H
#define QSFX_UI_UI_PARTS_H

#include <windows.h>

#include <stdint.h>

// Controls of the main dialog template.
enum MainDialogControl {
  kIdUnzip = 1,
  kIdClose = 2,
  kIdIntroText = 101,
  kIdOverwrite = 102,
  kIdEmptyText = 103,
  kIdHelp = 104,
  kIdFolderLabel = 105,
  kIdFolderEdit = 106,
  kIdStatusLine = 109,
  kIdHiddenCheck = 111,
  kIdAbout = 112,
  kIdRunArchiver = 113,
  kIdBrowse = 115,
  kIdMeter = 201,
};
// Controls of the password dialog template.
enum PasswordDialogControl { kIdPasswordEdit = 402 };

static const uint32_t kFolderLimit = 260;          // characters in the folder edit
static const UINT kRevealTimer = 69;               // the main dialog's one timer
static const UINT kRevealPeriod = 500;             // ms
static const uint32_t kRevealEocdLimit = 0x80000;  // end records from here show the meter at once

// The Meter window class and its private messages (wParam carries the value).
static const char kMeterClass[] = "Meter";
enum MeterMessage : UINT {
  MTR_SETRANGE = WM_USER + 0,
  MTR_GETRANGE = WM_USER + 1,
  MTR_SETPOS = WM_USER + 2,
  MTR_GETPOS = WM_USER + 3,
};

LRESULT CALLBACK MeterWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// With create set: selects the meter font (made at the first call and kept
// for the program's life) and returns what was selected before (null when
// no font could be made). With create clear: selects `previous` back.
HGDIOBJ SelectMeterFont(HDC dc, HGDIOBJ previous, bool create);

INT_PTR CALLBACK MainDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void ShowHelp();
// Centres a window on the whole screen without resizing or activating it.
void CentreOnScreen(HWND window);
// The flags of the StubConfig in force (0 when there is none).
uint32_t ConfigFlags();

// Password prompt: nonzero to go on with the Unzip command, 0 to give it up.
uint8_t PromptForPassword(HWND owner);
INT_PTR CALLBACK PasswordDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Destination folder defaults and browsing.
int FindDefaultFolder(char* destination);
void TrimTrailingSeparator(char* path);
void BrowseForDestination(HWND dialog);

// The message pump during a run: true when the user confirmed the abort.
bool PumpMessages();

#endif
