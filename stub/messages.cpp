// The message table: inflates the compressed texts and main dialog template
// into a guarded block at start-up, and looks texts up by id.
#include "stub/messages.h"

#include "decode/decoder.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "stub/report.h"
#include "stub/session.h"

namespace {

// Guard bytes just past the room the table may use: an inflater that wrote
// beyond the table would change them.
const uint32_t kGuardIndex = kMessageTableAllocation - 2;
const uint8_t kGuard0 = 0xDE;
const uint8_t kGuard1 = 0xAD;

const char kNoText[1] = {0};

// The block being inflated, so that a failure inside the inflater gives it
// back before the program ends.
uint8_t* g_LoadingBlock = nullptr;

void ReportOutOfMemory() {
  if (g_LoadingBlock) g_Platform.Release(g_LoadingBlock);
  g_LoadingBlock = nullptr;
  ShowErrorAndAbort(kNotEnoughMemoryText);
}

}  // namespace

void LoadMessageTable() {
  g_Decoder.Hooks.OutOfMemory = ReportOutOfMemory;
  uint8_t* work = static_cast<uint8_t*>(g_Platform.Allocate(kMessageTableAllocation));
  if (!work) ReportHeaderCorrupt();
  work[kGuardIndex] = kGuard0;
  work[kGuardIndex + 1] = kGuard1;
  g_LoadingBlock = work;
  int result = InflateFromMemory(g_MessageTableBlock, g_MessageTableBlockSize, work);
  g_LoadingBlock = nullptr;
  // A damaged stream is refused as well: its texts would be garbage.
  if (result != 0 || work[kGuardIndex] != kGuard0 || work[kGuardIndex + 1] != kGuard1) {
    g_Platform.Release(work);
    ReportHeaderCorrupt();
  }
  // The texts are stored in the OEM code page; the dialog template after
  // them is UTF-16 and stays as it is.
  g_Platform.OemToAnsi(reinterpret_cast<char*>(work), g_MessageOffsets[kMsgMainDialog]);
  uint8_t* table = static_cast<uint8_t*>(g_Platform.Allocate(kMessageTableAllocation));
  if (!table) {
    g_Platform.Release(work);
    ReportHeaderCorrupt();
  }
  MemCopy(table, work, kMessageTableAllocation);
  g_Platform.Release(work);
  g_Session.MessageTable = table;
}

void FreeMessageTable() {
  if (g_Session.MessageTable) g_Platform.Release(g_Session.MessageTable);
  g_Session.MessageTable = nullptr;
}

const char* GetMessageText(int id) {
  // Before the table is loaded every text is empty (only tests get here).
  if (!g_Session.MessageTable) return kNoText;
  return reinterpret_cast<const char*>(g_Session.MessageTable) + g_MessageOffsets[id];
}
