// The message table: texts by MessageId and the main dialog template (id 52),
// stored deflate-compressed in the program's data and inflated at start-up;
// and the compressed password dialog template.
#ifndef QSFX_CORE_MESSAGES_H
#define QSFX_CORE_MESSAGES_H

#include <stdint.h>

enum MessageId {
  kMsgIncomplete = 0,
  kMsgInsertDisk = 1,
  kMsgInsertLastDisk = 2,
  kMsgBadLabel = 4,
  kMsgNoPassword = 5,
  kMsgWrongPassword = 6,
  kMsgNoAuto = 7,
  kMsgSetup = 8,
  kMsgAuto = 9,
  kMsgNeedsWin32 = 10,
  kMsgAbortQuestion = 11,
  kMsgUnzipAborted = 13,
  kMsgOverwrite = 16,
  kMsgNoFolder = 17,
  kMsgFilesUnzipped = 21,
  kMsgIntro = 22,
  kMsgArchiverMissing = 27,
  kMsgCannotCreate = 28,
  kMsgUnsupportedMethod = 29,
  kMsgBadCrc = 30,
  kMsgInvalidHeader = 31,
  kMsgCannotCreateFolder = 32,
  kMsgUnzipping = 34,
  kMsgWriteError = 35,
  kMsgReadError = 36,
  kMsgIoError = 37,
  kMsgHelp = 38,
  kMsgDamaged = 39,
  kMsgAbout = 43,
  kMsgInvalidDrive = 45,
  kMsgUnzipToFolder = 48,
  kMsgTemp = 49,
  kMsgNameTooLong = 50,
  kMsgThisFile = 51,
  kMsgMainDialog = 52,
  // Ours, in ids the table leaves free: refusals of unsafe entry names.
  kMsgUnsafeName = 14,
  kMsgPathTooLong = 15,
  // Entry data that disagree with their sizes, a local record that
  // disagrees with the central directory, a CRC failure where a wrong
  // password is a likely cause, and a link or special file in the way.
  kMsgDataMismatch = 40,
  kMsgNotAsListed = 41,
  kMsgBadCrcEncrypted = 42,
  kMsgNotRegularFile = 46,
  // Installer mode: the button's text, the program that cannot start, the
  // temporary folder left behind and the intro.
  kMsgInstallButton = 3,
  kMsgCannotStart = 12,
  kMsgTempFolderLeft = 18,
  kMsgInstallIntro = 19,
  // Unattended runs: the log that cannot be opened, a file kept by the
  // skip policy, and the list of switches (-help).
  kMsgLogNotOpened = 20,
  kMsgKeptExisting = 23,
  kMsgSwitchHelp = 24,
};

static const int kMessageCount = 53;                   // offset-table entries
static const uint32_t kMessageTableAllocation = 5619;  // inflated block with guard bytes
static const uint32_t kPasswordTemplateAllocation = 600;

// Generated at build time from the readable source of the texts and templates.
extern const uint32_t g_MessageOffsets[kMessageCount];
extern const uint8_t g_MessageTableBlock[];
extern const uint32_t g_MessageTableBlockSize;
extern const uint32_t g_MessageTableInflatedSize;
extern const uint8_t g_PasswordTemplateBlock[];
extern const uint32_t g_PasswordTemplateBlockSize;
extern const uint32_t g_PasswordTemplateInflatedSize;

// The inflated texts and main dialog template: written by LoadMessageTable
// and FreeMessageTable only; null until loaded.
extern uint8_t* g_MessageTable;

// Where a message is formatted before it is shown (any layer that reports).
static const uint32_t kMessageBufferSize = 500;
extern char g_MessageBuffer[kMessageBufferSize];

// Inflates the table into a guarded block; header corrupt on any failure.
void LoadMessageTable();
void FreeMessageTable();
const char* GetMessageText(int id);
// Formats message `id` with the arguments into g_MessageBuffer, shows it
// with the stop icon and ends the run (ShowErrorAndAbort).
[[noreturn]] void ReportMessage(int id, ...);

#endif
