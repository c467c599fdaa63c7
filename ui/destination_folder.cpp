// Destination folder defaults (TMP, TEMP, the Windows folder's TEMP) taken
// into UTF-8, the trailing-separator rule, and the shell's folder browser.
#include "ui/ui.h"
#include "ui/ui_parts.h"

#include <shlobj.h>

#include "archive/current_entry.h"
#include "platform/text.h"
#include "platform/text_convert.h"
#include "platform/window_text_win32.h"
#include "core/messages.h"
#include "core/settings.h"

namespace {

const UINT kWindowsFolderLimit = 250;
const UINT kBrowseFlags = BIF_RETURNONLYFSDIRS | BIF_RETURNFSANCESTORS;

// TMP or TEMP: present, not empty, within 260 characters.
bool ReadFolderVariable(const char* name, char* candidate) {
  DWORD length = GetEnvironmentVariableA(name, candidate, kPathSize);
  return length > 0 && length < kPathSize;
}

bool IsFolder(const char* path, bool* exists) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(path, &found);
  *exists = search != INVALID_HANDLE_VALUE;
  if (!*exists) return false;
  FindClose(search);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The Windows folder's TEMP, created when it is missing.
bool WindowsTempFolder(char* candidate) {
  UINT length = GetWindowsDirectoryA(candidate, kWindowsFolderLimit);
  if (length == 0 || length >= kWindowsFolderLimit) return false;
  AddTrailingSeparator(candidate);
  TextAppend(candidate, GetMessageText(kMsgTemp), kPathSize);
  bool exists = false;
  bool folder = IsFolder(candidate, &exists);
  return exists ? folder : CreateDirectoryA(candidate, nullptr) != 0;
}

}  // namespace

void TrimTrailingSeparator(char* path) {
  uint32_t length = TextLength(path);
  if (length > 2 && path[length - 1] == '\\' && path[length - 2] != '\\' && path[length - 2] != ':')
    path[length - 1] = 0;
}

int FindDefaultFolder(char* destination) {
  char candidate[kPathSize];
  MemFill(candidate, 0, sizeof candidate);
  if (!ReadFolderVariable("TMP", candidate) && !ReadFolderVariable("TEMP", candidate) &&
      !WindowsTempFolder(candidate))
    return 0;
  // The system gave it in the ANSI code page; the dialog keeps UTF-8, where
  // no byte of a double-byte character looks like a trailing separator.
  if (SystemTextToUtf8(candidate, TextLength(candidate), destination, kPathSize) < 0) {
    destination[0] = 0;
    return 0;
  }
  TrimTrailingSeparator(destination);
  return 1;
}

void BrowseForDestination(HWND dialog) {
  if (!LoadShellBrowseFunctions()) {
    // No browser after all: the button goes grey rather than doing nothing,
    // and the keyboard focus moves to the folder it would have filled in.
    SendMessageA(dialog, WM_NEXTDLGCTL, (WPARAM)GetDlgItem(dialog, kIdFolderEdit), TRUE);
    EnableWindow(GetDlgItem(dialog, kIdBrowse), FALSE);
    return;
  }
  IMalloc* allocator = nullptr;
  if (FAILED(((GetMallocFn)g_Ui.GetMalloc)((void**)&allocator)) || !allocator) return;
  char displayName[MAX_PATH + 1];
  BROWSEINFOA browse;
  MemFill(&browse, 0, sizeof browse);
  browse.hwndOwner = dialog;
  browse.pszDisplayName = displayName;
  browse.lpszTitle = GetMessageText(kMsgUnzipToFolder);
  browse.ulFlags = kBrowseFlags;
  void* items = ((BrowseForFolderFn)g_Ui.BrowseForFolder)(&browse);
  if (items) {
    // Into the folder box in the system's own form (UTF-16 on NT, where the
    // ANSI form could lose characters); Unzip reads it back as UTF-8.
    // Converted beside the box, so a failed conversion leaves it alone.
    WCHAR chosen[MAX_PATH + 1];
    HWND box = GetDlgItem(dialog, kIdFolderEdit);
    if (g_Ui.PathFromIdListW) {
      if (((PathFromIdListWFn)g_Ui.PathFromIdListW)(items, chosen)) SetWindowTextW(box, chosen);
    } else if (((PathFromIdListFn)g_Ui.PathFromIdList)(items, (char*)chosen)) {
      SetWindowTextA(box, (char*)chosen);
    }
    allocator->Free(items);
  }
  allocator->Release();
}
