// The volume drive of qsfx extract and qsfx test: disk folders in place of
// removable disks, and a "user" who swaps them when the engine asks.
#include "builder/volume_drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "builder/span.h"
#include "platform/platform.h"
#include "platform/platform_posix.h"
#include "platform/text.h"
#include "core/messages.h"

namespace {

enum Question { kOtherQuestion, kInsertDiskQuestion, kInsertLastQuestion, kBadLabelQuestion };

struct Drive {
  std::vector<std::string> Folders;
  size_t Current = 0;      // the folder in the drive
  size_t Moves = 0;        // folders put in since a volume was last opened
  std::string VolumeExe, VolumeZip;  // the volume paths the engine opens
  bool Interactive = false;
  FILE* Input = nullptr;
  int (*NextAnswerer)(const char*, uint32_t) = nullptr;
  bool (*SavedLabel)(const char*, char*, uint32_t) = nullptr;
  FileHandle (*SavedOpen)(const char*, ShareMode) = nullptr;
};
Drive g_Drive;

// SelfPath with everything from the last '.' of its name replaced (or the
// extension appended), as the engine forms a volume's path.
std::string VolumePath(const std::string& self, const char* extension) {
  size_t slash = self.find_last_of("/\\");
  size_t dot = self.rfind('.');
  size_t cut = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? dot : self.size();
  return self.substr(0, cut) + extension;
}

std::string NameOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The message text up to its first argument.
std::string TemplateHead(int id) {
  std::string text = GetMessageText(id);
  size_t percent = text.find('%');
  return percent == std::string::npos ? text : text.substr(0, percent);
}

Question Classify(const char* text, long* wanted) {
  struct Kind {
    int Id;
    Question What;
  };
  const Kind kinds[] = {{kMsgInsertLastDisk, kInsertLastQuestion},
                        {kMsgInsertDisk, kInsertDiskQuestion},
                        {kMsgBadLabel, kBadLabelQuestion}};
  for (const Kind& k : kinds) {
    std::string head = TemplateHead(k.Id);
    if (head.empty() || strncmp(text, head.c_str(), head.size()) != 0) continue;
    *wanted = k.What == kInsertLastQuestion ? 0 : strtol(text + head.size(), nullptr, 10);
    return k.What;
  }
  return kOtherQuestion;
}

std::string OneLine(const char* text) {
  std::string line(text);
  for (char& c : line)
    if (c == '\n') c = ' ';
  return line;
}

// Asks on the terminal for the folder of disk `wanted`; false when the user
// gives up (an empty line or the end of the input).
bool AskForFolder(const std::string& question, long wanted) {
  if (wanted == 0) {
    fprintf(stderr, "qsfx: %s\nqsfx: folder of the last disk (empty line: give up): ", question.c_str());
  } else {
    fprintf(stderr, "qsfx: %s\nqsfx: folder of disk %ld (empty line: give up): ", question.c_str(), wanted);
  }
  fflush(stderr);
  char line[4096];
  if (!fgets(line, sizeof line, g_Drive.Input ? g_Drive.Input : stdin)) return false;
  size_t n = strlen(line);
  while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
  if (n == 0) return false;
  g_Drive.Folders.push_back(line);
  g_Drive.Current = g_Drive.Folders.size() - 1;
  g_Drive.Moves = 0;
  return true;
}

int AnswerDiskQuestion(Question what, long wanted, const char* text) {
  Drive& d = g_Drive;
  std::string question = OneLine(text);
  // A folder given for this disk whose label is no disk label: taken as it is.
  if (what == kBadLabelQuestion && wanted >= 1 && d.Current == (size_t)(wanted - 1)) {
    fprintf(stderr, "qsfx: %s Ignore (%s is disk %ld)\n", question.c_str(),
            d.Folders[d.Current].c_str(), wanted);
    return kAnswerIgnore;
  }
  int goOn = what == kBadLabelQuestion ? kAnswerRetry : kAnswerOk;
  if (d.Moves + 1 < d.Folders.size()) {
    d.Current = (d.Current + 1) % d.Folders.size();
    d.Moves++;
    fprintf(stderr, "qsfx: %s %s (%s)\n", question.c_str(), goOn == kAnswerOk ? "OK" : "Retry",
            d.Folders[d.Current].c_str());
    return goOn;
  }
  if (d.Interactive && AskForFolder(question, wanted)) return goOn;
  fprintf(stderr, "qsfx: %s %s (no folder holds that disk; name each disk's folder with --volume DIR)\n",
          question.c_str(), what == kBadLabelQuestion ? "Abort" : "Cancel");
  return what == kBadLabelQuestion ? kAnswerAbort : kAnswerCancel;
}

int DriveMessageBox(const char* text, uint32_t style) {
  long wanted = 0;
  Question what = Classify(text, &wanted);
  uint32_t buttons = style & 0xF;
  bool asks = (what == kBadLabelQuestion && buttons == kBoxAbortRetryIgnore) ||
              (what != kOtherQuestion && what != kBadLabelQuestion && buttons == kBoxOkCancel);
  if (asks) return AnswerDiskQuestion(what, wanted, text);
  return g_Drive.NextAnswerer ? g_Drive.NextAnswerer(text, style) : kAnswerCancel;
}

bool DriveLabel(const char*, char* label, uint32_t size) {
  const Drive& d = g_Drive;
  if (d.Current >= d.Folders.size()) return false;
  TextCopy(label, FolderLabel(d.Folders[d.Current], (int)d.Current + 1).c_str(), size);
  return true;
}

// The volume file from the folder in the drive (its name matched without
// regard to case, as on the disks it stands for).
FileHandle DriveOpen(const char* path, ShareMode share) {
  Drive& d = g_Drive;
  if (path != d.VolumeExe && path != d.VolumeZip) return d.SavedOpen(path, share);
  if (d.Current >= d.Folders.size()) return kNoFile;
  const std::string& folder = d.Folders[d.Current];
  std::string wanted = NameOf(path), found;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (strcmp(entry->d_name, wanted.c_str()) == 0) {
        found = entry->d_name;
        break;
      }
      if (found.empty() && strcasecmp(entry->d_name, wanted.c_str()) == 0) found = entry->d_name;
    }
    closedir(dir);
  }
  if (found.empty()) return kNoFile;
  int fd = open((folder + "/" + found).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kNoFile;
  d.Moves = 0;
  return fd;
}

}  // namespace

