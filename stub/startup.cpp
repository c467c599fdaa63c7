// WinMain steps 12 to 20 that need no window: the entry-point check, the
// "-info" switch, the Windows version test, the complete marker, the run
// settings, the start-up prompt's form and the automatic-extraction switches;
// the split of the command line into the run switches, the rest and, in
// installer mode, the arguments after "--"; the run settings the switches
// make.
#include "platform/platform.h"
#include "platform/text.h"
#include "platform/text_convert.h"
#include "core/messages.h"
#include "core/report.h"
#include "core/settings.h"
#include "stub/startup.h"

namespace {

// Shown for "-info" when the builder wrote no info text.
const char kNoInfoText[] =
    "This self-extractor carries no information text.\nNothing was unzipped.";

// A start-up message: no owner (the dialog does not exist yet).
void ShowStartupMessage(const char* text, uint32_t style) {
  g_Platform.MessageBox(text, style | kBoxNoOwner);
}

}  // namespace

bool CheckWindowsVersion(uint32_t version, bool* newShell) {
  uint32_t major = version & 0xFF;
  if (version & 0x80000000u) {
    // Windows 95/98, or the 32-bit extension of the 16-bit hosts below 4.
    if (major < 4) return false;
    *newShell = true;
  } else {
    *newShell = major >= 4;
  }
  return true;
}

int RunStartupChecks(const char* tail, uint32_t version, bool* newShell) {
  const StubConfig& config = *g_Settings.Config;
  if (!CheckEntryPoint()) {
    ShowStartupMessage(GetMessageText(kMsgDamaged), kBoxOk | kBoxIconStop);
    return kExitRefused;
  }
  if (HasInfoSwitch(tail)) {
    // Nothing is unzipped: the box says so rather than showing nothing.
    ShowStartupMessage(g_Settings.InfoText[0] ? g_Settings.InfoText : kNoInfoText, kBoxOk);
    return kExitNormal;
  }
  if (!CheckWindowsVersion(version, newShell)) {
    ShowStartupMessage(GetMessageText(kMsgNeedsWin32), kBoxOk);
    return kExitRefused;
  }
  if (config.CompleteMarker == 0) {
    ShowStartupMessage(GetMessageText(kMsgIncomplete), kBoxOk | kBoxIconStop);
    return kExitRefused;
  }
  g_Settings.OverwriteWithoutPrompt = (config.Flags & kFlagOverwrite) != 0;
  g_Settings.ArchiveEncrypted = (config.Flags & kFlagEncrypted) != 0;
  return kStartupGoOn;
}

uint32_t StartupPromptStyle(uint32_t flags) {
  uint32_t buttons = kBoxOk;
  if (flags & kFlagPromptQuestion)
    buttons = (flags & kFlagPromptOkCancel) ? kBoxOkCancel : kBoxYesNo;
  return buttons | kBoxTaskModal;
}

const char* StartupPromptTitle() {
  if ((g_Settings.Config->Flags & kFlagCaption) && g_Settings.CaptionText[0])
    return g_Settings.CaptionText;
  return kTitle;
}

bool StartupPromptAccepted(int answer) { return answer != kAnswerNo && answer != kAnswerCancel; }

int ApplyAutoSwitches(const char* tail) {
  if (g_Settings.Config->Flags & kFlagAutoExtract) g_Settings.AutoExtract = true;
  char* folder = g_Settings.DestinationFolder;
  char given[kPathSize];
  TextCopy(given, folder, kPathSize);
  bool parsed = ParseAutoSwitch(tail);
  // A folder on the command line comes in the ANSI code page; the stub's
  // texts are UTF-8.
  if (parsed && !TextEquals(given, folder)) {
    TextCopy(given, folder, kPathSize);
    parsed = SystemTextToUtf8(given, TextLength(given), folder, kPathSize) >= 0;
  }
  if (!parsed) {
    // The folder argument does not fit: refuse rather than cut the path.
    const char* word = tail;
    while (*word && *word != '-' && *word != '/') word++;
    FormatText(g_MessageBuffer, kMessageBufferSize, GetMessageText(kMsgPathTooLong), word);
    ShowStartupMessage(g_MessageBuffer, kBoxOk | kBoxIconStop);
    return kExitRefused;
  }
  return kStartupGoOn;
}

char* TakeOwnArguments(const char* tail, RunSwitches* switches, const char** rest, bool* complete) {
  uint32_t size = TextLength(tail) + 1;
  char* own = static_cast<char*>(g_Platform.Allocate(2 * size));
  if (!own) ShowErrorAndAbort(kNotEnoughMemoryText);
  TextCopy(own, tail, size);
  g_Settings.PassOnArguments = nullptr;
  if (g_Settings.Config->Flags & kFlagRunProgram)
    g_Settings.PassOnArguments = CutPassOnArguments(own);
  *complete = TakeRunSwitches(own, own + size, switches);
  // Without -quiet or -noquiet, flag 0x10000 decides.
  if (switches->Quiet < 0) switches->Quiet = (g_Settings.Config->Flags & kFlagQuiet) ? 1 : 0;
  *rest = own + size;
  return own;
}

void ApplyRunSwitches(const RunSwitches& switches, uint32_t flags) {
  g_Settings.Quiet = switches.Quiet;
  // A quiet run asks nobody: without a policy it keeps existing files.
  int policy = switches.Existing;
  if (policy == kExistingAsk)
    policy = (flags & kFlagSkipExisting) ? kExistingKeep
             : (flags & kFlagOverwrite)  ? kExistingReplace
             : switches.Quiet            ? kExistingKeep
                                         : kExistingAsk;
  g_Settings.OverwriteWithoutPrompt = policy == kExistingReplace;
  g_Settings.SkipExisting = policy == kExistingKeep;
  if (switches.Password) g_Settings.PasswordText = switches.Password;
}
