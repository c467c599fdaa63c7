// Fuzz target: an encrypted deflated entry. The input chooses a password, a
// 12-byte encryption header and a deflate stream, and how the archive's
// reads come back (whole pieces, or cut short as at the end of a spanned
// volume). Either the target encrypts the data itself, so the header must
// verify and the entry must inflate exactly like the plain stream, or the
// input is taken as ciphertext as it stands, which must decode exactly like
// its reference decryption.
#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "decode/inflate_template.h"
#include "fuzz/memory_platform.h"

namespace {

jmp_buf g_Stop;
int g_StopCode;

void Fail() { __builtin_trap(); }
void ReadFailed(int code) {
  g_StopCode = code;
  longjmp(g_Stop, 1);
}
void VolumeEnded() {}  // the next "volume" continues the same block
void NeverCalledMemory() { Fail(); }
void CheckWrite(int32_t written, int32_t expected) {
  if (written != expected) Fail();
}

bool Setup() {
  InstallMemoryPlatform();
  g_Decoder.Hooks.ReadFailed = ReadFailed;
  g_Decoder.Hooks.VolumeEnded = VolumeEnded;
  g_Decoder.Hooks.CheckWrite = CheckWrite;
  g_Decoder.Hooks.OutOfMemory = NeverCalledMemory;
  return true;
}

// The cipher written out separately from the decoder's, from the published
// description of the scheme.
struct ReferenceCipher {
  uint32_t k0 = 0x12345678u, k1 = 0x23456789u, k2 = 0x34567890u;
  static uint32_t Crc(uint32_t c, uint8_t b) {
    c ^= b;
    for (int i = 0; i < 8; i++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    return c;
  }
  void Update(uint8_t plain) {
    k0 = Crc(k0, plain);
    k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
    k2 = Crc(k2, (uint8_t)(k1 >> 24));
  }
  uint8_t Stream() const {
    uint32_t t = (k2 | 2) & 0xFFFF;
    return (uint8_t)((t * (t ^ 1)) >> 8);
  }
  explicit ReferenceCipher(const std::vector<char>& password) {
    for (char c : password) Update((uint8_t)c);
  }
};

struct Outcome {
  int Checked = -1;  // CheckEncryptionHeader's result
  int Result = -1;   // Inflate's result
  int Stop = 0;      // read error code when a hook stopped the entry
  std::vector<uint8_t> Output;
};

Outcome RunEncrypted(const std::vector<uint8_t>& entry, const char* password, uint8_t checkByte,
                     const std::vector<uint8_t>& pieces) {
  Outcome outcome;
  StartMemoryEntry(entry.data(), (uint32_t)entry.size());
  g_MemoryFiles.PieceLimits = pieces.empty() ? nullptr : pieces.data();
  g_MemoryFiles.PieceLimitCount = (uint32_t)pieces.size();
  g_Decoder.Source.Spanned = !pieces.empty();
  g_Decoder.Source.Encrypted = true;
  g_StopCode = 0;
  if (setjmp(g_Stop) == 0) {
    // The header is read whole, never in pieces.
    uint32_t limits = g_MemoryFiles.PieceLimitCount;
    g_MemoryFiles.PieceLimitCount = 0;
    outcome.Checked = CheckEncryptionHeader(password, checkByte);
    g_MemoryFiles.PieceLimitCount = limits;
    if (outcome.Checked == 1) {
      outcome.Result = Inflate();
      FinishMemoryEntry();
    }
  } else {
    outcome.Stop = g_StopCode;
  }
  outcome.Output.swap(g_MemoryFiles.Written);
  g_MemoryFiles.PieceLimitCount = 0;
  return outcome;
}

Outcome RunPlain(const uint8_t* data, size_t size) {
  Outcome outcome;
  StartMemoryEntry(data, (uint32_t)size);
  outcome.Result = Inflate();
  FinishMemoryEntry();
  outcome.Output.swap(g_MemoryFiles.Written);
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Setup();
  (void)ready;
  if (size < 3) return 0;
  uint8_t mode = data[0];
  size_t passwordLength = data[1] % 16;
  size_t at = 2;
  std::vector<char> password;
  for (; password.size() < passwordLength && at < size; at++)
    password.push_back(data[at] ? (char)data[at] : 'x');
  std::vector<char> passwordText(password);
  passwordText.push_back(0);

  // Short pieces for a spanned archive: each cap 1..255 bytes.
  std::vector<uint8_t> pieces;
  if (mode & 2) {
    for (int n = 0; n < 4 && at < size; n++, at++) pieces.push_back(data[at] ? data[at] : 1);
  }
  if (at >= size) return 0;
  uint8_t checkByte = data[at++];
  std::vector<uint8_t> rest(data + at, data + size);

  ReferenceCipher cipher(password);
  std::vector<uint8_t> entry, plain;
  if (mode & 1) {
    // Encrypt the rest ourselves: header (12 bytes) then the stream.
    if (rest.size() < 12) return 0;
    plain = rest;
    checkByte = plain[11];
    for (uint8_t p : plain) {
      entry.push_back((uint8_t)(p ^ cipher.Stream()));
      cipher.Update(p);
    }
  } else {
    entry = rest;
    for (uint8_t c : entry) {
      uint8_t p = (uint8_t)(c ^ cipher.Stream());
      plain.push_back(p);
      cipher.Update(p);
    }
  }

  Outcome outcome = RunEncrypted(entry, passwordText.data(), checkByte, pieces);
  if (entry.size() < 12) {
    // Too short for a header: refused as read error 14, nothing decoded.
    if (outcome.Stop != 14 || !outcome.Output.empty()) Fail();
    return 0;
  }
  if (outcome.Stop != 0) Fail();
  bool verified = plain[11] == checkByte;
  if (outcome.Checked != (verified ? 1 : 0)) Fail();
  if (!verified) return 0;
  Outcome reference = RunPlain(plain.data() + 12, plain.size() - 12);
  if (outcome.Result != reference.Result || outcome.Output != reference.Output) Fail();
  return 0;
}
