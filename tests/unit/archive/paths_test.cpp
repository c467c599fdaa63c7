// Target paths, folders and overwrite decisions, and the refusal of stored
// names that would leave the destination folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "archive/current_entry.h"
#include "decode/decoder.h"
#include "platform/text.h"
#include "platform/platform.h"
#include "core/report.h"
#include "core/settings.h"
#include "tests/support/fault_platform.h"
#include "tests/unit/archive/zip_maker.h"

namespace {

std::string Backslashed(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

TEST(ArchivePaths, PathRulesOnSeparators) {
  struct Case {
    const char* text;
    const char* last;
  } cases[] = {
      {"docs/a.txt", "a.txt"},
      {"C:\\Out\\docs\\a.txt", "a.txt"},
      {"a.txt", "a.txt"},
      {"/a", "/a"},  // the first character is never taken as a separator
      {"dir/", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_STREQ(LastPathComponent(c.text), c.last) << c.text;

  struct Trailing {
    const char* text;
    const char* result;
  } trailing[] = {
      {"C:\\Out", "C:\\Out\\"}, {"C:\\Out\\", "C:\\Out\\"}, {"out/", "out/"}, {"", "\\"}};
  for (const Trailing& t : trailing) {
    char buffer[32];
    TextCopy(buffer, t.text, sizeof buffer);
    AddTrailingSeparator(buffer);
    EXPECT_STREQ(buffer, t.result) << t.text;
  }
}

TEST(ArchivePaths, TargetPathJoinsDestinationAndNameWithBackslashes) {
  InstallFaultPlatform();
  struct Case {
    const char* destination;
    const char* name;
    const char* target;
  } cases[] = {
      {"C:\\Out", "docs/a.txt", "C:\\Out\\docs\\a.txt"},
      {"C:\\Out\\", "/a.txt", "C:\\Out\\a.txt"},  // one leading separator dropped
      {"C:/Out/", "x\\y.txt", "C:\\Out\\x\\y.txt"},
      {"rel", "a", "rel\\a"},
  };
  for (const Case& c : cases) {
    TextCopy(g_Settings.DestinationFolder, c.destination, kPathSize);
    TextCopy(g_Entry.EntryPath, c.name, kEntryPathSize);
    BuildTargetPath();
    EXPECT_STREQ(g_Entry.EntryPath, c.target);
  }
}

TEST(ArchivePaths, UnsafeStoredNamesAreRecognised) {
  const char* unsafe[] = {
      "../evil.txt",
      "a/../../evil.txt",
      "a\\..\\evil.txt",
      "..",
      "../",
      "a/.. /b",
      "a/.../b",
      "C:evil.txt",
      "C:\\evil.txt",
      "a/b:stream",
      "//server/share/x",
      "\\\\server\\x",
      "/\\x",
      "CON",
      "con.txt",
      "a/Nul/b.txt",
      "aux.tar.gz",
      "PRN ",
      "COM1",
      "lpt9.log",
      "com5/x",
      "dir/.",
      "",
      // Names Windows cannot hold: control characters, reserved characters,
      // a final dot or blank in any component.
      "a\rb.txt",
      "\x1b[31mred.txt",
      "tab\there",
      "a<b",
      "a>b",
      "say\"hi\"",
      "a|b",
      "what?",
      "*.txt",
      "a./x.txt",
      "x.txt ",
      "dir /x",
      "a/b..",
      "trailing./",
  };
  for (const char* name : unsafe)
    EXPECT_FALSE(StoredNameIsSafe(name, (uint16_t)TextLength(name))) << name;
  const char* safe[] = {"a.txt",  "/a.txt",  "docs/a.txt", "docs/",    "./a.txt",    "a..b.txt",
                        "..a",    ".hidden", "CONFIG.SYS", "COM10",    "LPT0",       "console/x",
                        "name\\", "x/./y",   "n.u.l",      "café.txt", "a b/c d.txt"};
  for (const char* name : safe)
    EXPECT_TRUE(StoredNameIsSafe(name, (uint16_t)TextLength(name))) << name;
  // A NUL inside the stored name would cut it short of what was classified.
  EXPECT_FALSE(StoredNameIsSafe("a\0/", 3));
}

// Every name the directory lists is checked before the first file is
// written, so an archive with one hostile name writes nothing at all.
TEST(ArchivePaths, HostileEntriesEndTheRunBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    const char* shown;  // as the message names it: control characters escaped
  } hostile[] = {
      {"../escape.txt", "../escape.txt"},
      {"sub/../../escape.txt", "sub/../../escape.txt"},
      {"C:escape.txt", "C:escape.txt"},
      {"//host/share/escape.txt", "//host/share/escape.txt"},
      {"nul.txt", "nul.txt"},
      {"up/../../", "up/../../"},
      {"..\\escape.txt", "..\\escape.txt"},
      {"hid\rden.txt", "hid\\x0Dden.txt"},
      {"\x1b]0;title\x07.txt", "\\x1B]0;title\\x07.txt"},
      {"up./escape.txt", "up./escape.txt"},
      {"what?.txt", "what?.txt"},
  };
  for (const Case& c : hostile) {
    const char* name = c.name;
    SCOPED_TRACE(name);
    EngineRun run;
    ZipMaker zip;
    zip.Add("first.txt", "fine");
    zip.Add(name, "payload");
    zip.Add("last.txt", "never reached");
    run.UseArchive(zip.Build());
    EXPECT_EQ(run.Run(), kRunFailed);
    ASSERT_EQ(run.Messages().size(), 1u);
    EXPECT_EQ(run.Messages()[0], "Unsafe file name in archive: " + std::string(c.shown) +
                                     " - unzip operation cancelled.");
    EXPECT_FALSE(run.Exists("first.txt"));
    EXPECT_FALSE(run.Exists("last.txt"));
    struct stat st;
    EXPECT_NE(stat((run.Scratch() + "/escape.txt").c_str(), &st), 0);
    EXPECT_NE(stat((run.Scratch() + "/up").c_str(), &st), 0);
    EXPECT_TRUE(g_FaultRecord.WriteSizes.empty());
  }
}

TEST(ArchivePaths, TargetPathBeyond260CharactersIsRefused) {
  EngineRun run;
  // The destination plus a 200-byte name passes 260 characters.
  std::string deep = run.Out(std::string(60, 'd'));
  TextCopy(g_Settings.DestinationFolder, deep.c_str(), kPathSize);
  std::string name = std::string(100, 'a') + "/" + std::string(99, 'b');
  std::string folder = std::string(100, 'f') + "/" + std::string(98, 'g') + "/";
  for (const std::string& entry : {name, folder}) {
    SCOPED_TRACE(entry);
    ZipMaker zip;
    zip.Add(entry, entry == name ? "x" : "");
    run.UseArchive(zip.Build());
    EXPECT_EQ(run.Run(), kRunFailed);
    ASSERT_FALSE(run.Messages().empty());
    // Named as joined, before any separator is turned round.
    std::string joined = deep + "\\" + entry;
    EXPECT_EQ(run.Messages().back(), "Path too long: " + joined + " - unzip operation cancelled.");
    EXPECT_TRUE(g_FaultRecord.WriteSizes.empty());
  }
}

// Records the folder operations the engine asks for.
std::vector<std::string> g_Created;
std::set<std::string> g_Present;
PathKind RecordKind(const char* path) { return g_Present.count(path) ? kPathFolder : kPathMissing; }
bool RecordCreate(const char* path) {
  g_Created.push_back(path);
  g_Present.insert(path);
  return std::string(path).find("locked") == std::string::npos;
}
uint32_t NoDrive(const char*) { return 1; }
std::vector<std::string> g_Queried;
std::set<std::string> g_PlainFiles;
int g_DriveChecks;
PathKind RecordQuery(const char* path) {
  g_Queried.push_back(path);
  return g_PlainFiles.count(path) ? kPathFile : RecordKind(path);
}
uint32_t CountDrive(const char*) { return ++g_DriveChecks, 3; }

void PrepareFolderRecording(const char* destination) {
  InstallFaultPlatform();
  g_Platform.QueryPath = RecordKind;
  g_Platform.CreateFolder = RecordCreate;
  g_Created.clear();
  g_Present.clear();
  ForgetCheckedFolders();  // as at the start of a run
  TextCopy(g_Settings.DestinationFolder, destination, kPathSize);
}

TEST(ArchivePaths, FoldersAreCreatedOutermostFirstAndOnlyWhenMissing) {
  struct Case {
    const char* destination;
    const char* name;
    std::vector<std::string> present;
    std::vector<std::string> created;
  } cases[] = {
      {"C:\\Out", "docs/a.txt", {}, {"C:\\Out", "C:\\Out\\docs"}},
      {"C:\\Out", "docs/a.txt", {"C:\\Out"}, {"C:\\Out\\docs"}},
      {"C:\\Out\\", "empty/sub/", {"C:\\Out"}, {"C:\\Out\\empty", "C:\\Out\\empty\\sub"}},
      // UNC: neither the server nor the share is tested or created.
      {"\\\\srv\\share\\out", "a.txt", {}, {"\\\\srv\\share\\out"}},
      {"rel", "x/y/z.txt", {"rel"}, {"rel\\x", "rel\\x\\y"}},
      {"/abs/dir", "f.txt", {"\\abs"}, {"\\abs\\dir"}},
      // Empty components are no folders: a path ending in a separator is
      // never found by the directory search, and creating it fails. (The
      // system reads a doubled backslash as one.)
      {"C:\\Out\\", "/empty/", {"C:\\Out"}, {"C:\\Out\\\\empty"}},
      {"C:\\Out", "a//b.txt", {"C:\\Out"}, {"C:\\Out\\a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.destination) + " + " + c.name);
    PrepareFolderRecording(c.destination);
    for (const std::string& p : c.present) g_Present.insert(p);
    TextCopy(g_Entry.EntryPath, c.name, kEntryPathSize);
    if (!IsSeparator(c.name[TextLength(c.name) - 1])) BuildTargetPath();
    CreateFolders();
    EXPECT_EQ(g_Created, c.created);
  }
}

// A run searches for a folder once while entries follow each other in it,
// and again when an entry comes back to it after another folder; a plain
// file on the way is never taken for a folder; a new run checks all again,
// the drive included (once per run).
TEST(ArchivePaths, FoldersAreSearchedOncePerStretchOfEntriesAndRun) {
  PrepareFolderRecording("C:\\Out");
  g_Platform.QueryPath = RecordQuery;
  g_Platform.DriveType = CountDrive;
  g_Queried.clear();
  g_PlainFiles = {"C:\\Out\\f"};
  g_DriveChecks = 0;
  auto entry = [](const char* name) {
    TextCopy(g_Entry.EntryPath, name, kEntryPathSize);
    if (!IsSeparator(name[TextLength(name) - 1])) BuildTargetPath();
    CreateFolders();
  };
  for (const char* name : {"a/b/1.txt", "a/b/2.txt", "a/c/3.txt", "a/b/4.txt", "a/b/d/", "x.txt",
                           "f/1.txt", "f/2.txt"})
    entry(name);
  std::vector<std::string> expected = {"C:\\Out",       "C:\\Out\\a",    "C:\\Out\\a\\b",
                                       "C:\\Out\\a\\c", "C:\\Out\\a\\b", "C:\\Out\\a\\b\\d",
                                       "C:\\Out\\f",    "C:\\Out\\f"};
  EXPECT_EQ(g_Queried, expected);
  EXPECT_EQ(g_DriveChecks, 1);
  std::vector<std::string> created = {"C:\\Out", "C:\\Out\\a", "C:\\Out\\a\\b", "C:\\Out\\a\\c",
                                      "C:\\Out\\a\\b\\d"};
  EXPECT_EQ(g_Created, created);

  ForgetCheckedFolders();
  g_Queried.clear();
  entry("a/b/5.txt");
  expected = {"C:\\Out", "C:\\Out\\a", "C:\\Out\\a\\b"};
  EXPECT_EQ(g_Queried, expected);
  EXPECT_EQ(g_DriveChecks, 2);
}

std::string Snapshot(const std::string& folder);

// What a run found is not trusted by the next one: a folder replaced by a
// link between two runs is refused, and nothing lands behind the link.
TEST(ArchivePaths, FolderTurnedIntoALinkBetweenRunsIsRefused) {
  EngineRun run;
  ZipMaker zip;
  zip.Add("a/x.txt", "payload");
  zip.Add("a/y.txt", "payload");
  run.UseArchive(zip.Build());
  g_Settings.OverwriteWithoutPrompt = true;
  ASSERT_EQ(run.Run(), kRunCompleted);
  std::string outside = run.Scratch() + "/outside";
  ASSERT_EQ(system(("mkdir -p '" + outside + "' && rm -r '" + run.Out("a") + "' && ln -s '" +
                    outside + "' '" + run.Out("a") + "'")
                       .c_str()),
            0);
  std::string before = Snapshot(outside);
  EXPECT_EQ(run.Run(), kRunFailed);
  ASSERT_FALSE(run.Messages().empty());
  std::string message = run.Messages().back();
  for (char& ch : message)
    if (ch == '\\') ch = '/';
  EXPECT_EQ(message, "Can't write through " + run.Out("a") +
                         ": it is a link or not a regular file - unzip operation cancelled.");
  EXPECT_EQ(Snapshot(outside), before);
}

TEST(ArchivePaths, FolderFailuresEndTheRunNamingTheDriveOrFolder) {
  EngineRun run;
  ZipMaker zip;
  zip.Add("a/b.txt", "b");
  run.UseArchive(zip.Build());
  // A drive letter that is no usable drive: message 45 with the letter alone.
  PrepareFolderRecording("Q:\\Out");
  g_Platform.DriveType = NoDrive;
  EXPECT_EQ(run.Run(), kRunFailed);
  ASSERT_EQ(g_FaultRecord.Messages.size(), 1u);
  EXPECT_EQ(g_FaultRecord.Messages[0], "Drive Q is not a valid drive, unzip operation cancelled.");
  EXPECT_TRUE(g_Created.empty());
  // A folder that cannot be created: message 32 with the path up to it.
  PrepareFolderRecording("C:\\locked");
  EXPECT_EQ(run.Run(), kRunFailed);
  ASSERT_EQ(g_FaultRecord.Messages.size(), 1u);
  EXPECT_EQ(g_FaultRecord.Messages[0],
            "Could not create \"C:\\locked\" - unzip operation cancelled.");
}

TEST(ArchivePaths, OverwriteQuestionAnswers) {
  struct Case {
    int answer;
    int result;
    const char* contents;  // of the existing file afterwards
    bool laterFile;        // the entry after it was extracted
  } cases[] = {
      {kAnswerYes, kRunCompleted, "new", true},
      {kAnswerNo, kRunCompleted, "old", true},
      {kAnswerCancel, kRunCancelled, "old", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    EngineRun run;
    ZipMaker zip;
    zip.Add("first.bin", std::string(2048, 'f'));  // one full buffer: half of the total
    zip.Add("dir/file.txt", "new");
    zip.Add("later.txt", "later");
    run.UseArchive(zip.Build());
    ASSERT_EQ(
        system(
            ("mkdir -p " + run.Out("dir") + " && printf old > " + run.Out("dir/file.txt")).c_str()),
        0);
    g_FaultPlan.Answers = {c.answer};
    g_Decoder.Sink.Meter = Progress{0, 0, 4096};
    EXPECT_EQ(run.Run(), c.result);
    ASSERT_EQ(run.Messages().size(), 1u);
    EXPECT_EQ(run.Messages()[0],
              "File " + Backslashed(run.Out("dir/file.txt")) + " already exists.  Overwrite file?");
    EXPECT_EQ(g_FaultRecord.Styles[0], (uint32_t)kBoxYesNoCancel);
    // The meter is brought up to date before the question.
    EXPECT_EQ(g_FaultRecord.MeterUpdates, std::vector<uint16_t>{50});
    EXPECT_EQ(run.Read("dir/file.txt"), ToBytes(c.contents));
    EXPECT_EQ(run.Exists("later.txt"), c.laterFile);
  }
  // Overwriting without prompting asks nothing.
  EngineRun run;
  ZipMaker zip;
  zip.Add("f.txt", "new");
  run.UseArchive(zip.Build());
  ASSERT_EQ(system(("mkdir -p " + run.Out() + " && printf old > " + run.Out("f.txt")).c_str()), 0);
  g_Settings.OverwriteWithoutPrompt = true;
  EXPECT_EQ(run.Run(), kRunCompleted);
  EXPECT_TRUE(run.Messages().empty());
  EXPECT_EQ(run.Read("f.txt"), ToBytes("new"));
}

std::string g_PolicyLog;

int32_t AppendToPolicyLog(FileHandle, const void* bytes, uint32_t count) {
  g_PolicyLog.append(static_cast<const char*>(bytes), count);
  return (int32_t)count;
}

// The answers given without a question: -overwrite, and -skip (flag 0x4, or a
// quiet run told neither). A kept file is logged by name; nothing is ever
// replaced unasked, and a quiet run shows no box.
TEST(ArchivePaths, ExistingFilePolicyAnswersWithoutABox) {
  struct Case {
    const char* what;
    bool overwrite;
    bool skip;
    bool quiet;
    const char* contents;
  } cases[] = {
      {"overwrite", true, false, false, "new"},
      {"skip", false, true, false, "old"},
      {"quiet, no policy (start-up makes it skip)", false, true, true, "old"},
      {"quiet overwrite", true, false, true, "new"},
      {"quiet skip", false, true, true, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineRun run;
    ZipMaker zip;
    zip.Add("dir/file.txt", "new");
    zip.Add("later.txt", "later");
    run.UseArchive(zip.Build());
    ASSERT_EQ(
        system(
            ("mkdir -p " + run.Out("dir") + " && printf old > " + run.Out("dir/file.txt")).c_str()),
        0);
    g_Settings.OverwriteWithoutPrompt = c.overwrite;
    g_Settings.SkipExisting = c.skip;
    g_Settings.Quiet = c.quiet;
    g_PolicyLog.clear();
    InstallMessageLog(&g_Platform, c.quiet, 3, AppendToPolicyLog);
    EXPECT_EQ(run.Run(), kRunCompleted);
    g_Log = MessageLog{kNoFile, nullptr, false, nullptr, nullptr};
    EXPECT_TRUE(run.Messages().empty());
    EXPECT_EQ(run.Read("dir/file.txt"), ToBytes(c.contents));
    EXPECT_EQ(run.Read("later.txt"), ToBytes("later"));
    EXPECT_EQ(g_Run.FilesUnzipped, c.contents[0] == 'n' ? 2u : 1u);
    std::string kept =
        "File " + Backslashed(run.Out("dir/file.txt")) + " already exists - kept.\r\n";
    EXPECT_EQ(g_PolicyLog, c.contents[0] == 'o' ? kept : "");
    EXPECT_EQ(run.Leftovers(), "");
  }
}

// Names, sizes, times and contents of everything in a folder.
std::string Snapshot(const std::string& folder) {
  std::string command =
      "cd '" + folder + "' && find . -printf '%p %y %s %T@\\n' -type f -exec cat {} \\; | sort";
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[512];
  while (pipe && fgets(buffer, sizeof buffer, pipe)) out += buffer;
  if (pipe) pclose(pipe);
  return out;
}

// Nothing is ever written through a link, and only plain files are
// replaced: a folder, a FIFO or a link at a target path, or a link standing
// for a folder on the way, ends the run naming it, with or without
// overwriting, before anything is written there or outside.
TEST(ArchivePaths, LinksAndSpecialFilesInTheDestinationAreRefused) {
  struct Case {
    const char* what;
    const char* entry;
    const char* setup;    // shell commands run in the destination (OUT: outside folder)
    const char* refused;  // the path the message names, under the destination
  } cases[] = {
      {"folder link on the way", "a/x.txt", "ln -s \"$OUTSIDE\" a", "a"},
      {"link at the target", "x.txt",
       "echo keep > \"$OUTSIDE/x.txt\" && ln -s \"$OUTSIDE/x.txt\" x.txt", "x.txt"},
      {"dangling link at the target", "x.txt", "ln -s \"$OUTSIDE/new.txt\" x.txt", "x.txt"},
      {"folder at the target", "taken", "mkdir taken", "taken"},
      {"FIFO at the target", "pipe", "mkfifo pipe", "pipe"},
      {"link as a folder entry", "a/", "ln -s \"$OUTSIDE\" a", "a"},
  };
  for (bool overwrite : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (overwrite ? ", overwriting" : ""));
      EngineRun run;
      ZipMaker zip;
      zip.Add("first.txt", "fine");
      zip.Add(c.entry, "payload");
      run.UseArchive(zip.Build());
      std::string outside = run.Scratch() + "/outside";
      std::string script = "mkdir -p '" + outside + "' '" + run.Out() + "' && cd '" + run.Out() +
                           "' && OUTSIDE='" + outside + "' && " + c.setup;
      ASSERT_EQ(system(script.c_str()), 0);
      std::string before = Snapshot(outside);
      g_Settings.OverwriteWithoutPrompt = overwrite;
      g_FaultPlan.Answers = {kAnswerYes};
      EXPECT_EQ(run.Run(), kRunFailed);
      ASSERT_FALSE(run.Messages().empty());
      // (A folder entry's path keeps the destination's own separators.)
      std::string message = run.Messages().back();
      for (char& ch : message)
        if (ch == '\\') ch = '/';
      EXPECT_EQ(message, "Can't write through " + run.Out(c.refused) +
                             ": it is a link or not a regular file - unzip operation cancelled.");
      EXPECT_EQ(run.Read("first.txt"), ToBytes("fine"));
      EXPECT_EQ(Snapshot(outside), before) << "something outside the destination changed";
    }
  }
}

}  // namespace
