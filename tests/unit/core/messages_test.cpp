// The message table and the dialog templates: every quoted text comes back
// exactly through the stub's own inflater, the OEM conversion leaves the
// template alone, and both templates parse back to their tabled controls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode/decoder.h"
#include "platform/text.h"
#include "core/messages.h"
#include "core/report.h"
#include "core/settings.h"
#include "tests/support/fault_platform.h"
#include "tests/unit/stub/stub_fixture.h"

namespace {

// Loads the stub's compressed message table and password template with the fault platform
// installed, then checks what comes out. It compares the texts by id against kTexts, checks the
// offsets and sizes inside the allocation, and parses both dialog templates field by field.
// ParseTemplate reads the Windows in-memory dialog template: a header, title and font, then items
// aligned to four bytes, each with a class ordinal or name, text and creation data.
// RecordOemToAnsi stands in for the platform's conversion to record what LoadMessageTable
// converts. The last test fails each allocation in turn and checks the abort, its message and the
// blocks given back.
struct Text {
  int id;
  const char* text;
};

// The texts as the program must show them.
const Text kTexts[] = {
    {0, "This is an incomplete self-extractor;\nplease re-create the file and try again."},
    {1, "Please insert disk %d in drive %s."},
    {2, "Please insert last disk of set in drive %s."},
    {4,
     "The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk "
     "number %d."},
    {5, "No password specified"},
    {6, "Incorrect password specified"},
    {7, "NOAUTO"},
    {8, "Setup"},
    {9, "AUTO"},
    {10, "This 32-bit self-extracting Zip file requires Windows 95, 98 or NT"},
    {11, "Abort unzip operation?"},
    {13, "Unzip Aborted"},
    {14, "Unsafe file name in archive: %s - unzip operation cancelled."},
    {15, "Path too long: %s - unzip operation cancelled."},
    {16, "File %s already exists.  Overwrite file?"},
    {17, "No folder specified."},
    {21, "%d file(s) unzipped successfully"},
    {22, "To unzip all files in %s to the specified folder press the Unzip button."},
    {28, "Can't create output file: %s"},
    {29, "Unsupported compression method"},
    {30,
     "ZIP damaged: file %s: Bad CRC %08lx (should be %08lx).  Possible cause: file "
     "transfer error."},
    {31, "Invalid ZIP header.  Possible cause: file transfer error."},
    {32, "Could not create \"%s\" - unzip operation cancelled."},
    {34, "Unzipping %s"},
    {35, "Error writing to %s.  Possible cause: disk full."},
    {36, "Error reading %s.  Possible cause: bad disk or file transfer error."},
    {37, "I/O error on file.  Possible cause: file transfer error."},
    {38,
     "To unzip all files in %s press the \"Unzip\" button. Files will be unzipped to the "
     "folder specified in the \"Unzip To Folder\" field. This folder will be created if it "
     "does not exist.\n\nYou can also unzip this file with Quillo or any standard zip "
     "utility."},
    {39,
     "Zip file is damaged, truncated, or has been changed since it was created.   If you "
     "downloaded this file, try downloading again."},
    {45, "Drive %s is not a valid drive, unzip operation cancelled."},
    {48, "Unzip to Folder:"},
    {49, "TEMP"},
    {50,
     "Zip contains filenames longer than are allowed by\nWindows. Quillo Self-Extractor "
     "cannot process this\nZip file."},
    {51, "this self-extractor file"},
};

// One control as ParseTemplate reads it; position and size are in dialog units and are compared
// exactly as stored.
struct Item {
  uint16_t id;
  std::string cls;  // "#128" for a predefined class ordinal
  std::string text;
  uint32_t style;
  int16_t x, y, cx, cy;
};

struct Template {
  uint32_t style, exStyle;
  int16_t x, y, cx, cy;
  std::string title;
  uint16_t pointSize;
  std::string face;
  std::vector<Item> items;
  uint32_t size;  // bytes up to the end of the last item
};

// Reads a UTF-16 string (ASCII only here); fails the test on other text.
std::string ReadWide(const uint8_t* base, uint32_t& at) {
  std::string out;
  for (;;) {
    // Reads 16-bit units up to a zero unit, leaving at just past that terminator.
    uint16_t c = ReadLe16(base + at);
    at += 2;
    if (!c) return out;
    EXPECT_LT(c, 0x80);
    out += (char)c;
  }
}

// Reads a Win32 DLGTEMPLATE with no menu and no class. The point size and face are read
// unconditionally, so only templates that carry a font parse correctly.
Template ParseTemplate(const uint8_t* t) {
  Template d;
  d.style = ReadLe32(t);
  d.exStyle = ReadLe32(t + 4);
  uint16_t count = ReadLe16(t + 8);
  d.x = (int16_t)ReadLe16(t + 10);
  d.y = (int16_t)ReadLe16(t + 12);
  d.cx = (int16_t)ReadLe16(t + 14);
  d.cy = (int16_t)ReadLe16(t + 16);
  EXPECT_EQ(ReadLe16(t + 18), 0) << "menu";
  EXPECT_EQ(ReadLe16(t + 20), 0) << "class";
  uint32_t at = 22;
  d.title = ReadWide(t, at);
  d.pointSize = ReadLe16(t + at);
  at += 2;
  d.face = ReadWide(t, at);
  for (uint16_t i = 0; i < count; i++) {
    // Each item starts on a 4-byte boundary counted from the template's start. After an 18-byte
    // header of style, extended style, position, size and id, a 0xFFFF unit introduces a class
    // ordinal.
    at = (at + 3) & ~3u;
    Item item;
    item.style = ReadLe32(t + at);
    EXPECT_EQ(ReadLe32(t + at + 4), 0u) << "extended style of item " << i;
    item.x = (int16_t)ReadLe16(t + at + 8);
    item.y = (int16_t)ReadLe16(t + at + 10);
    item.cx = (int16_t)ReadLe16(t + at + 12);
    item.cy = (int16_t)ReadLe16(t + at + 14);
    item.id = ReadLe16(t + at + 16);
    at += 18;
    if (ReadLe16(t + at) == 0xFFFF) {
      item.cls = "#" + std::to_string(ReadLe16(t + at + 2));
      at += 4;
    } else {
      item.cls = ReadWide(t, at);
    }
    item.text = ReadWide(t, at);
    // The creation-data length must be zero, so each item ends two bytes after its text.
    EXPECT_EQ(ReadLe16(t + at), 0) << "creation data of item " << i;
    at += 2;
    d.items.push_back(item);
  }
  // size stops at the last item's end with no padding, which is what the offset checks below
  // compare against.
  d.size = at;
  return d;
}

// The Windows predefined class ordinals for button, edit and static, spelled the way ParseTemplate
// writes them.
const char* kButton = "#128";
const char* kEdit = "#129";
const char* kStatic = "#130";

void ExpectItems(const std::vector<Item>& got, const std::vector<Item>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    SCOPED_TRACE("item " + std::to_string(i + 1));
    EXPECT_EQ(got[i].id, want[i].id);
    EXPECT_EQ(got[i].cls, want[i].cls);
    EXPECT_EQ(got[i].text, want[i].text);
    EXPECT_EQ(got[i].style, want[i].style);
    EXPECT_EQ(got[i].x, want[i].x);
    EXPECT_EQ(got[i].y, want[i].y);
    EXPECT_EQ(got[i].cx, want[i].cx);
    EXPECT_EQ(got[i].cy, want[i].cy);
  }
}

