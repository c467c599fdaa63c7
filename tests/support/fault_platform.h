// A platform table for tests: the POSIX files underneath, with faults
// injected on request (a failing or short Nth read, a short write, disk full
// after N bytes, an allocation that fails, an abort from the pump) and a
// record of what the engine asked for.
#ifndef QSFX_TESTS_SUPPORT_FAULT_PLATFORM_H
#define QSFX_TESTS_SUPPORT_FAULT_PLATFORM_H

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/platform.h"

struct FaultPlan {
  int FailReadAt = 0;             // the Nth read (1-based) returns -1
  int64_t FailReadAtOffset = -1;  // a read that would cover this file offset returns -1
  int ShortReadAt = 0;            // the Nth read returns ShortReadBytes fewer bytes
  uint32_t ShortReadBytes = 1;
  int ShortWriteAt = 0;        // the Nth write stores one byte fewer than asked
  int64_t DiskFullAfter = -1;  // writes store at most this many bytes in all
  int FailAllocationAt = 0;    // the Nth allocation returns null
  int AbortAtPump = 0;         // the Nth pump call reports "abort confirmed"
  std::vector<int> Answers;    // answers to message boxes that ask (in order)
};

struct FaultRecord {
  std::vector<uint32_t> ReadSizes;     // sizes asked for
  std::vector<uint32_t> WriteSizes;    // sizes asked for
  std::vector<std::string> Messages;   // every message box text, in order
  std::vector<uint32_t> Styles;        // their styles
  std::vector<std::string> Statuses;   // status-line texts
  std::vector<uint16_t> MeterUpdates;  // percentages passed to UpdateMeter
  int PumpCalls = 0;
  int Allocations = 0;
  int Releases = 0;
  int BusyCursorOn = 0;
  int BusyCursorOff = 0;
  int64_t BytesWritten = 0;
};

extern FaultPlan g_FaultPlan;
extern FaultRecord g_FaultRecord;

// Installs the fault table as g_Platform with a fresh plan and record.
void InstallFaultPlatform(const FaultPlan& plan = FaultPlan());

#endif
