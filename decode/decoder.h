// The decoding records and entry points shared with the layers above: the
// byte source over an entry's compressed data, the output window and sink,
// the inflater, the CRC-32 register and the traditional decryption keys.
// Everything that reaches the archive walker or the user goes through the
// hooks below or the platform table, so this folder depends on nothing else.
#ifndef QSFX_DECODE_DECODER_H
#define QSFX_DECODE_DECODER_H

#include <stdint.h>

#include "platform/platform.h"

static const uint32_t kInputBufferSize = 2048;   // bytes of InputBuffer in use
static const uint32_t kOutputBufferSize = 2048;  // bytes of OutputBuffer in use
// The SlidingWindow is a ring of twice the longest distance: the bytes just
// ahead of the write position are then always too far back for any match to
// read, so the fast inflate loop may copy whole words past a match's end.
static const uint32_t kWindowSize = 65536;  // bytes of SlidingWindow in use
static const uint32_t kMaxDistance = 32768;
// Allocated sizes of the WorkBuffers (a little slack after each).
static const uint32_t kWindowAllocation = kWindowSize + 8;
static const uint32_t kInputAllocation = 2068;
static const uint32_t kOutputAllocation = 2068;
// Output blocks gathered into one write while an entry is extracted.
static const uint32_t kWriteGatherSize = 65536;

// The read-error codes shown after "Error reading ...": which read of the
// archive came short or failed (the decoders report 2 and 14, the walk the
// others).
enum ReadErrorCode {
  kReadEntryName = 1,          // an entry name
  kReadEntryData = 2,          // entry data (the byte source)
  kReadSpannedHeader = 3,      // a local header cut short by the end of the set
  kReadLocalHeader = 4,        // a local header
  kReadCentralHeader = 6,      // a central header (spanned sets)
  kReadEndRecord = 7,          // the end record (spanned sets)
  kReadSpannedSignature = 8,   // a record signature at the end of the set
  kReadSignature = 9,          // a record signature
  kReadOutsideFile = 10,       // a record would begin past the end of the file
  kReadEncryptionHeader = 14,  // the 12-byte encryption header
};

// Calls the decoders make upward. Installed by the extraction engine (or a
// test); the ones marked "does not return" end the run through AbortRun.
struct DecodeHooks {
  // A read of entry data failed or came short: read error `code`
  // (kReadEntryData, or kReadEncryptionHeader). Does not return.
  void (*ReadFailed)(int code);
  // Spanned archives only (null otherwise): the current volume ended inside
  // entry data; switch to the next volume, leaving Source.Archive open at its
  // first byte. Returns only when the switch succeeded.
  void (*VolumeEnded)();
  // After every write of output data: `written` is the write's result,
  // `expected` the byte count given. Reports message 35 and aborts on a
  // mismatch; otherwise runs the pump, which may abort.
  void (*CheckWrite)(int32_t written, int32_t expected);
  // A Huffman table level could not be allocated ("not enough memory").
  // Does not return.
  void (*OutOfMemory)();
  // The entry's output would grow past its declared size (Sink.EntryLimit).
  // Does not return; when null, the bytes are written all the same.
  void (*OutputOverrun)();
};

// Where compressed bytes come from (the ByteSource).
struct ByteSource {
  FileHandle Archive;            // the self-extractor, or the current volume of a spanned set
  uint8_t* InputBuffer;          // one of the WorkBuffers
  const uint8_t* ReadPos;        // next byte to deliver
  uint32_t Available;            // bytes left at ReadPos before a refill
  uint32_t RemainingCompressed;  // entry bytes not yet read from the archive
  bool Encrypted;                // EntryEncrypted: decrypt each piece in place
  bool MemoryMode;               // inflating a block in memory: never refill
  bool Spanned;                  // short reads switch volumes (VolumeEnded)
};

// Progress of one run, shared with the dialog.
struct Progress {
  uint32_t BytesDone;  // bytes of full output buffers flushed this run
  uint32_t MeterMark;  // BytesDone at the last meter update
  uint32_t TotalSize;  // 100 % of the meter (StubConfig)
};

// Where decoded bytes go (the OutputSink).
struct OutputSink {
  uint8_t* SlidingWindow;  // one of the WorkBuffers
  uint8_t* OutputBuffer;   // one of the WorkBuffers
  uint8_t* Cursor;         // next free byte (OutputBuffer, or the caller's block)
  int32_t Count;           // bytes gathered since the last FlushOutput
  FileHandle Output;       // the open output file, kNoFile between entries
  // Bytes of the current entry handed to the output so far, and the most it
  // may reach (its declared size; no limit after ResetOutputSink). Written
  // by the sink; the limit by the entry's extraction.
  uint32_t EntryWritten;
  uint32_t EntryLimit;
  Progress Meter;
  // While an entry is extracted (GatherOutputWrites), checked blocks wait in
  // WriteGather (kWriteGatherSize bytes, one of the WorkBuffers) and go to
  // the file in one write when it is full and at the entry's end; Gathering
  // is off after ResetOutputSink, and every block is then written by itself.
  uint8_t* WriteGather;
  uint32_t Gathered;
  bool Gathering;
};

