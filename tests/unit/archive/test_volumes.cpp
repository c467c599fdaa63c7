// Spanned volumes: the disk number from a label, the switch with its prompts
// and answers, the volume file's name, and whole runs over sets whose
// volumes end anywhere in the archive (with a test drive whose "disks" are
// files in a scratch folder and whose user swaps them when asked).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <fstream>

#include "archive/current_entry.h"
#include "decode/decoder.h"
#include "platform/platform.h"
#include "platform/platform_posix.h"
#include "platform/text.h"
#include "core/report.h"
#include "core/settings.h"
#include "core/stub_config.h"
#include "tests/support/fault_platform.h"
#include "tests/unit/archive/zip_maker.h"

namespace {

// Stored as the self-extractor's path by every TestDrive, so the volume file asked for is
// "R:\SETUP.ZIP", or "R:\SETUP.EXE" when volumes are exe files, and the read error names it.
const char kSelfPath[] = "R:\\SETUP.EXE";
const char kInsertDisk2[] = "Please insert disk 2 in drive R:.";
const char kInsertLast[] = "Please insert last disk of set in drive R:.";
// Expected when the label cannot be read, is empty, or holds no disk number. It is asked with
// kLabelQuestion, not kDiskQuestion.
const char kBadLabel2[] =
    "The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk number "
    "2.";
// Box takes an OK/Cancel box with no bit of 0xF0 set as a disk question, so this exact style must
// stay free of those bits.
const uint32_t kDiskQuestion = kBoxOkCancel;
// Box treats any Abort/Retry/Ignore box as a disk question whatever else is set, so the question
// bits do not change how it is handled.
const uint32_t kLabelQuestion = kBoxAbortRetryIgnore | kBoxIconQuestion;

// Builds the expected read-error text for a given code. The tests use 14 for the encryption header
// and 8, 3 or 1 for a short signature, local header or name.
std::string ReadError(int code) {
  return std::string("Error reading ") + kSelfPath +
         ".  Possible cause: bad disk or file transfer error. <" + std::to_string(code) + ">";
}

// One removable disk: the label ReadVolumeLabel reports, and the bytes served when the volume file
// on R: is opened.
struct Disk {
  std::string Label;     // "" = a disk without a label
  bool Readable = true;  // false: the label cannot be read at all
  bool HasFile = true;   // false: no volume file on the disk
  Bytes Data;
};

// A drive R: whose disks are files in the scratch folder. Whenever a disk
// question is answered OK or Retry, the user puts the next disk in (or the
// one named in Insertions).
class TestDrive {
 public:
  // The static hooks find this instance through current_, so only one TestDrive may be alive at a
  // time. engine_ is built before this body runs, so faultBox_ keeps the box it installed, and
  // every non-disk question still goes there.
  TestDrive() {
    current_ = this;
    faultBox_ = g_Platform.MessageBox;
    g_Platform.ReadVolumeLabel = Label;
    g_Platform.OpenFile = Open;
    g_Platform.MessageBox = Box;
    // Static because g_Settings.Config keeps pointing at it after the drive is gone. Each drive
    // resets it, so an ArchiveStart set by one test does not carry over.
    static StubConfig config;
    config = StubConfig();
    g_Settings.Config = &config;
    config_ = &config;
    TextCopy(g_Settings.SelfPath, kSelfPath, kPathSize);
    g_Settings.Spanned = true;
    g_Settings.FirstVolumeIsExe = false;
    g_Settings.CurrentDisk = 1;
    g_Settings.OverwriteWithoutPrompt = true;
    // kNoFile here lets the destructor close only a handle that SwitchVolume or a run left open.
    g_Decoder.Source.Archive = kNoFile;
  }
  ~TestDrive() {
    if (g_Decoder.Source.Archive != kNoFile) close(g_Decoder.Source.Archive);
    g_Decoder.Source.Archive = kNoFile;
    current_ = nullptr;
  }