// Set by RecordOemToAnsi; only the last call's pointer and length are kept.
uint32_t g_ConvertedLength;
const char* g_ConvertedText;
void RecordOemToAnsi(char* text, uint32_t length) {
  g_ConvertedText = text;
  g_ConvertedLength = length;
}

class StubMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallFaultPlatform();
    g_Settings = ExtractorSettings();
    ASSERT_TRUE(AllocateWorkBuffers());  // the inflater's window, as at start-up
  }
  void TearDown() override {
    FreeMessageTable();
    ReleaseWorkBuffers();
    // Settings are reset after each test as well as before, so one test's changes do not reach the
    // next.
    g_Settings = ExtractorSettings();
  }
};

TEST_F(StubMessages, EveryQuotedTextComesBackExactly) {
  LoadMessageTable();
  for (const Text& t : kTexts) EXPECT_STREQ(GetMessageText(t.id), t.text) << "id " << t.id;
  // Our own texts: the archiver paragraph after the fixed first line and an
  // empty line, and the product notice.
  std::string missing = GetMessageText(kMsgArchiverMissing);
  const std::string head = "Quillo not found on your system.\n\n";
  ASSERT_EQ(missing.compare(0, head.size(), head), 0);
  // After the fixed head, the archiver paragraph must run to more than 40 more bytes and hold no
  // newline.
  EXPECT_GT(missing.size(), head.size() + 40);
  EXPECT_EQ(missing.find('\n', head.size()), std::string::npos);
  EXPECT_GT(TextLength(GetMessageText(kMsgAbout)), 20u);
}

