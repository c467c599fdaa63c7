// qsfx build: header texts are UTF-8. Malformed UTF-8 is refused naming the
// option, limits count bytes, and flag 0x200000 is set exactly when a text
// goes beyond ASCII; `qsfx info` names the flag and holds flagged texts to
// UTF-8 as start-up does.
#include <gtest/gtest.h>

#include "builder/inspect/sfx_inspect.h"
#include "builder/make/sfx_builder.h"
#include "core/stub_config.h"
#include "tests/unit/builder/builder_support.h"

using namespace builder_test;

namespace {

// Checks how the builder handles the header texts and the run command. FirstInvalidUtf8 is tested
// directly. The other tests run BuildSelfExtractor on a sample ZIP and read the output back with
// LoadBuilt and InspectSelfExtractor. Each build gets a fresh TempDir, and Build fills in the
// input, output and fixture stub over whatever options the test set, so a test only sets texts and
// their Given flags. The last test damages one byte of a good build to make the inspector's
// header-texts check fail.
BuildResult Build(const TempDir& dir, BuildOptions o) {
  WriteBytes(dir / "in.zip", MakeZip(SampleZip()));
  o.Input = dir / "in.zip";
  o.Output = dir / "out.exe";
  o.StubPath = FixtureStub();
  return BuildSelfExtractor(o);
}

}  // namespace

// FirstInvalidUtf8 returns the index of the lead byte of the first bad sequence, or npos. A
// sequence cut off at the end, or broken by a byte that is not a continuation, is reported at its
// lead byte: "ok\xE6\x97" gives 2.
TEST(TextEncoding, FirstInvalidUtf8FindsTheFirstBadSequence) {
  struct Case {
    const char* Name;
    std::string Text;
    size_t Expected;
  };
  const size_t kOk = std::string::npos;
  const Case cases[] = {
      {"ASCII", "C:\\Program Files", kOk},
      {"two, three and four bytes", "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80", kOk},
      {"highest code point U+10FFFF", "\xF4\x8F\xBF\xBF", kOk},
      {"last before the surrogates U+D7FF", "\xED\x9F\xBF", kOk},
      {"Latin-1 byte", "caf\xE9", 3},
      {"stray continuation byte", "a\x80", 1},
      {"overlong two bytes (C0)", "\xC0\xAF", 0},
      {"overlong two bytes (C1)", "x\xC1\xBF", 1},
      {"overlong three bytes", "\xE0\x80\xAF", 0},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", 0},
      {"surrogate U+D800", "ab\xED\xA0\x80", 2},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0},
      {"F5 lead byte", "\xF5\x80\x80\x80", 0},
      {"cut at the end", "ok\xE6\x97", 2},
      {"continuation missing inside", "\xE6\x41\xA5", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Expected, FirstInvalidUtf8(c.Text));
  }
}

// Every option gets the same Latin-1 text. kTextCount stands for the run command, which needs
// RunGiven and takes the text after a file name. The message must name the option in parentheses,
// and no out.exe may be left behind.
TEST(TextEncoding, MalformedTextsAreRefusedNamingTheOption) {
  REQUIRE_FIXTURE_STUB();
  struct Case {
    int Index;  // kTextCount: the command
    const char* Option;
  };
  const Case cases[] = {{kTextFolder, "--folder"}, {kTextOwner, "--owner"},
                        {kTextPrompt, "--prompt"}, {kTextCaption, "--caption"},
                        {kTextInfo, "--info"},     {kTextCount, "--run"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Option);
    TempDir dir;
    BuildOptions o;
    std::string bad = "caf\xE9";  // Latin-1, not UTF-8
    if (c.Index == kTextCount) {
      o.RunGiven = true;
      o.RunCommand = "empty.dat " + bad;
    } else {
      o.Texts[c.Index] = bad;
    }
    BuildResult r = Build(dir, o);
    EXPECT_FALSE(r.Ok);
    EXPECT_NE(std::string::npos, r.Message.find(std::string("(") + c.Option + ")")) << r.Message;
    EXPECT_NE(std::string::npos, r.Message.find("not valid UTF-8")) << r.Message;
    EXPECT_FALSE(fs::exists(dir / "out.exe"));
  }
}