std::string FolderLabel(const std::string& folder, int position) {
  std::string path = folder + "/.windows-label";
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return DiskLabel(position);
  char buffer[256];
  size_t n = fread(buffer, 1, sizeof buffer - 1, f);
  fclose(f);
  while (n && (buffer[n - 1] == ' ' || buffer[n - 1] == '\r' || buffer[n - 1] == '\n')) n--;
  return std::string(buffer, n);
}

void InstallVolumeDrive(const VolumeDriveSetup& setup) {
  Drive& d = g_Drive;
  d = Drive();
  d.Folders = setup.Folders;
  if (d.Folders.empty()) {
    size_t slash = setup.SelfPath.rfind('/');
    d.Folders.push_back(slash == std::string::npos ? "." : slash == 0 ? "/" : setup.SelfPath.substr(0, slash));
  }
  d.VolumeExe = VolumePath(setup.SelfPath, ".EXE");
  d.VolumeZip = VolumePath(setup.SelfPath, ".ZIP");
  d.Interactive = setup.Interactive;
  d.Input = setup.Input;
  d.NextAnswerer = g_PosixUser.MessageBox;
  d.SavedLabel = g_PosixUser.ReadVolumeLabel;
  d.SavedOpen = g_Platform.OpenFile;
  g_PosixUser.MessageBox = DriveMessageBox;
  g_PosixUser.ReadVolumeLabel = DriveLabel;
  g_Platform.OpenFile = DriveOpen;
}

void RemoveVolumeDrive() {
  Drive& d = g_Drive;
  if (d.SavedOpen) {
    g_PosixUser.MessageBox = d.NextAnswerer;
    g_PosixUser.ReadVolumeLabel = d.SavedLabel;
    g_Platform.OpenFile = d.SavedOpen;
  }
  d = Drive();
}
