// The password prompt: a small modal dialog inflated from the stub's second
// compressed template each time it is shown; the accepted password lives in
// its own global block, wiped before it is freed.
#include "ui/ui.h"
#include "ui/ui_parts.h"

#include "decode/decoder.h"
#include "platform/text.h"
#include "core/messages.h"
#include "core/report.h"
#include "core/settings.h"

namespace {

const int kPasswordBufferSize = 255;  // at most 254 characters are kept

void Wipe(char* block, uint32_t size) {
  // Written through a volatile pointer so the wipe is not optimised away.
  volatile char* bytes = block;
  for (uint32_t i = 0; i < size; i++) bytes[i] = 0;
}

void ForgetPassword() {
  char* old = const_cast<char*>(g_Settings.PasswordText);
  g_Settings.PasswordText = nullptr;
  if (!old) return;
  Wipe(old, TextLength(old));
  HGLOBAL handle = GlobalHandle(old);
  if (handle) {
    GlobalUnlock(handle);
    GlobalFree(handle);
  }
}

// OK or Enter: keeps a non-empty password and ends the prompt.
void AcceptPassword(HWND dialog) {
  char typed[kPasswordBufferSize];
  MemFill(typed, 0, sizeof typed);
  GetDlgItemTextA(dialog, kIdPasswordEdit, typed, kPasswordBufferSize);
  uint32_t length = TextLength(typed);
  if (length == 0) return;
  ForgetPassword();
  HGLOBAL handle = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, length + 1);
  char* block = handle ? static_cast<char*>(GlobalLock(handle)) : nullptr;
  if (block) {
    MemCopy(block, typed, length + 1);
    g_Settings.PasswordText = block;
  } else if (handle) {
    GlobalFree(handle);
  }
  Wipe(typed, sizeof typed);
  if (block) EndDialog(dialog, 1);
}

}  // namespace

INT_PTR CALLBACK PasswordDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      if (g_Ui.HasDbcsFont && g_Ui.DbcsDialogFont)
        SendMessageA(dialog, WM_SETFONT, (WPARAM)g_Ui.DbcsDialogFont, TRUE);
      CentreOnScreen(dialog);
      return TRUE;
    case WM_SETFONT:
      if (g_Ui.HasDbcsFont && g_Ui.DbcsDialogFont) {
        HWND edit = GetDlgItem(dialog, kIdPasswordEdit);
        if (edit) SendMessageA(edit, WM_SETFONT, (WPARAM)g_Ui.DbcsDialogFont, TRUE);
      }
      return FALSE;
    case WM_COMMAND:
      if (wParam == IDOK) {
        AcceptPassword(dialog);
        return TRUE;
      }
      if (wParam == IDCANCEL) {
        EndDialog(dialog, 0);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

uint8_t PromptForPassword(HWND owner) {
  // The archive's flag decides, never the flag of whichever entry the last
  // run ended on; a password accepted before is kept for every later Unzip
  // of this dialog (a run that went wrong ends the dialog).
  if (!g_Settings.ArchiveEncrypted || g_Settings.PasswordText) return 1;
  // The working block must hold the whole inflated template.
  uint8_t* work = g_PasswordTemplateInflatedSize <= kPasswordTemplateAllocation
                      ? static_cast<uint8_t*>(g_Platform.Allocate(kPasswordTemplateAllocation))
                      : nullptr;
  if (!work) ShowErrorAndAbort(kNoMemoryForResourcesText);
  InflateFromMemory(g_PasswordTemplateBlock, g_PasswordTemplateBlockSize, work);

  INT_PTR result = 0;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, kPasswordTemplateAllocation);
  void* dialogTemplate = block ? GlobalLock(block) : nullptr;
  if (dialogTemplate) {
    MemCopy(dialogTemplate, work, kPasswordTemplateAllocation);
    HINSTANCE instance = g_Ui.Instance ? g_Ui.Instance : GetModuleHandleA(nullptr);
    result = DialogBoxIndirectParamA(instance, (LPCDLGTEMPLATEA)dialogTemplate, owner,
                                     PasswordDialogProc, 0);
    GlobalUnlock(block);
  }
  if (block) GlobalFree(block);

  g_Platform.Release(work);
  // -1 (no dialog at all) has a nonzero low byte: the Unzip goes on.
  return (uint8_t)(result & 0xFF);
}
