// The platform table: the one narrow door through which the engine reaches
// files, folders, memory and the user. Each build installs its own table
// (Win32 in the stub, POSIX natively, a fault-injecting one in tests).
#ifndef QSFX_PLATFORM_PLATFORM_H
#define QSFX_PLATFORM_PLATFORM_H

#include <stdint.h>

// A file handle as the _l* functions give it: -1 is the error value.
typedef int32_t FileHandle;
static const FileHandle kNoFile = -1;

// Share modes for OpenFile (the engine needs only these two).
enum ShareMode { kShareDenyWrite = 0, kShareDenyNone = 1 };

// Seek origins, as _llseek takes them.
enum SeekOrigin { kSeekSet = 0, kSeekCur = 1, kSeekEnd = 2 };

// Message box styles and answers. The values are Win32's, so the Win32
// table passes them through unchanged; other tables interpret them.
enum BoxStyle : uint32_t {
  kBoxOk = 0x0,
  kBoxOkCancel = 0x1,
  kBoxAbortRetryIgnore = 0x2,
  kBoxYesNoCancel = 0x3,
  kBoxYesNo = 0x4,
  kBoxIconStop = 0x10,
  kBoxIconQuestion = 0x20,
  kBoxIconExclamation = 0x30,
  kBoxDefault2 = 0x100,
  kBoxTaskModal = 0x2000,
  kBoxNoOwner = 0x80000000u,  // ours: shown without the main window as owner
};
// What a path names, a link at its end not followed. kPathOther is anything
// the engine must never write through or replace: a symbolic link, a
// junction or other reparse point, a FIFO, a device.
enum PathKind { kPathMissing = 0, kPathFile = 1, kPathFolder = 2, kPathOther = 3 };

// Room for a temporary file's path: the target's folder and a short name.
static const uint32_t kTempPathSize = 800;

enum BoxAnswer {
  kAnswerOk = 1,
  kAnswerCancel = 2,
  kAnswerAbort = 3,
  kAnswerRetry = 4,
  kAnswerIgnore = 5,
  kAnswerYes = 6,
  kAnswerNo = 7
};

// Paths are UTF-8: the engine's names and folders are passed as they are
// natively and converted where Windows takes them (UTF-16 on NT, the ANSI
// code page on 95, 98 and Me). A path that is not well-formed UTF-8 is
// one still given in the ANSI code page (a folder typed on 95, the
// self-extractor's own path there) and is taken as such.
struct PlatformTable {
  // Files, with the results of _lopen/_lcreat/_lread/_lwrite/_llseek/_lclose:
  // a handle or -1; a byte count (possibly short) or -1; the new position or -1.
  FileHandle (*OpenFile)(const char* path, ShareMode share);
  // Output files are written under a temporary name in their target's
  // folder and take their real name only when complete. CreateTempFile
  // makes a new file with a unique name beside `target` (never an existing
  // path, never through a link), writes its path into `tempPath`
  // (kTempPathSize bytes) and opens it for writing; kNoFile on failure.
  FileHandle (*CreateTempFile)(const char* target, char* tempPath);
  // Renames `from` to `to`, replacing a file that `to` names; false when
  // nothing was renamed. DeleteFile removes a file; false when it could not.
  bool (*ReplaceFile)(const char* from, const char* to);
  bool (*DeleteFile)(const char* path);
  int32_t (*ReadFile)(FileHandle file, void* buffer, uint32_t count);
  int32_t (*WriteFile)(FileHandle file, const void* buffer, uint32_t count);
  int32_t (*SeekFile)(FileHandle file, int32_t offset, SeekOrigin origin);
  void (*CloseFile)(FileHandle file);
  // Sets one time as creation, access and write time of an open file, from a
  // DOS date and time taken as local time. Results are not examined; a date
  // that does not exist leaves the file's times as they are.
  void (*SetFileDosTime)(FileHandle file, uint16_t dosDate, uint16_t dosTime);
  // The same from an exact UTC time: 100-nanosecond units since 1 January
  // 1601 (a Windows FILETIME).
  void (*SetFileUtcTime)(FileHandle file, uint64_t fileTime);

  // Folders and drives.
  PathKind (*QueryPath)(const char* path);  // a directory search, links not followed
  bool (*CreateFolder)(const char* path);   // false when it could not be created
  uint32_t (*DriveType)(const char* root);  // GetDriveTypeA: 0 unknown, 1 no root, >1 usable
  // Volume label of a drive root; false when it cannot be read.
  bool (*ReadVolumeLabel)(const char* root, char* label, uint32_t size);

  // Memory: zero-filled blocks; Allocate returns null on failure.
  void* (*Allocate)(uint32_t size);
  void (*Release)(void* block);

  // The user. MessageBox shows a text titled "Quillo Self-Extractor", owned
  // by the main window once it exists, and returns a BoxAnswer.
  int (*MessageBox)(const char* text, uint32_t style);
  // Runs the message pump after an output write; true when the user has
  // confirmed the abort question.
  bool (*PumpMessages)();
  // Status line text ("Unzipping name"); shown only while the meter is hidden.
  void (*ShowStatus)(const char* text);
  // Moves the meter (when the dialog shows it) to a percentage, then
  // repaints the dialog.
  void (*UpdateMeter)(uint16_t percent);
  // Wait cursor during a run, arrow cursor after it.
  void (*SetBusyCursor)(bool busy);
  // Converts OEM text to ANSI in place (the message table's texts).
  void (*OemToAnsi)(char* text, uint32_t length);
  // Ends the process with an exit status (AbortRun outside a run).
  void (*ExitProgram)(int status);

  // The processor.  Whether the system saves the SSE registers when it
  // switches tasks, so that code may use them (the processor's own support
  // is asked separately).
  bool (*VectorRegistersSaved)();
};

// The product's name: the title of every box and of the main window.
static const char kTitle[] = "Quillo Self-Extractor";

// The table in force. Installed once at start-up (or by a test).
extern PlatformTable g_Platform;

#endif