  // One disk per volume, labelled "PKBACK# 00N", disk 1 in the drive.
  void UseVolumes(const std::vector<Bytes>& volumes) {
    Disks.clear();
    for (size_t i = 0; i < volumes.size(); i++) {
      Disk d;
      // Disk numbers are one-based and three digits wide, e.g. i = 0 gives "PKBACK# 001" and i =
      // 11 gives "PKBACK# 012".
      d.Label = Format("PKBACK# %03d", (int)(i + 1));
      d.Data = volumes[i];
      Disks.push_back(d);
    }
    // Disk 1 goes in the drive. Run does not reset this, so a second Run on the same drive starts
    // with the disk the last run ended on.
    InDrive = 0;
  }
  void SetArchiveStart(uint32_t start) { config_->ArchiveStart = start; }

  // Removes only the "out" folder from the scratch folder, so the disk files just written stay. It
  // clears the fault record and OpenedPaths just before the engine starts, so Messages and
  // OpenedPaths show this run alone, including nothing BeforeRun did.
  int Run() {
    WriteDisks();
    for (const auto& entry : std::filesystem::directory_iterator(engine_.Scratch())) {
      if (entry.path().filename() == "out") std::filesystem::remove_all(entry.path());
    }
    std::filesystem::create_directory(engine_.Out());
    if (BeforeRun) BeforeRun();
    g_FaultRecord = FaultRecord();
    OpenedPaths.clear();
    return engine_.Run();
  }

  // For calls of SwitchVolume outside a run.
  void WriteDisks() {
    // Every disk is written, even one with HasFile false. Open refuses that disk before touching
    // its file.
    for (size_t i = 0; i < Disks.size(); i++) {
      std::ofstream(DiskFile(i), std::ios::binary)
          .write(reinterpret_cast<const char*>(Disks[i].Data.data()),
                 (std::streamsize)Disks[i].Data.size());
    }
  }

  const EngineRun& Engine() const { return engine_; }
  const std::vector<std::string>& Messages() const { return g_FaultRecord.Messages; }

  std::vector<Disk> Disks;
  // Box moves this after an OK or Retry answer. It may go past the end, and then Label and Open
  // both see an empty drive.
  size_t InDrive = 0;             // index into Disks; past the end: empty drive
  // Each disk question takes the front answer. With the queue empty, OK/Cancel boxes get OK and
  // Abort/Retry/Ignore boxes get Retry.
  std::deque<int> DiskAnswers;    // answers to disk questions (default OK / Retry)
  // Once this queue is empty, each swap puts in the disk after the current one.
  std::deque<size_t> Insertions;  // disks put in after an answer (default: the next)
  // Only paths whose first character is 'R' are recorded here, in the order they were opened.
  std::vector<std::string> OpenedPaths;
  std::vector<std::string> LabelRoots;
  std::function<void()> BeforeRun;  // after the destination was emptied

 private:
  // E.g. disk 0 lives in "<scratch>/disk0". Open serves it for any R: path while it is in the
  // drive.
  std::string DiskFile(size_t i) const { return engine_.Scratch() + "/disk" + std::to_string(i); }

  // Records each root asked about, even when it fails. It returns false for an empty drive or an
  // unreadable disk. Otherwise it copies the label, cut to size.
  static bool Label(const char* root, char* label, uint32_t size) {
    TestDrive& d = *current_;
    d.LabelRoots.push_back(root);
    if (d.InDrive >= d.Disks.size() || !d.Disks[d.InDrive].Readable) return false;
    TextCopy(label, d.Disks[d.InDrive].Label.c_str(), size);
    return true;
  }

  static FileHandle Open(const char* path, ShareMode share) {
    TestDrive& d = *current_;
    // Paths off drive R: (the destination files) go straight to the POSIX platform and are not
    // recorded.
    if (path[0] != 'R') return kPosixPlatform.OpenFile(path, share);
    d.OpenedPaths.push_back(path);
    if (d.InDrive >= d.Disks.size() || !d.Disks[d.InDrive].HasFile) return kNoFile;
    // The name opened is ignored. Whatever is asked for on R:, the file of the disk now in the
    // drive is opened.
    return kPosixPlatform.OpenFile(d.DiskFile(d.InDrive).c_str(), share);
  }

