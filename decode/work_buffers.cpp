// The decoder record and the WorkBuffers: the sliding window, the input
// buffer, the output buffer and the write gather, allocated once,
// zero-filled, with a little slack after the bytes in use.
#include "decode/decode_internal.h"

DecoderState g_Decoder;

bool AllocateWorkBuffers() {
  g_Decoder.Sink.SlidingWindow = static_cast<uint8_t*>(g_Platform.Allocate(kWindowAllocation));
  g_Decoder.Source.InputBuffer = static_cast<uint8_t*>(g_Platform.Allocate(kInputAllocation));
  g_Decoder.Sink.OutputBuffer = static_cast<uint8_t*>(g_Platform.Allocate(kOutputAllocation));
  g_Decoder.Sink.WriteGather = static_cast<uint8_t*>(g_Platform.Allocate(kWriteGatherSize));
  if (!g_Decoder.Sink.SlidingWindow || !g_Decoder.Source.InputBuffer ||
      !g_Decoder.Sink.OutputBuffer || !g_Decoder.Sink.WriteGather) {
    ReleaseWorkBuffers();
    return false;
  }
  ResetByteSource();
  ResetOutputSink();
  return true;
}

void ReleaseWorkBuffers() {
  FreeAllLiveTables();
  if (g_Decoder.Sink.SlidingWindow) g_Platform.Release(g_Decoder.Sink.SlidingWindow);
  if (g_Decoder.Source.InputBuffer) g_Platform.Release(g_Decoder.Source.InputBuffer);
  if (g_Decoder.Sink.OutputBuffer) g_Platform.Release(g_Decoder.Sink.OutputBuffer);
  if (g_Decoder.Sink.WriteGather) g_Platform.Release(g_Decoder.Sink.WriteGather);
  g_Decoder.Sink.SlidingWindow = nullptr;
  g_Decoder.Sink.WriteGather = nullptr;
  g_Decoder.Sink.Gathered = 0;
  g_Decoder.Sink.Gathering = false;
  g_Decoder.Source.InputBuffer = nullptr;
  g_Decoder.Sink.OutputBuffer = nullptr;
  g_Decoder.Source.ReadPos = nullptr;
  g_Decoder.Source.Available = 0;
  g_Decoder.Sink.Cursor = nullptr;
  g_Decoder.Sink.Count = 0;
}
