// The process-wide session record, and the ZIP signatures completed at
// start-up from their stored tails.
#include "stub/session.h"

#include "platform/text.h"

Session g_Session;

namespace {
// Each signature without its leading 'P'. The stub's image must not contain
// a whole signature, so none may be spelled out anywhere in the program.
const char kSignatureTails[5][4] = {"K\3\4", "K\1\2", "K\5\6", "K00", "K\7\10"};
}  // namespace

void CompleteZipSignatures() {
  for (int i = 0; i < 5; i++) {
    g_Session.ZipSignatures[i][0] = 'P';
    MemCopy(&g_Session.ZipSignatures[i][1], kSignatureTails[i], 3);
  }
}
