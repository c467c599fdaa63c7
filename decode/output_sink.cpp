// The OutputSink: FlushWindow empties the SlidingWindow into the 2048-byte
// OutputBuffer, FlushOutput moves the meter, adds the bytes to the CRC-32
// and writes them (gathered into larger writes while an entry is extracted);
// in MemoryMode the bytes run on into the caller's block.
#include "decode/decode_internal.h"

namespace {

const uint32_t kMeterStep = 65536;

// One write of `count` bytes, then the write check (which also runs the pump).
void WriteOut(const uint8_t* bytes, uint32_t count) {
  int32_t written = g_Platform.WriteFile(g_Decoder.Sink.Output, bytes, count);
  if (g_Decoder.Hooks.CheckWrite) g_Decoder.Hooks.CheckWrite(written, (int32_t)count);
}

// Writes what the gather holds. It is emptied first: a write check that
// ends the run leaves nothing behind for the next entry.
void WriteGathered() {
  OutputSink& sink = g_Decoder.Sink;
  uint32_t count = sink.Gathered;
  sink.Gathered = 0;
  if (count) WriteOut(sink.WriteGather, count);
}

// Bytes on their way out: the entry's limit, progress (full buffers only),
// checksum, write (or the gather), write check. Nothing past the limit
// reaches the file.
void EmitOutput(const uint8_t* bytes, uint32_t count, bool fullBuffer) {
  OutputSink& sink = g_Decoder.Sink;
  if (count > sink.EntryLimit - sink.EntryWritten && g_Decoder.Hooks.OutputOverrun)
    g_Decoder.Hooks.OutputOverrun();
  sink.EntryWritten += count;
  Progress& meter = sink.Meter;
  if (fullBuffer) {
    meter.BytesDone += count;
    if (meter.BytesDone - meter.MeterMark >= kMeterStep) {
      meter.MeterMark = meter.BytesDone;
      g_Platform.UpdateMeter(PercentDone(meter.BytesDone, meter.TotalSize));
    }
  }
  UpdateCrc32(bytes, count);
  if (!sink.Gathering) {
    WriteOut(bytes, count);
    return;
  }
  if (count > kWriteGatherSize - sink.Gathered) WriteGathered();
  CopyBlock(sink.WriteGather + sink.Gathered, bytes, count);
  sink.Gathered += count;
  if (sink.Gathered == kWriteGatherSize) WriteGathered();
}

}  // namespace

uint16_t PercentDone(uint32_t bytesDone, uint32_t totalSize) {
  if (totalSize == 0) return 0;
  if (bytesDone >= totalSize) return 100;
  // The largest p with p * totalSize <= bytesDone * 100, in 64-bit products
  // (the stub has no 64-bit division helper); p < 100 here.
  uint64_t scaled = (uint64_t)bytesDone * 100u;
  uint32_t low = 0, high = 100;  // low * totalSize <= scaled < high * totalSize
  while (high - low > 1) {
    uint32_t middle = (low + high) / 2;
    if ((uint64_t)middle * totalSize <= scaled)
      low = middle;
    else
      high = middle;
  }
  return (uint16_t)low;
}

void ResetOutputSink() {
  OutputSink& sink = g_Decoder.Sink;
  sink.Count = 0;
  sink.Cursor = sink.OutputBuffer;
  sink.EntryWritten = 0;
  sink.EntryLimit = 0xFFFFFFFFu;
  sink.Gathered = 0;
  sink.Gathering = false;
}

void GatherOutputWrites() {
  OutputSink& sink = g_Decoder.Sink;
  sink.Gathered = 0;
  sink.Gathering = sink.WriteGather != nullptr;
}

void FlushLastOutput() {
  OutputSink& sink = g_Decoder.Sink;
  if (sink.Count > 0) EmitOutput(sink.OutputBuffer, (uint32_t)sink.Count, false);
  sink.Cursor = sink.OutputBuffer;
  sink.Count = 0;
  WriteGathered();
}

void FlushOutput() {
  OutputSink& sink = g_Decoder.Sink;
  if (g_Decoder.Source.MemoryMode) {
    sink.Count = 0;  // the cursor runs on through the caller's block
    return;
  }
  EmitOutput(sink.OutputBuffer, (uint32_t)sink.Count, true);
  sink.Cursor = sink.OutputBuffer;
  sink.Count = 0;
}

void PutByte(uint8_t byte) {
  OutputSink& sink = g_Decoder.Sink;
  *sink.Cursor++ = byte;
  if (++sink.Count >= (int32_t)kOutputBufferSize) FlushOutput();
}

void FlushWindow(uint32_t count) {
  OutputSink& sink = g_Decoder.Sink;
  const uint8_t* from = sink.SlidingWindow;
  while (count) {
    uint32_t piece = kOutputBufferSize - (uint32_t)sink.Count;
    if (piece > count) piece = count;
    if (piece == kOutputBufferSize && !g_Decoder.Source.MemoryMode) {
      // A whole buffer's worth: the same write, straight from the window.
      EmitOutput(from, piece, true);
    } else {
      CopyBlock(sink.Cursor, from, piece);
      sink.Cursor += piece;
      sink.Count += (int32_t)piece;
      if (sink.Count == (int32_t)kOutputBufferSize) FlushOutput();
    }
    count -= piece;
    from += piece;
  }
}