TEST_F(StubMessages, TableLayout) {
  // Texts back to back in id order, then the template, all inside the block
  // in front of the guard bytes, with room for the 1024-byte template copy.
  LoadMessageTable();
  const char* base = GetMessageText(0);
  // Each text ends in one terminating byte, and the next text starts right after it, up to the
  // main dialog template.
  for (int id = 0; id < kMsgMainDialog; id++)
    EXPECT_EQ(g_MessageOffsets[id + 1],
              g_MessageOffsets[id] + TextLength(base + g_MessageOffsets[id]) + 1)
        << "id " << id;
  // The inflated data must leave the last two bytes of the allocation free.
  EXPECT_LE(g_MessageTableInflatedSize, kMessageTableAllocation - 2);
  EXPECT_LE(g_MessageOffsets[kMsgMainDialog] + 1024, kMessageTableAllocation);
  // The stub's image must not hold a ZIP signature, compressed blocks included.
  auto holdsSignature = [](const uint8_t* data, uint32_t size) {
    // Matches PK followed by 3 4, 1 2, 5 6, '0' '0' or 7 8: the local, central, end-record,
    // spanning-marker and data-descriptor signatures. The check stops four bytes before the end of
    // the data.
    for (uint32_t i = 0; i + 4 <= size; i++) {
      if (data[i] != 'P' || data[i + 1] != 'K') continue;
      uint8_t a = data[i + 2], b = data[i + 3];
      if ((a == 3 && b == 4) || (a == 1 && b == 2) || (a == 5 && b == 6) ||
          (a == '0' && b == '0') || (a == 7 && b == 8))
        return true;
    }
    return false;
  };
  EXPECT_FALSE(holdsSignature(g_MessageTableBlock, g_MessageTableBlockSize));
  EXPECT_FALSE(holdsSignature(g_PasswordTemplateBlock, g_PasswordTemplateBlockSize));
}

TEST_F(StubMessages, OemConversionCoversTheTextsOnly) {
  g_Platform.OemToAnsi = RecordOemToAnsi;
  g_ConvertedText = nullptr;
  LoadMessageTable();
  ASSERT_NE(g_ConvertedText, nullptr);
  // The recorded length must equal the template's offset, so the conversion covers the texts alone
  // and ends where the binary template begins.
  EXPECT_EQ(g_ConvertedLength, g_MessageOffsets[kMsgMainDialog]);
}

TEST_F(StubMessages, MainDialogTemplateParsesToTheTabledControls) {
  LoadMessageTable();
  const uint8_t* t = reinterpret_cast<const uint8_t*>(GetMessageText(kMsgMainDialog));
  Template d = ParseTemplate(t);
  EXPECT_EQ(d.style, 0x90C800C4u);
  EXPECT_EQ(d.exStyle, 0u);
  EXPECT_EQ(d.x, 94);
  EXPECT_EQ(d.y, 23);
  EXPECT_EQ(d.cx, 230);
  EXPECT_EQ(d.cy, 114);
  EXPECT_EQ(d.title, "");
  EXPECT_EQ(d.pointSize, 8);
  EXPECT_EQ(d.face, "MS Sans Serif");
  ExpectItems(d.items,
              {
                  {101, kStatic, "", 0x50020080, 6, 6, 162, 24},
                  {105, kStatic, "Unzip to &folder: ", 0x50020000, 6, 32, 74, 8},
                  {106, kEdit, "", 0x50810080, 6, 40, 108, 12},
                  {115, kButton, "&Browse...", 0x50010000, 118, 39, 50, 14},
                  {102, kButton, "&Overwrite files without prompting", 0x50010003, 6, 56, 161, 10},
                  {111, kButton, "", 0x50010003, 6, 70, 166, 10},
                  {1, kButton, "&Unzip", 0x50010001, 174, 6, 50, 14},
                  {113, kButton, "Run &Quillo", 0x50010000, 174, 24, 50, 14},
                  {2, kButton, "&Close", 0x50010000, 174, 42, 50, 14},
                  {112, kButton, "&About", 0x50010000, 174, 60, 50, 14},
                  {104, kButton, "&Help", 0x50010000, 174, 78, 50, 14},
                  {103, kStatic, "", 0x50020080, 17, 82, 153, 8},
                  {109, kStatic, "", 0x50020081, 0, 101, 230, 8},
                  {201, "meter", "", 0x50800000, 6, 98, 218, 12},
              });
  // The texts of the ids after the template's follow it, and end the table.
  EXPECT_EQ(g_MessageOffsets[kMsgMainDialog] + d.size, g_MessageOffsets[kMsgMainDialog + 1]);
  EXPECT_STREQ(GetMessageText(kMsgFolderTooLong),
               "The folder name is too long. Please choose a shorter one.");
  // The last text must end exactly at the inflated size, so nothing follows the table.
  EXPECT_EQ(g_MessageOffsets[kMessageCount - 1] + TextLength(GetMessageText(kMessageCount - 1)) + 1,
            g_MessageTableInflatedSize);
}