  static int Box(const char* text, uint32_t style) {
    TestDrive& d = *current_;
    // Splits the style into the button set (low four bits) and the other bits, which decide
    // whether an OK/Cancel box counts as a disk question.
    uint32_t buttons = style & 0xF;
    bool diskQuestion =
        (buttons == kBoxOkCancel && !(style & 0xF0)) || buttons == kBoxAbortRetryIgnore;
    if (!diskQuestion) return d.faultBox_(text, style);
    g_FaultRecord.Messages.push_back(text);
    g_FaultRecord.Styles.push_back(style);
    // Without a queued answer, the user agrees: OK for OK/Cancel, Retry for Abort/Retry/Ignore.
    int answer = buttons == kBoxOkCancel ? kAnswerOk : kAnswerRetry;
    if (!d.DiskAnswers.empty()) {
      answer = d.DiskAnswers.front();
      d.DiskAnswers.pop_front();
    }
    // Cancel, Abort, Ignore or 0 (box closed) leave the disk where it is. That is why Ignore in
    // the "no label" case still opens disk 0.
    if (answer == kAnswerOk || answer == kAnswerRetry) {
      if (d.Insertions.empty()) {
        d.InDrive++;
      } else {
        d.InDrive = d.Insertions.front();
        d.Insertions.pop_front();
      }
    }
    return answer;
  }

  static TestDrive* current_;
  EngineRun engine_;  // scratch folder, fault platform, fresh session
  // The message box that was installed before this drive. It gets every question that is not a
  // disk question.
  int (*faultBox_)(const char*, uint32_t) = nullptr;
  StubConfig* config_ = nullptr;
};

TestDrive* TestDrive::current_ = nullptr;

// Cuts are absolute offsets in ascending order, and n cuts give n+1 volumes. E.g. 100 bytes cut at
// {30, 70} gives [0,30), [30,70) and [70,100).
std::vector<Bytes> SplitAt(const Bytes& archive, const std::vector<size_t>& cuts) {
  std::vector<Bytes> volumes;
  size_t from = 0;
  for (size_t cut : cuts) {
    volumes.emplace_back(archive.begin() + (long)from, archive.begin() + (long)cut);
    from = cut;
  }
  volumes.emplace_back(archive.begin() + (long)from, archive.end());
  return volumes;
}

const Bytes kSpanMarker = {'P', 'K', 7, 8};

// Returns npos when the needle is absent. from must not be past the end of the haystack.
size_t Find(const Bytes& haystack, const std::string& needle, size_t from = 0) {
  auto at =
      std::search(haystack.begin() + (long)from, haystack.end(), needle.begin(), needle.end());
  return at == haystack.end() ? std::string::npos : (size_t)(at - haystack.begin());
}

// Where an entry's data begin: after its local header, name and extra field.
size_t DataStart(const Bytes& archive, const std::string& name) {
  // Walks local header signatures from the front. The name length sits at offset 26, the extra
  // length at 28, and the name at 30. The next search starts 4 bytes on, so the same header is not
  // found twice. It returns npos when no header carries the name.
  size_t header = Find(archive, std::string("PK\x03\x04", 4));
  while (header != std::string::npos) {
    uint16_t nameLength = ReadLe16(&archive[header + 26]);
    uint16_t extraLength = ReadLe16(&archive[header + 28]);
    if (std::string(archive.begin() + (long)header + 30,
                    archive.begin() + (long)header + 30 + nameLength) == name)
      return header + 30 + nameLength + extraLength;
    header = Find(archive, std::string("PK\x03\x04", 4), header + 4);
  }
  return std::string::npos;
}

// The offset of the first central directory header signature, or npos when there is none.
size_t CentralStart(const Bytes& archive) { return Find(archive, std::string("PK\x01\x02", 4)); }

// ---- the label ------------------------------------------------------------

TEST(SpannedVolumes, DiskNumberFromTheVolumeLabel) {
  struct Case {
    const char* label;  // nullptr: the label cannot be read
    uint16_t number;
  };
  // The cases show the rule: an exact uppercase "PKBACK#" at the start, one separator (space or
  // dot), then the first run of digits anywhere after it. The number is cut to 16 bits: 70000 -
  // 65536 = 4464.
  const Case cases[] = {
      {"PKBACK# 001", 1},
      {"PKBACK# 012", 12},
      {"PKBACK#.003", 3},
      {"PKBACK# 2", 2},
      {"PKBACK#  0", 0},
      {"PKBACK# x7y", 7},
      {"PKBACK# 07 of 9", 7},
      {"PKBACK# 70000", 4464},      // the number is taken as 16 bits
      {"PKBACK#2", kNoDiskNumber},  // no separator
      {"PKBACK# ", kNoDiskNumber},  // separator, no digit
      {"PKBACK#.", kNoDiskNumber},
      {"pkback# 001", kNoDiskNumber},
      {"PKBACK 001", kNoDiskNumber},
      {"XPKBACK# 1", kNoDiskNumber},
      {"", kNoDiskNumber},
      {nullptr, kNoDiskNumber},
  };
  TestDrive drive;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label ? c.label : "(unreadable)");
    Disk disk;
    disk.Label = c.label ? c.label : "";
    disk.Readable = c.label != nullptr;
    drive.Disks = {disk};
    drive.InDrive = 0;
    drive.LabelRoots.clear();
    EXPECT_EQ(ReadDiskNumber("R:"), c.number);
    // The drive is given as "R:", and a backslash is added before the label is read.
    EXPECT_EQ(drive.LabelRoots, std::vector<std::string>{"R:\\"});
  }
}