TEST(TextEncoding, LimitsCountBytesOfTheUtf8Text) {
  REQUIRE_FIXTURE_STUB();
  // 21 CJK characters are 63 bytes, 22 are 66: the caption's limit is 64.
  std::string kanji = "\xE6\x97\xA5";
  std::string fits, over;
  for (int i = 0; i < 21; ++i) fits += kanji;
  over = fits + kanji;
  TempDir dir;
  BuildOptions o;
  // CaptionGiven stays set for both builds; only the caption text changes, and the second build
  // goes to a fresh directory.
  o.CaptionGiven = true;
  o.Texts[kTextCaption] = over;
  BuildResult r = Build(dir, o);
  EXPECT_FALSE(r.Ok);
  EXPECT_NE(std::string::npos, r.Message.find("has 66 bytes as UTF-8; its limit is 64 bytes"))
      << r.Message;
  TempDir dir2;
  o.Texts[kTextCaption] = fits;
  r = Build(dir2, o);
  EXPECT_TRUE(r.Ok) << r.Message;
}

// Each case puts one text through a full build. The utf8-texts flag bit must be set exactly in the
// cases marked Flagged, and the inspector's DescribeFlags must name utf8-texts in those same
// cases.
TEST(TextEncoding, FlagMarksTextsBeyondAscii) {
  REQUIRE_FIXTURE_STUB();
  struct Case {
    const char* Name;
    int Index;  // kTextCount: the command
    std::string Text;
    bool Flagged;
  };
  const Case cases[] = {
      {"ASCII texts only", kTextPrompt, "Install the demo?", false},
      {"accented folder", kTextFolder, "C:\\Caf\xC3\xA9", true},
      {"CJK caption", kTextCaption, "\xE6\x97\xA5\xE6\x9C\xAC", true},
      {"owner text, never shown, still counts", kTextOwner, "M\xC3\xBCller", true},
      {"emoji in the info text", kTextInfo, "\xF0\x9F\x98\x80", true},
      {"command beyond ASCII", kTextCount, "empty.dat /title=\xC3\xA9t\xC3\xA9", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    BuildOptions o;
    if (c.Index == kTextCount) {
      o.RunGiven = true;
      o.RunCommand = c.Text;
    } else {
      o.Texts[c.Index] = c.Text;
      // Only the caption case sets CaptionGiven.
      o.CaptionGiven = c.Index == kTextCaption;
    }
    ASSERT_TRUE(Build(dir, o).Ok);
    Built b = LoadBuilt(dir / "out.exe");
    EXPECT_EQ(c.Flagged, (b.Flags() & kFlagUtf8Texts) != 0);
    // The header block runs from HeaderOffset up to ArchiveStart, and the text must appear in it
    // unchanged.
    std::string block((const char*)&b.File[b.HeaderOffset()], b.ArchiveStart() - b.HeaderOffset());
    EXPECT_NE(std::string::npos, block.find(c.Text)) << "stored as given, byte for byte";
    Inspection in = InspectSelfExtractor(dir / "out.exe");
    EXPECT_EQ(c.Flagged, DescribeFlags(in.Config.Flags).find("utf8-texts") != std::string::npos);
  }
}

TEST(TextEncoding, InspectHoldsFlaggedTextsToUtf8) {
  REQUIRE_FIXTURE_STUB();
  TempDir dir;
  BuildOptions o;
  o.CaptionGiven = true;
  o.Texts[kTextCaption] = "Caf\xC3\xA9";
  ASSERT_TRUE(Build(dir, o).Ok);
  // Returns the check named "header texts", or a default SfxCheck when the inspection has none.
  auto textsCheck = [](const Inspection& in) {
    for (const SfxCheck& c : in.Checks)
      if (c.Name == "header texts") return c;
    return SfxCheck();
  };
  SfxCheck good = textsCheck(InspectSelfExtractor(dir / "out.exe"));
  EXPECT_EQ(kCheckPassed, good.State) << good.Detail;
  // The caption's second byte of U+00E9 turned into a lead byte: "Caf\xC3\xC3".
  Built b = LoadBuilt(dir / "out.exe");
  Bytes file = b.File;
  size_t at = b.HeaderOffset() + 3 + 4;  // after "", "", "" and "Caf\xC3"
  ASSERT_EQ(0xA9, file[at]);
  file[at] = 0xC3;
  // The damaged copy goes to a separate file, so out.exe stays as it was built.
  WriteBytes(dir / "bad.exe", file);
  SfxCheck bad = textsCheck(InspectSelfExtractor(dir / "bad.exe"));
  EXPECT_EQ(kCheckFailed, bad.State);
  EXPECT_NE(std::string::npos, bad.Detail.find("caption text is not valid UTF-8")) << bad.Detail;
}