TEST_F(StubMessages, PasswordTemplateParsesToTheTabledControls) {
  // Inflated the way the prompt does it: into a zero-filled 600-byte buffer.
  LoadMessageTable();
  std::vector<uint8_t> buffer(kPasswordTemplateAllocation, 0);
  // InflateFromMemory returns 0 on success.
  ASSERT_EQ(InflateFromMemory(g_PasswordTemplateBlock, g_PasswordTemplateBlockSize, buffer.data()),
            0);
  Template d = ParseTemplate(buffer.data());
  // The parsed template must end exactly at the recorded inflated size.
  EXPECT_EQ(d.size, g_PasswordTemplateInflatedSize);
  EXPECT_EQ(d.style, 0x90C800C4u);
  EXPECT_EQ(d.x, 71);
  EXPECT_EQ(d.y, 71);
  EXPECT_EQ(d.cx, 186);
  EXPECT_EQ(d.cy, 76);
  EXPECT_EQ(d.title, "Quillo Self-Extractor - Password");
  EXPECT_EQ(d.pointSize, 8);
  EXPECT_EQ(d.face, "MS Sans Serif");
  ExpectItems(
      d.items,
      {
          {401, kStatic,
           "This self-extracting Zip file is password protected.\n\nPlease type the &password:",
           0x50020000, 6, 6, 174, 24},
          {402, kEdit, "", 0x508100A0, 6, 38, 174, 12},
          {1, kButton, "OK", 0x50010001, 35, 56, 50, 14},
          {2, kButton, "Cancel", 0x50010000, 101, 56, 50, 14},
      });
}

TEST_F(StubMessages, AllocationFailures) {
  // The working buffer comes first and the table block last; whatever the
  // inflater takes in between is its own (its failure is "not enough memory").
  InstallFaultPlatform();
  LoadMessageTable();
  FreeMessageTable();
  // Allocations of one clean load. With 5, for example, the order is {1, 5, 2, 3, 4}.
  const int count = g_FaultRecord.Allocations;
  ASSERT_GE(count, 2);
  // Ours first: an abort inside the inflater leaves it tables that its next
  // call frees, which would blur the count of blocks given back.
  std::vector<int> order = {1, count};
  for (int failing = 2; failing < count; failing++) order.push_back(failing);
  for (int failing : order) {
    FaultPlan plan;
    plan.FailAllocationAt = failing;
    InstallFaultPlatform(plan);
    EXPECT_EQ(stubtest::CatchAbort([] { LoadMessageTable(); }), kRunFailed) << failing;
    ASSERT_EQ(g_FaultRecord.Messages.size(), 1u);
    // Failing the first or the last allocation is reported as a corrupt header. Failures in
    // between happen inside the inflater and report not enough memory.
    bool ours = failing == 1 || failing == count;
    EXPECT_EQ(g_FaultRecord.Messages[0], ours ? kHeaderCorruptText : kNotEnoughMemoryText)
        << failing;
    EXPECT_EQ(g_MessageTable, nullptr);
    if (ours) {
      // Allocations counts the failed attempt too, so exactly one fewer release means every block
      // that was obtained was freed.
      EXPECT_EQ(g_FaultRecord.Allocations - 1, g_FaultRecord.Releases) << "blocks left";
    }
  }
}

}  // namespace