// ---- the switch -------------------------------------------------------------

TEST(SpannedVolumes, SwitchChecksTheLabelAndAsksForTheWantedDisk) {
  struct Case {
    const char* what;
    std::vector<std::string> disks;  // labels of the disks the user has, first one in the drive
    uint16_t wanted;
    std::deque<int> answers;
    std::vector<std::string> messages;
    std::vector<uint32_t> styles;
    uint16_t currentDisk;
    size_t openedOn;  // disk in the drive when the volume is opened
  };
  // E.g. the second case: the label reads 003, so the disk 2 question is shown. OK puts disk index
  // 1 ("PKBACK# 002") in, it matches, and the volume is opened there.
  const std::vector<Case> cases = {
      {"the wanted disk is in the drive", {"PKBACK# 002"}, 2, {}, {}, {}, 2, 0},
      {"another disk of the set: message 1, OK reads the label again",
       {"PKBACK# 003", "PKBACK# 002"},
       2,
       {},
       {kInsertDisk2},
       {kDiskQuestion},
       2,
       1},
      {"the wrong disk twice",
       {"PKBACK# 001", "PKBACK# 003", "PKBACK#.002"},
       2,
       {},
       {kInsertDisk2, kInsertDisk2},
       {kDiskQuestion, kDiskQuestion},
       2,
       2},
      {"no label: message 4, Ignore takes the disk as the wanted one",
       {""},
       2,
       {kAnswerIgnore},
       {kBadLabel2},
       {kLabelQuestion},
       2,
       0},
      {"a label without separator: message 4, Retry after the right disk went in",
       {"PKBACK#2", "PKBACK# 002"},
       2,
       {},
       {kBadLabel2},
       {kLabelQuestion},
       2,
       1},
      {"no label, then the wrong disk",
       {"FLOPPY", "PKBACK# 004", "PKBACK# 002"},
       2,
       {},
       {kBadLabel2, kInsertDisk2},
       {kLabelQuestion, kDiskQuestion},
       2,
       2},
      {"disk 0 asks for the last disk",
       {"PKBACK# 003", "PKBACK# 000"},
       0,
       {},
       {kInsertLast},
       {kDiskQuestion},
       0,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDrive drive;
    for (const std::string& label : c.disks) {
      Disk d;
      d.Label = label;
      d.Data = ToBytes("volume on " + label);
      drive.Disks.push_back(d);
    }
    drive.DiskAnswers = c.answers;
    // Needed because SwitchVolume is called without Run, which would otherwise write the disk
    // files.
    drive.WriteDisks();
    SwitchVolume(c.wanted, false);
    EXPECT_EQ(drive.Messages(), c.messages);
    EXPECT_EQ(g_FaultRecord.Styles, c.styles);
    EXPECT_EQ(g_Settings.CurrentDisk, c.currentDisk);
    EXPECT_EQ(drive.InDrive, c.openedOn);
    // Exactly one open: the volume file is opened only after the label was accepted, never for a
    // rejected disk.
    EXPECT_EQ(drive.OpenedPaths, std::vector<std::string>{"R:\\SETUP.ZIP"});
    // The new Source.Archive stands at the first byte of that disk's volume.
    char head[10] = {};
    ASSERT_NE(g_Decoder.Source.Archive, kNoFile);
    // head has ten zeroed bytes, so the nine bytes read form a terminated string.
    EXPECT_EQ(g_Platform.ReadFile(g_Decoder.Source.Archive, head, 9), 9);
    EXPECT_EQ(std::string(head), "volume on");
  }
}

TEST(SpannedVolumes, VolumeFileNameComesFromTheSelfExtractorsPath) {
  struct Case {
    const char* selfPath;
    bool exe;
    const char* volume;
  };
  // Whatever follows the last dot of the file name becomes an uppercase ZIP or EXE. A name without
  // a dot, like "dir.d\SETUP" whose dot is in the folder, gets the extension appended.
  const Case cases[] = {
      {"R:\\SETUP.EXE", false, "R:\\SETUP.ZIP"},
      {"R:\\SETUP.EXE", true, "R:\\SETUP.EXE"},
      {"R:\\setup.exe", true, "R:\\setup.EXE"},
      {"R:\\app.v2.exe", false, "R:\\app.v2.ZIP"},
      {"R:\\dir.d\\SETUP", false, "R:\\dir.d\\SETUP.ZIP"},  // no extension: appended
      {"R:\\SETUP", true, "R:\\SETUP.EXE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selfPath);
    TestDrive drive;
    // One disk labelled 001 sits in the drive, so SwitchVolume(1, ...) finds it at once and asks
    // nothing.
    drive.UseVolumes({ToBytes("x")});
    drive.WriteDisks();
    TextCopy(g_Settings.SelfPath, c.selfPath, kPathSize);
    SwitchVolume(1, c.exe);
    EXPECT_EQ(drive.OpenedPaths, std::vector<std::string>{c.volume});
    EXPECT_TRUE(drive.Messages().empty());
  }
}

// ---- whole runs ---------------------------------------------------------------

// A small set with every kind of record: stored, deflated and encrypted
// entries, a folder entry with two bytes of data, an extra field, a data
// descriptor, and the spanning marker in front.
ZipMaker SampleArchive() {
  ZipMaker zip;
  zip.Prefix = kSpanMarker;
  std::string stored;
  for (int i = 0; i < 40; i++) stored += "stored line " + std::to_string(i) + "\n";
  zip.Add("a.txt", stored);
  // Method 8 with no data, so the entry still has two bytes of deflated data that must be passed
  // over.
  ZipItem& folder = zip.Add("dir/", "", 8);  // empty deflated stream: 2 bytes skipped
  (void)folder;
  std::string text;
  for (int i = 0; i < 60; i++) text += std::to_string(i * 7919 % 613) + " ";
  zip.Add("dir/b.txt", text, 8);
  ZipItem& extra = zip.Add("dir/c.txt", "with an extra field and a descriptor");
  extra.Extra = {0x55, 0x54, 0x05, 0x00, 0x01, 0x11, 0x22, 0x33, 0x44};
  extra.Descriptor = true;
  // The password matches the PasswordText the two-volume test sets, so this entry is expected to
  // extract.
  zip.Add("e.bin", "sealed contents, deflated", 8).Password = "secret";
  zip.Add("f.txt", "last");
  return zip;
}

// Names ending in '/' must exist as folders. Every other entry must read back byte for byte.
void ExpectSampleExtracted(const EngineRun& run, const ZipMaker& zip) {
  for (const ZipItem& item : zip.Items) {
    SCOPED_TRACE(item.Name);
    if (item.Name.back() == '/') {
      EXPECT_TRUE(std::filesystem::is_directory(run.Out(item.Name)));
    } else {
      EXPECT_EQ(run.Read(item.Name), item.Data);
    }
  }
}

TEST(SpannedVolumes, EveryCutOfATwoVolumeSetExtractsTheSameFiles) {
  ZipMaker zip = SampleArchive();
  Bytes archive = zip.Build();
  size_t sealed = DataStart(archive, "e.bin");
  size_t central = CentralStart(archive);
  ASSERT_NE(sealed, std::string::npos);
  ASSERT_NE(central, std::string::npos);

  TestDrive drive;
  g_Settings.PasswordText = "secret";
  // Volume 1 ends at every possible byte, from inside the spanning marker to one byte short of the
  // end.
  for (size_t cut = 1; cut < archive.size(); cut++) {
    SCOPED_TRACE("volume 1 ends after byte " + std::to_string(cut));
    drive.UseVolumes(SplitAt(archive, {cut}));
    int result = drive.Run();
    // Covers the 12 cuts from sealed to sealed + 11. At cut == sealed, disk 1 ends right before
    // the header, and that one-piece read still fails.
    if (cut >= sealed && cut < sealed + 12) {
      // The encryption header is read in one piece and never across disks.
      EXPECT_EQ(result, kRunFailed);
      ASSERT_EQ(drive.Messages().size(), 1u);
      EXPECT_EQ(drive.Messages()[0], ReadError(14));
      continue;
    }
    ASSERT_EQ(result, kRunCompleted) << (drive.Messages().empty() ? "" : drive.Messages().back());
    ExpectSampleExtracted(drive.Engine(), zip);
    // Disk 2 is asked for once, unless the walk ended on disk 1 at the
    // first central directory header.
    std::vector<std::string> asked;
    // Disk 2 is asked for unless all four bytes of the first central signature are on disk 1. E.g.
    // cut = central + 3 asks, and central + 4 does not.
    if (cut < central + 4) asked.push_back(kInsertDisk2);
    EXPECT_EQ(drive.Messages(), asked);
  }
}

TEST(SpannedVolumes, BlocksOfEntryDataAcrossAVolumeEnd) {
  std::string big;
  for (int i = 0; big.size() < 5000; i++) big += "block data " + std::to_string(i) + ";";
  ZipMaker zip;
  zip.Prefix = kSpanMarker;
  zip.Add("stored.txt", big);
  zip.Add("after.txt", "after");
  Bytes archive = zip.Build();
  size_t data = DataStart(archive, "stored.txt");
  struct Case {
    const char* what;
    std::vector<size_t> cuts;
  };
  // The offsets assume data is read in 2048-byte blocks from the data start. data + 4096 + 1
  // leaves one byte of the third block on volume 1.
  const std::vector<Case> cases = {
      {"a block ends exactly at the volume end", {data + 2048}},
      {"the volume ends inside a block", {data + 1000}},
      {"one byte of a block on the first volume", {data + 4096 + 1}},
      {"the entry spans three volumes", {data + 100, data + 3000}},
      {"volume 2 holds a piece of one block only", {data + 2000, data + 2100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDrive drive;
    drive.UseVolumes(SplitAt(archive, c.cuts));
    ASSERT_EQ(drive.Run(), kRunCompleted);
    EXPECT_EQ(drive.Engine().Read("stored.txt"), ToBytes(big));
    EXPECT_EQ(drive.Engine().Read("after.txt"), ToBytes("after"));
    // after.txt is always on the last volume, so the run must end with the last disk current.
    EXPECT_EQ(g_Settings.CurrentDisk, (uint16_t)(c.cuts.size() + 1));
    // Every read asks for at most one block of 2048 bytes.
    for (uint32_t size : g_FaultRecord.ReadSizes) EXPECT_LE(size, 2048u);
  }
}

TEST(SpannedVolumes, EntryDeclinedAtTheOverwriteQuestionIsFollowedOntoTheNextDisk) {
  std::string skipped(3000, 's');
  ZipMaker zip;
  zip.Prefix = kSpanMarker;
  // Stored, so the data are exactly 3000 bytes. Then data + 3000 ends volume 1 right after them,
  // and data + 2999 leaves one byte for disk 2.
  zip.Add("keep.txt", skipped, 0);
  zip.Add("next.txt", "found after the skip");
  Bytes archive = zip.Build();
  size_t data = DataStart(archive, "keep.txt");
  for (size_t cut : {data + 10, data + 2999, data + 3000}) {
    SCOPED_TRACE(cut - data);
    TestDrive drive;
    g_Settings.OverwriteWithoutPrompt = false;
    drive.UseVolumes(SplitAt(archive, {cut}));
    drive.BeforeRun = [&] { std::ofstream(drive.Engine().Out("keep.txt")) << "mine"; };
    // Answers the question sent to the earlier box. No keeps "mine", yet the skipped data still
    // have to be walked over onto disk 2.
    g_FaultPlan.Answers = {kAnswerNo};
    ASSERT_EQ(drive.Run(), kRunCompleted);
    EXPECT_EQ(drive.Engine().Read("keep.txt"), ToBytes("mine"));
    EXPECT_EQ(drive.Engine().Read("next.txt"), ToBytes("found after the skip"));
    // One message comes before the disk question: the one answered with No.
    ASSERT_EQ(drive.Messages().size(), 2u);
    EXPECT_EQ(drive.Messages()[1], kInsertDisk2);
  }
}

TEST(SpannedVolumes, GivingUpAtADiskQuestionEndsTheRunWithResult2) {
  ZipMaker zip;
  zip.Prefix = kSpanMarker;
  zip.Add("one.txt", "on disk one");
  zip.Add("two.txt", std::string(500, '2'));
  Bytes archive = zip.Build();
  size_t cut = DataStart(archive, "two.txt") + 100;
  struct Case {
    const char* what;
    std::string secondLabel;
    bool secondHasFile;
    std::deque<int> answers;
    std::vector<std::string> messages;
  };
  // In the Abort case, OK puts in disk 2, whose label has no disk number, so the label question
  // follows. In the last case the label matches but Open finds no file.
  const std::vector<Case> cases = {
      {"Cancel at message 1", "PKBACK# 003", true, {kAnswerCancel}, {kInsertDisk2}},
      {"the box closed at message 1", "PKBACK# 003", true, {0}, {kInsertDisk2}},
      {"Abort at message 4",
       "NO NAME",
       true,
       {kAnswerOk, kAnswerAbort},
       {kInsertDisk2, kBadLabel2}},
      {"the volume file is not on the disk",
       "PKBACK# 002",
       false,
       {},
       {kInsertDisk2,
        "Quillo Self-Extractor header corrupt.  Possible cause:  bad disk or file "
        "transfer error"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDrive drive;
    drive.UseVolumes(SplitAt(archive, {cut}));
    drive.Disks[1].Label = c.secondLabel;
    drive.Disks[1].HasFile = c.secondHasFile;
    drive.DiskAnswers = c.answers;
    EXPECT_EQ(drive.Run(), kRunFailed);
    EXPECT_EQ(drive.Messages(), c.messages);
    // What was extracted stays; the entry cut short is removed.
    EXPECT_EQ(drive.Engine().Read("one.txt"), ToBytes("on disk one"));
    EXPECT_FALSE(drive.Engine().Exists("two.txt"));
    EXPECT_EQ(drive.Engine().Leftovers(), "");
  }
}

TEST(SpannedVolumes, NextVolumeThatHoldsTooLittleIsAReadError) {
  ZipMaker zip;
  zip.Prefix = kSpanMarker;
  zip.Add("one.txt", "complete");
  zip.Add("two.txt", "never reached");
  Bytes archive = zip.Build();
  // Steps back from the data over the 30-byte local header and the 7-byte name "two.txt", which
  // has no extra field.
  size_t second = DataStart(archive, "two.txt") - 30 - 7;  // its local header
  struct Case {
    const char* what;
    size_t cut;
    size_t keep;  // bytes of the archive on the two disks together
    int code;
  };
  // keep - cut is what disk 2 holds. E.g. cut second + 2 with keep second + 3 leaves one of the
  // two missing signature bytes on disk 2.
  const Case cases[] = {
      {"signature: nothing on the next disk", second, second, 8},
      {"signature cut inside, the rest missing", second + 2, second + 3, 8},
      {"local header: nothing on the next disk", second + 4, second + 4, 3},
      {"local header cut inside, the rest missing", second + 10, second + 20, 3},
      {"name cut inside, the rest missing", second + 31, second + 33, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDrive drive;
    Bytes kept(archive.begin(), archive.begin() + (long)c.keep);
    drive.UseVolumes(SplitAt(kept, {c.cut}));
    EXPECT_EQ(drive.Run(), kRunFailed);
    ASSERT_EQ(drive.Messages().size(), 2u);
    EXPECT_EQ(drive.Messages()[0], kInsertDisk2);
    EXPECT_EQ(drive.Messages()[1], ReadError(c.code));
    EXPECT_EQ(drive.Engine().Read("one.txt"), ToBytes("complete"));
  }
}

TEST(SpannedVolumes, WalkEndsAtTheFirstCentralHeaderWithoutAskingForLaterDisks) {
  ZipMaker zip;
  zip.Prefix = kSpanMarker;
  for (int i = 0; i < 5; i++) zip.Add("f" + std::to_string(i) + ".txt", std::string(300, 'a' + i));
  Bytes archive = zip.Build();
  size_t central = CentralStart(archive);
  TestDrive drive;
  // The directory starts on disk 2 and goes on to disk 3, which is missing.
  drive.UseVolumes(SplitAt(archive, {central - 7, central + 20}));
  drive.Disks[2].HasFile = false;
  drive.Disks[2].Label = "PKBACK# 009";
  ASSERT_EQ(drive.Run(), kRunCompleted);
  EXPECT_EQ(drive.Messages(), std::vector<std::string>{kInsertDisk2});
  EXPECT_EQ(g_Settings.CurrentDisk, 2);
  // All five files were extracted, although the central directory was never read past its first
  // header.
  EXPECT_EQ(g_Run.FilesUnzipped, 5u);
}

TEST(SpannedVolumes, ExeVolumesStartAtArchiveStartOnDiskOneOnly) {
  ZipMaker zip;
  zip.Prefix = kSpanMarker;
  zip.Add("a.txt", std::string(700, 'a'));
  zip.Add("b.txt", std::string(900, 'b'), 8);
  Bytes archive = zip.Build();
  const uint32_t stub = 1536;  // stands for the stub and the header texts
  std::vector<Bytes> volumes = SplitAt(archive, {600, CentralStart(archive) - 5});
  // The stub bytes go in front of volume 1 only. ArchiveStart points past them there, while
  // volumes 2 and 3 start at offset 0.
  volumes[0].insert(volumes[0].begin(), (size_t)stub, (uint8_t)0x4D);
  TestDrive drive;
  drive.UseVolumes(volumes);
  drive.SetArchiveStart(stub);
  g_Settings.FirstVolumeIsExe = true;
  for (int run = 0; run < 2; run++) {
    SCOPED_TRACE(run);
    // The second run starts again with disk 1, with disk 3 in the drive.
    if (run == 1) drive.Insertions = {0};
    ASSERT_EQ(drive.Run(), kRunCompleted);
    EXPECT_EQ(drive.Engine().Read("a.txt"), ToBytes(std::string(700, 'a')));
    EXPECT_EQ(drive.Engine().Read("b.txt"), ToBytes(std::string(900, 'b')));
    EXPECT_EQ(drive.OpenedPaths, std::vector<std::string>(3, "R:\\SETUP.EXE"));
    // The first run asks for disks 2 and 3. The second also asks for disk 1, because disk 3 is
    // still in the drive.
    EXPECT_EQ(drive.Messages().size(), run == 0 ? 2u : 3u);
  }
}

}  // namespace
