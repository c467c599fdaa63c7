// The ZIP record signatures, completed at start-up from their stored tails.
#include "archive/zip_signatures.h"

#include "platform/text.h"

uint8_t g_ZipSignatures[5][4];

namespace {
// Each signature without its leading 'P': none may be spelled out anywhere
// in the program.
const char kSignatureTails[5][4] = {"K\3\4", "K\1\2", "K\5\6", "K00", "K\7\10"};
}  // namespace

void CompleteZipSignatures() {
  for (int i = 0; i < 5; i++) {
    g_ZipSignatures[i][0] = 'P';
    MemCopy(&g_ZipSignatures[i][1], kSignatureTails[i], 3);
  }
}

bool IsZipSignature(const uint8_t* bytes, ZipSignatureIndex which) {
  return MemCompare(bytes, g_ZipSignatures[which], 4) == 0;
}