struct HuffmanEntry;

// Bit state of the inflater, reset at the start of every stream.
struct InflateState {
  uint32_t BitBuffer;
  uint16_t BitCount;
  uint16_t WindowPos;
  // Distance check: kWindowSize once the window has wrapped in this stream
  // (every distance is then valid), 0 before (the stream has written
  // WindowPos bytes, and a distance may not reach further back).
  uint32_t StreamBytes;
  // Zero bits fed in above the real ones after the entry's data ended (the
  // look-ahead of the last codes); consuming any of them is damaged data.
  uint16_t PastEndBits;
  // Lookup tables of the block in progress (freed by the next stream when a
  // run ended in the middle of a block).
  HuffmanEntry* LiveTables[3];
};

struct CryptKeys {
  uint32_t Key0, Key1, Key2;
};

// The one process-wide decoder record. The decoders write Source, Sink,
// Bits, Keys and the CRC register as they go; the walk sets each entry's
// archive handle, byte count, encryption and output file; the extraction
// run installs the hooks.
struct DecoderState {
  ByteSource Source;
  OutputSink Sink;
  InflateState Bits;
  CryptKeys Keys;
  uint32_t Crc32Register;
  DecodeHooks Hooks;
};

extern DecoderState g_Decoder;

// WorkBuffers: allocates the window, input and output buffers (zero-filled);
// false when any allocation failed. Release frees what was allocated.
bool AllocateWorkBuffers();
void ReleaseWorkBuffers();

// CRC-32 (standard ZIP CRC). The table is built once; UpdateCrc32 runs
// g_Decoder.Crc32Register over bytes without presetting or complementing.
extern uint32_t Crc32Table[256];
void BuildCrc32Table();
void UpdateCrc32(const uint8_t* bytes, uint32_t length);
// Convenience for the builder and tests: CRC-32 of a buffer continuing from
// `crc` (0 for a fresh start), conditioned as ZIP does.
uint32_t Crc32Of(uint32_t crc, const void* bytes, uint32_t length);
// Whether the updates fold 16-byte blocks with carry-less multiplication:
// set by BuildCrc32Table when the processor and the system allow it (tests
// turn it off to run the braids alone).
extern bool g_Crc32Folding;

// Byte source: reset for a new entry (RemainingCompressed and Encrypted must
// already be set), and the byte-at-a-time accessor.
void ResetByteSource();
int NextByte(uint16_t* cell);  // 8 with a byte, 0 at end of data
uint32_t FillInput();

// Output sink.
void ResetOutputSink();
void PutByte(uint8_t byte);
void FlushOutput();
// Gathers this entry's output blocks into writes of up to kWriteGatherSize
// bytes (after ResetOutputSink; FlushLastOutput writes the rest). The blocks
// are checked, counted and checksummed one by one as before; only the writes,
// and with them the write check and the pump, come less often.
void GatherOutputWrites();
// The entry's last partial buffer: checked against the limit, checksummed
// and written, but not counted in Meter.BytesDone; then whatever was gathered.
void FlushLastOutput();
void FlushWindow(uint32_t count);
// Percentage of BytesDone in TotalSize (0 when TotalSize is 0).
uint16_t PercentDone(uint32_t bytesDone, uint32_t totalSize);

// Inflate: one raw deflate stream from the byte source into the sink.
enum InflateResult {
  kInflateOk = 0,        // the last block ended
  kInflateDamaged = 1,   // an invalid code, length or distance, or input that ran out
  kInflateBadBlock = 2,  // a reserved block type or an over-subscribed code
};
InflateResult Inflate();
// After Inflate returned kInflateOk: true when the stream used up the
// entry's data exactly (no whole byte was read that it did not need).
bool StreamEndedAtDataEnd();
// Inflates a block in memory (MemoryMode) into `out`; returns Inflate's result.
InflateResult InflateFromMemory(const uint8_t* data, uint32_t length, uint8_t* out);

// Traditional ZIP decryption.
void InitKeys(const char* password);
void UpdateKeys(uint8_t plain);
uint8_t DecryptByte();
// Reads the 12-byte encryption header from Source.Archive (read error 14 when
// short), counts it off RemainingCompressed, and checks the 12th decrypted
// byte against `checkByte`. 1 when verified, 0 when not (or no password).
int CheckEncryptionHeader(const char* password, uint8_t checkByte);

#endif
