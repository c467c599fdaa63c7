// The command line: the tail after the program name, the "-info" switch,
// the switches of unattended runs and the AUTO / NOAUTO switch with its
// quirks.
#include <gtest/gtest.h>

#include <string>

#include "decode/decoder.h"
#include "platform/text.h"
#include "core/messages.h"
#include "core/settings.h"
#include "stub/startup.h"
#include "tests/support/fault_platform.h"

namespace {

TEST(StubCommandLine, TailAfterTheProgramName) {
  struct Case {
    const char* line;
    const char* tail;
  };
  const Case cases[] = {
      {"\"C:\\Program Files\\a.exe\" -auto", " -auto"},  // quoted: the space stays
      {"\"C:\\a.exe\"-auto", "-auto"},
      {"C:\\a.exe -auto x", "-auto x"},
      {"C:\\a.exe   -auto", "  -auto"},  // only one delimiter is stepped over
      {"a.exe", ""},
      {"\"a b.exe\"", ""},
      {"\"unterminated -auto", ""},
      {"\"", ""},  // the search starts at the second character
      {"\"\" -x", " -x"},
      {" -auto x", "x"},     // the search skips the first character
      {"a.exe\t-auto", ""},  // only a space ends an unquoted name
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_STREQ(CommandLineTail(c.line), c.tail) << c.line;
}

TEST(StubCommandLine, InfoSwitchIsAWholeArgument) {
  struct Case {
    const char* tail;
    bool found;
  };
  const Case cases[] = {
      {"-info", true},
      {" -info ", true},
      {"\t-info\t", true},  // tabs separate arguments too
      {"-auto C:\\x -info", true},
      {"-info -auto C:\\x", true},
      {"\"-info\"", true},  // the quotes are not part of it
      {"C:\\some dir x -info", true},
      {"-auto C:\\release-info", false},       // the end of a folder
      {"-auto \"C:\\release -info\"", false},  // inside a quoted folder
      {"-auto \"C:\\a b\"-info", false},       // glued to a quoted folder
      {"foo-information", false},
      {"-information", false},
      {"-info-x", false},
      {"x-info", false},
      {"-INFO", false},  // case as given
      {"-Info", false},
      {"/info", false},
      {"-inf", false},
      {"- info", false},
      {"\"-info", true},  // an unclosed quote runs to the end
      {"\"a -info", false},
      {"", false},
      {"   ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(HasInfoSwitch(c.tail), c.found) << c.tail;
}

class StubAutoSwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallFaultPlatform();
    g_Settings = ExtractorSettings();
    ASSERT_TRUE(AllocateWorkBuffers());  // the inflater's window, as at start-up
    LoadMessageTable();
  }
  void TearDown() override {
    FreeMessageTable();
    ReleaseWorkBuffers();
    g_Settings = ExtractorSettings();
  }
};

TEST_F(StubAutoSwitch, Table) {
  const char* kKeep = "\x01keep";  // the folder stays as it was
  struct Case {
    const char* tail;
    bool autoBefore;
    bool autoAfter;
    const char* folder;
  };
  const Case cases[] = {
      {" -auto", false, true, kKeep},
      {"/AUTO", false, true, kKeep},
      {"-Auto   ", false, true, kKeep},
      {"/noauto", true, false, kKeep},
      {"-NoAuto C:\\x", true, false, kKeep},
      {"-noautomatic", true, false, kKeep},  // compared over the keyword's length
      {"-auto \"C:\\my out\" more", false, true, "C:\\my out"},
      {"-auto \"C:\\open", false, true, "C:\\open"},  // no closing quote: the rest
      {"-auto \"\"", false, true, ""},
      {"-auto C:\\out dir", false, true, "C:\\out dir"},
      {"-auto   C:\\out  ", false, true, "C:\\out  "},  // spaces after it are kept
      // A word that merely begins with AUTO: the rest of the word is the
      // folder, folded like the word (bit 0x20 cleared, ':' included).
      {"-autodir", false, true, "DIR"},
      {"-autoC:\\x y", false, true, "C\x1a\\X y"},
      {"-auto\"a\"", false, true,
       "\x02"
       "A\x02"},
      {"C:\\a-b -auto", false, false, kKeep},  // only the first '-' counts
      {"-aut", false, false, kKeep},
      {"-aut", true, true, kKeep},
      {"-INFO", false, false, kKeep},
      {"-x -auto", false, false, kKeep},
      {"no switch", true, true, kKeep},
      {"", false, false, kKeep},
  };
  for (const Case& c : cases) {
    TextCopy(g_Settings.DestinationFolder, kKeep, kPathSize);
    g_Settings.AutoExtract = c.autoBefore;
    EXPECT_TRUE(ParseAutoSwitch(c.tail)) << c.tail;
    EXPECT_EQ(g_Settings.AutoExtract, c.autoAfter) << c.tail;
    EXPECT_STREQ(g_Settings.DestinationFolder, c.folder) << c.tail;
  }
}

TEST_F(StubAutoSwitch, FolderArgumentMustFitWhole) {
  std::string fits = "-auto " + std::string(260, 'f');
  EXPECT_TRUE(ParseAutoSwitch(fits.c_str()));
  EXPECT_EQ(std::string(g_Settings.DestinationFolder), std::string(260, 'f'));

  // One more character: refused, nothing changed (not cut, not overrun).
  g_Settings.AutoExtract = false;
  g_Settings.DestinationFolder[0] = 0;
  std::string tooLong = "-auto \"" + std::string(261, 'g') + "\" x";
  EXPECT_FALSE(ParseAutoSwitch(tooLong.c_str()));
  EXPECT_FALSE(g_Settings.AutoExtract);
  EXPECT_STREQ(g_Settings.DestinationFolder, "");

  // The closing quote bounds the argument: what follows does not count.
  std::string quoted = "-auto \"" + std::string(260, 'h') + "\"" + std::string(300, ' ');
  EXPECT_TRUE(ParseAutoSwitch(quoted.c_str()));
  EXPECT_EQ(std::string(g_Settings.DestinationFolder), std::string(260, 'h'));
}

}  // namespace

namespace {

TEST(StubCommandLine, PassOnArgumentsFollowADoubleDash) {
  struct Case {
    const char* tail;
    const char* own;     // what stays for the self-extractor's switches
    const char* passOn;  // null: no "--"
  };
  const Case cases[] = {
      {" -auto -- /S \"two words\"", " -auto ", "/S \"two words\""},
      {"--", "", ""},
      {"-- -info", "", "-info"},
      {"-auto C:\\out --\t x -- y", "-auto C:\\out ", "x -- y"},  // the first one counts
      {"-auto \"C:\\a -- b\"", "-auto \"C:\\a -- b\"", nullptr},  // inside quotes
      {"-auto C:\\a--b ---", "-auto C:\\a--b ---", nullptr},      // not an argument of its own
      {"", "", nullptr},
  };
  for (const Case& c : cases) {
    std::string tail = c.tail;
    const char* passOn = CutPassOnArguments(&tail[0]);
    EXPECT_STREQ(tail.c_str(), c.own) << c.tail;
    if (c.passOn)
      EXPECT_STREQ(passOn, c.passOn) << c.tail;
    else
      EXPECT_EQ(passOn, nullptr) << c.tail;
  }
}

TEST(StubCommandLine, RunCommandSplitsIntoASafeProgramAndItsArguments) {
  struct Case {
    const char* command;
    const char* program;  // null: refused
    const char* arguments;
  };
  const Case cases[] = {
      {"setup.exe /quiet", "setup.exe", "/quiet"},
      {"bin/tool.exe", "bin\\tool.exe", ""},
      {"\"my setup.exe\"  a \"b c\"", "my setup.exe", "a \"b c\""},
      {"setup.exe\t-x", "setup.exe", "-x"},
      {"", nullptr, nullptr},
      {"\"\" x", nullptr, nullptr},
      {"\"setup.exe", nullptr, nullptr},    // unclosed quote
      {"\"setup\".exe", nullptr, nullptr},  // text glued to the closing quote
      {"..\\setup.exe", nullptr, nullptr},  // out of the folder
      {"bin\\..\\..\\x.exe", nullptr, nullptr},
      {"C:\\setup.exe", nullptr, nullptr},  // a drive
      {"\\setup.exe", nullptr, nullptr},    // the drive's root
      {"\\\\server\\share\\x.exe", nullptr, nullptr},
      {"bin\\", nullptr, nullptr},          // a folder
      {"com1.exe", nullptr, nullptr},       // a device
      {"setup.exe. /x", nullptr, nullptr},  // Windows would drop the dot
      {"set|up.exe", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    char program[kPathSize];
    const char* arguments = nullptr;
    bool ok = SplitRunCommand(c.command, program, &arguments);
    EXPECT_EQ(ok, c.program != nullptr) << c.command;
    if (!ok || !c.program) continue;
    EXPECT_STREQ(program, c.program) << c.command;
    EXPECT_STREQ(arguments, c.arguments) << c.command;
  }
  // A program name that does not fit a path is refused, never cut.
  std::string longName(kPathSize, 'a');
  char program[kPathSize];
  const char* arguments = nullptr;
  EXPECT_FALSE(SplitRunCommand(longName.c_str(), program, &arguments));
}

}  // namespace

namespace {

TEST(StubCommandLine, RunSwitchesAreTakenOutOfTheTail) {
  const char* kNone = nullptr;
  struct Case {
    const char* tail;
    const char* rest;  // what -info and -auto see afterwards
    int quiet;
    ExistingFilePolicy existing;
    bool help;
    const char* log;
    const char* password;
    bool complete;
  };
  const Case cases[] = {
      {"", "", -1, kExistingAsk, false, kNone, kNone, true},
      {"-auto C:\\out", "-auto C:\\out", -1, kExistingAsk, false, kNone, kNone, true},
      {"-quiet", "", 1, kExistingAsk, false, kNone, kNone, true},
      {"/SILENT -overwrite", "", 1, kExistingReplace, false, kNone, kNone, true},
      {"-Quiet -noquiet", "", 0, kExistingAsk, false, kNone, kNone, true},  // the last one counts
      {"-overwrite -skip", "", -1, kExistingKeep, false, kNone, kNone, true},
      // Around a folder without quotes: the blanks before a switch go with it,
      // and so do the blanks at the end after one.
      {"-auto C:\\my dir -skip", "-auto C:\\my dir", -1, kExistingKeep, false, kNone, kNone, true},
      {"-skip  -auto C:\\x  ", "  -auto C:\\x  ", -1, kExistingKeep, false, kNone, kNone, true},
      {"-auto C:\\a -quiet b", "-auto C:\\a b", 1, kExistingAsk, false, kNone, kNone, true},
      // Values: the next argument whole, quotes out, blanks inside kept.
      {"-quiet -log \"C:\\my logs\\a.log\" -auto \"C:\\a b\"", "-auto \"C:\\a b\"", 1, kExistingAsk,
       false, "C:\\my logs\\a.log", kNone, true},
      // The blank after a value goes with it.
      {"-password se\"cr et\" -auto", "-auto", -1, kExistingAsk, false, kNone, "secr et", true},
      {"-log x.log -password -info", "", -1, kExistingAsk, false, "x.log", "-info", true},
      {"-auto -log\tl.txt", "-auto", -1, kExistingAsk, false, "l.txt", kNone, true},
      // ... and never joins the arguments on either side of the switch.
      {"-auto -log l.txt C:\\out", "-auto C:\\out", -1, kExistingAsk, false, "l.txt", kNone, true},
      {"-auto -quiet -password p  C:\\a b", "-auto C:\\a b", 1, kExistingAsk, false, kNone, "p",
       true},
      {"-log", "", -1, kExistingAsk, false, kNone, kNone, false},
      {"-auto -password   ", "-auto", -1, kExistingAsk, false, kNone, "", false},
      {"-password \"\"", "", -1, kExistingAsk, false, kNone, "", false},  // empty: refused
      {"-? /help", "", -1, kExistingAsk, true, kNone, kNone, true},
      // Not ours: longer words, quoted words, a word glued to a folder, and
      // the keywords without '-' or '/'.
      {"-quietly -skipper \"-quiet\" C:\\x-skip quiet",
       "-quietly -skipper \"-quiet\" C:\\x-skip quiet", -1, kExistingAsk, false, kNone, kNone,
       true},
      {"-info -quiet", "-info", 1, kExistingAsk, false, kNone, kNone, true},
      {"-noauto -overwrite", "-noauto", -1, kExistingReplace, false, kNone, kNone, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    std::string tail = c.tail;
    std::string rest(tail.size() + 1, '#');
    RunSwitches s;
    EXPECT_EQ(TakeRunSwitches(&tail[0], &rest[0], &s), c.complete);
    EXPECT_STREQ(rest.c_str(), c.rest);
    EXPECT_EQ(s.Quiet, c.quiet);
    EXPECT_EQ(s.Existing, c.existing);
    EXPECT_EQ(s.Help != 0, c.help);
    if (c.log)
      EXPECT_STREQ(s.LogPath, c.log);
    else
      EXPECT_EQ(s.LogPath, nullptr);
    if (c.password)
      EXPECT_STREQ(s.Password, c.password);
    else
      EXPECT_EQ(s.Password, nullptr);
  }
}

// The rest keeps working with the "-info" and AUTO rules as before.
TEST_F(StubAutoSwitch, RestAfterTheRunSwitches) {
  std::string tail = "-quiet -auto \"C:\\Program Files\\x\" -log \"C:\\l b.txt\"";
  std::string rest(tail.size() + 1, 0);
  RunSwitches s;
  ASSERT_TRUE(TakeRunSwitches(&tail[0], &rest[0], &s));
  EXPECT_FALSE(HasInfoSwitch(rest.c_str()));
  ASSERT_TRUE(ParseAutoSwitch(rest.c_str()));
  EXPECT_TRUE(g_Settings.AutoExtract);
  EXPECT_STREQ(g_Settings.DestinationFolder, "C:\\Program Files\\x");
  EXPECT_STREQ(s.LogPath, "C:\\l b.txt");
}

// In installer mode nothing after "--" is ours: the program gets it as typed.
// Quiet mode is settled here: a switch, else flag 0x10000.
TEST(StubCommandLine, OwnArgumentsStopAtTheDoubleDash) {
  InstallFaultPlatform();
  StubConfig config = {};
  config.Flags = kFlagRunProgram;
  g_Settings = ExtractorSettings();
  g_Settings.Config = &config;
  struct Case {
    uint32_t flags;
    const char* tail;
    const char* rest;
    const char* passOn;  // null: none
    int quiet;           // flag 0x10000 decides when neither switch is given
  };
  const Case cases[] = {
      {kFlagRunProgram, "-quiet -- -skip /S -log x", "", "-skip /S -log x", 1},
      {kFlagRunProgram, "-auto C:\\x -- -quiet", "-auto C:\\x ", "-quiet", 0},
      {kFlagRunProgram | kFlagQuiet, "-- -noquiet", "", "-noquiet", 1},
      {kFlagQuiet, "-noquiet", "", nullptr, 0},
      {0, "-skip -- -quiet", " --", nullptr, 1},  // only installer mode cuts there
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    config.Flags = c.flags;
    RunSwitches s;
    const char* rest = nullptr;
    bool complete = false;
    char* own = TakeOwnArguments(c.tail, &s, &rest, &complete);
    EXPECT_TRUE(complete);
    EXPECT_STREQ(rest, c.rest);
    EXPECT_EQ(s.Quiet, c.quiet);
    if (c.passOn)
      EXPECT_STREQ(g_Settings.PassOnArguments, c.passOn);
    else
      EXPECT_EQ(g_Settings.PassOnArguments, nullptr);
    g_Platform.Release(own);
  }
  g_Settings = ExtractorSettings();
}

}  // namespace
