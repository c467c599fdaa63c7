// Traditional ZIP decryption: the three keys, their update and key-stream
// byte, the in-place decryption of a piece, and the check of an entry's
// 12-byte encryption header against the password.
#include "decode/decode_internal.h"

namespace {

const uint32_t kEncryptionHeaderSize = 12;

inline void AdvanceKeys(CryptKeys& keys, uint8_t plain) {
  keys.Key0 = (keys.Key0 >> 8) ^ Crc32Table[(keys.Key0 ^ plain) & 0xFF];
  keys.Key1 = (keys.Key1 + (keys.Key0 & 0xFF)) * 134775813u + 1;
  keys.Key2 = (keys.Key2 >> 8) ^ Crc32Table[(keys.Key2 ^ (keys.Key1 >> 24)) & 0xFF];
}

inline uint8_t KeyStreamByte(const CryptKeys& keys) {
  uint32_t t = (keys.Key2 | 2) & 0xFFFF;
  return (uint8_t)((t * (t ^ 1)) >> 8);
}

}  // namespace

void InitKeys(const char* password) {
  CryptKeys& keys = g_Decoder.Keys;
  keys.Key0 = 0x12345678u;
  keys.Key1 = 0x23456789u;
  keys.Key2 = 0x34567890u;
  while (*password) AdvanceKeys(keys, (uint8_t)*password++);
}

void UpdateKeys(uint8_t plain) { AdvanceKeys(g_Decoder.Keys, plain); }

uint8_t DecryptByte() { return KeyStreamByte(g_Decoder.Keys); }

void DecryptBuffer(uint8_t* bytes, uint32_t count) {
  CryptKeys keys = g_Decoder.Keys;
  for (uint32_t n = 0; n < count; n++) {
    uint8_t plain = (uint8_t)(bytes[n] ^ KeyStreamByte(keys));
    bytes[n] = plain;
    AdvanceKeys(keys, plain);
  }
  g_Decoder.Keys = keys;
}

int CheckEncryptionHeader(const char* password, uint8_t checkByte) {
  if (!password) return 0;
  ByteSource& source = g_Decoder.Source;
  // An entry too short to hold the header is refused like a short read,
  // before its size could wrap around.
  if (source.RemainingCompressed < kEncryptionHeaderSize) {
    if (g_Decoder.Hooks.ReadFailed) g_Decoder.Hooks.ReadFailed(kReadEncryptionHeader);
    return 0;
  }
  uint8_t header[kEncryptionHeaderSize];
  int32_t got = g_Platform.ReadFile(source.Archive, header, kEncryptionHeaderSize);
  if (got != (int32_t)kEncryptionHeaderSize) {
    if (g_Decoder.Hooks.ReadFailed) g_Decoder.Hooks.ReadFailed(kReadEncryptionHeader);
    return 0;
  }
  source.RemainingCompressed -= kEncryptionHeaderSize;
  InitKeys(password);
  DecryptBuffer(header, kEncryptionHeaderSize);
  return header[kEncryptionHeaderSize - 1] == checkByte ? 1 : 0;
}
