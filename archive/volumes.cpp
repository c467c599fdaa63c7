// Spanned volumes: placeholder until the volume switch and the label test
// are written. The walker and the byte source already call SwitchVolume at
// every place a spanned archive needs the next disk; until then such a call
// refuses the archive with the header-corrupt message instead of reading on.
#include "archive/current_entry.h"
#include "stub/report.h"

uint16_t ReadDiskNumber(const char*) { return 0xFFFF; }  // no usable label

void SwitchVolume(uint16_t, bool) { ReportHeaderCorrupt(); }
