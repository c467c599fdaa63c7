// The fault-injecting platform table used by the engine's tests.
#include "tests/support/fault_platform.h"

#include "platform/platform_posix.h"

#include <unistd.h>

FaultPlan g_FaultPlan;
FaultRecord g_FaultRecord;

namespace {

int g_Reads, g_Writes, g_Allocs, g_Pumps;
size_t g_AnswerIndex;

int32_t FaultRead(FileHandle file, void* buffer, uint32_t count) {
  g_FaultRecord.ReadSizes.push_back(count);
  ++g_Reads;
  if (g_Reads == g_FaultPlan.FailReadAt) return -1;
  if (g_FaultPlan.FailReadAtOffset >= 0) {
    off_t at = lseek(file, 0, SEEK_CUR);
    if (at >= 0 && g_FaultPlan.FailReadAtOffset >= at && g_FaultPlan.FailReadAtOffset < at + count)
      return -1;
  }
  if (g_Reads == g_FaultPlan.ShortReadAt) {
    uint32_t want = count > g_FaultPlan.ShortReadBytes ? count - g_FaultPlan.ShortReadBytes : 0;
    return kPosixPlatform.ReadFile(file, buffer, want);
  }
  return kPosixPlatform.ReadFile(file, buffer, count);
}

int32_t FaultWrite(FileHandle file, const void* buffer, uint32_t count) {
  g_FaultRecord.WriteSizes.push_back(count);
  ++g_Writes;
  uint32_t allowed = count;
  if (g_Writes == g_FaultPlan.ShortWriteAt && allowed > 0) allowed--;
  if (g_FaultPlan.DiskFullAfter >= 0) {
    int64_t room = g_FaultPlan.DiskFullAfter - g_FaultRecord.BytesWritten;
    if (room < 0) room = 0;
    if ((int64_t)allowed > room) allowed = (uint32_t)room;
  }
  if (allowed == 0 && count > 0) return 0;
  int32_t n = kPosixPlatform.WriteFile(file, buffer, allowed);
  if (n > 0) g_FaultRecord.BytesWritten += n;
  return n;
}

void* FaultAllocate(uint32_t size) {
  g_FaultRecord.Allocations++;
  if (++g_Allocs == g_FaultPlan.FailAllocationAt) return nullptr;
  return kPosixPlatform.Allocate(size);
}

void FaultRelease(void* block) {
  if (block) g_FaultRecord.Releases++;
  kPosixPlatform.Release(block);
}

int FaultMessageBox(const char* text, uint32_t style) {
  g_FaultRecord.Messages.push_back(text);
  g_FaultRecord.Styles.push_back(style);
  if ((style & 0xF) == kBoxOk) return kAnswerOk;
  if (g_AnswerIndex < g_FaultPlan.Answers.size()) return g_FaultPlan.Answers[g_AnswerIndex++];
  return kAnswerCancel;
}

bool FaultPump() {
  g_FaultRecord.PumpCalls++;
  return ++g_Pumps == g_FaultPlan.AbortAtPump;
}

void FaultShowStatus(const char* text) { g_FaultRecord.Statuses.push_back(text); }
void FaultUpdateMeter(uint16_t percent) { g_FaultRecord.MeterUpdates.push_back(percent); }
void FaultBusy(bool busy) { (busy ? g_FaultRecord.BusyCursorOn : g_FaultRecord.BusyCursorOff)++; }

}  // namespace

void InstallFaultPlatform(const FaultPlan& plan) {
  InstallPosixPlatform();
  g_FaultPlan = plan;
  g_FaultRecord = FaultRecord();
  g_Reads = g_Writes = g_Allocs = g_Pumps = 0;
  g_AnswerIndex = 0;
  g_Platform.ReadFile = FaultRead;
  g_Platform.WriteFile = FaultWrite;
  g_Platform.Allocate = FaultAllocate;
  g_Platform.Release = FaultRelease;
  g_Platform.MessageBox = FaultMessageBox;
  g_Platform.PumpMessages = FaultPump;
  g_Platform.ShowStatus = FaultShowStatus;
  g_Platform.UpdateMeter = FaultUpdateMeter;
  g_Platform.SetBusyCursor = FaultBusy;
}
