// The payload checks: Windows' name rules part by part, names folded as
// Windows compares them, paths under the assumed default folder, and the
// format's limits; what a build refuses and what it only warns about.
#include "builder/zip/payload_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

typedef PayloadRule R;

// Wraps each name as one entry: a trailing '/' makes it a folder entry, and fromUnix makes '\\' a
// character of the name rather than a separator. The short default folder "C:\\Q" keeps path
// length from adding problems, and sizes are left at their default.
std::vector<PayloadProblem> Check(const std::vector<std::string>& names, bool fromUnix = false,
                                  bool mustBeUtf8 = false, const std::string& folder = "C:\\Q") {
  PayloadFacts facts;
  for (const std::string& n : names) {
    PayloadEntry e;
    e.Name = n;
    e.Folder = !n.empty() && n.back() == '/';
    e.BackslashIsCharacter = fromUnix;
    facts.Entries.push_back(e);
  }
  facts.FolderText = folder;
  facts.NamesMustBeUtf8 = mustBeUtf8;
  return CheckPayload(facts);
}

// Keeps only the rule of each problem, in the order CheckPayload reported them, so the comparisons
// also check that order.
std::vector<R> Rules(const std::vector<PayloadProblem>& problems) {
  std::vector<R> rules;
  for (const PayloadProblem& p : problems) rules.push_back(p.Rule);
  return rules;
}

// The groups of names that collide, each as its members.
std::vector<std::vector<std::string>> Collisions(const std::vector<std::string>& names) {
  std::vector<std::vector<std::string>> groups;
  for (const PayloadProblem& p : Check(names))
    if (p.Rule == R::kSameName) groups.push_back(p.Names);
  return groups;
}

}  // namespace

TEST(PayloadChecks, NameRulesPartByPart) {
  // Unix marks the cases where '\\' is part of the name; elsewhere it separates folders, as in
  // "dos\\folder\\file.txt".
  struct Case {
    const char* Name;
    bool Unix;  // '\\' is a character of the name
    std::vector<R> Expected;
  };
  // Device names are matched without regard to case, in every path part and on the part before the
  // first dot with blanks dropped ("nul .tar.gz"). "console", "lpt" and "com0" are ordinary names,
  // while digits 1 to 9 and the superscripts after COM or LPT are devices. 0x7F and non-ASCII text
  // pass. A part that is or trims to ".." is refused by the stub, while "." is allowed.
  const Case cases[] = {
      {"readme.txt", false, {}},
      {"docs/deep/data.bin", false, {}},
      {"empty-folder/", false, {}},
      {"./x.txt", false, {}},
      {"console.txt", false, {}},
      {"lpt.txt", false, {}},
      {"com0", false, {}},
      {"del\x7F.txt", false, {}},
      {"caf\xC3\xA9.txt", false, {}},
      {"con", false, {R::kDeviceName}},
      {"CON.txt", false, {R::kDeviceName}},
      {"dir/aux.c", false, {R::kDeviceName}},
      {"Lpt9.log", false, {R::kDeviceName}},
      {"nul .tar.gz", false, {R::kDeviceName}},
      {"prn/inside.txt", false, {R::kDeviceName}},
      {"COM\xC2\xB9.txt", false, {R::kDeviceName}},
      {"lpt\xC2\xB3", false, {R::kDeviceName}},
      {"CONIN$", false, {R::kDeviceName}},
      {"conout$.log", false, {R::kDeviceName}},
      {"a<b>.txt", false, {R::kReservedCharacter}},
      {"what?", false, {R::kReservedCharacter}},
      {"x|y*z\"", false, {R::kReservedCharacter}},
      {"C:\\autoexec.bat", false, {R::kReservedCharacter}},
      {"file.txt:stream", false, {R::kReservedCharacter}},
      {"back\\slash.txt", true, {R::kReservedCharacter}},
      {"dos\\folder\\file.txt", false, {}},
      {"tab\there", false, {R::kControlCharacter}},
      {"line\nbreak/", false, {R::kControlCharacter}},
      {"name.", false, {R::kFinalDotOrBlank}},
      {"name ", false, {R::kFinalDotOrBlank}},
      {"dir./x.txt", false, {R::kFinalDotOrBlank}},
      {"con.", false, {R::kDeviceName, R::kFinalDotOrBlank}},
      {"../escape.txt", false, {R::kRefusedByStub}},
      {"a/../../escape.txt", false, {R::kRefusedByStub}},
      // The self-extractor splits at '\\' whatever the host.
      {"..\\escape.txt", true, {R::kReservedCharacter, R::kRefusedByStub}},
      {"//server/share/x", false, {R::kRefusedByStub}},
      {"ok/ .. /x", false, {R::kRefusedByStub}},
  };
  for (const Case& c : cases) {
    // Each name is checked alone, so every reported problem must name exactly that one entry.
    std::vector<PayloadProblem> problems = Check({c.Name}, c.Unix);
    EXPECT_EQ(c.Expected, Rules(problems)) << c.Name;
    for (const PayloadProblem& p : problems) {
      EXPECT_EQ(std::vector<std::string>{c.Name}, p.Names) << c.Name;
      // Every problem text begins with the name as ShownName writes it, then ": ".
      EXPECT_EQ(0u, p.Text.find(ShownName(c.Name) + ": ")) << p.Text;
    }
  }
  // The text names the device and the characters.
  EXPECT_NE(std::string::npos, Check({"dir/aux.c"})[0].Text.find("AUX is a device"));
  EXPECT_NE(std::string::npos, Check({"a<b>.txt"})[0].Text.find("'<', '>'"));
  // Control characters are shown as \x escapes with two hex digits, so the quoted name stays on
  // one line.
  EXPECT_EQ("'tab\\x09here': holds control characters, which Windows names cannot hold",
            Check({"tab\there"})[0].Text);
}

TEST(PayloadChecks, FolderInputNamesMustBeUtf8) {
  // Five malformed byte sequences, each wrong in a different way.
  const char* const bad[] = {"caf\xE9.txt", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                             "cut\xC3"};
  for (const char* name : bad) {
    EXPECT_FALSE(IsUtf8(name)) << name;
    // With both fromUnix and mustBeUtf8 set, as for a folder input, each bad name is exactly one
    // kNotUtf8 problem.
    EXPECT_EQ(std::vector<R>{R::kNotUtf8}, Rules(Check({name}, true, true))) << name;
    // A ZIP's name may be in a code page; that is no problem by itself.
    EXPECT_TRUE(Check({name}, false, false).empty()) << name;
  }
  // Well-formed multi-byte sequences of different lengths pass.
  EXPECT_TRUE(IsUtf8("\xF0\x9F\x98\x80 \xE2\x82\xAC \xC3\xBC"));
  // The text escapes the invalid byte in hex, the way control characters are shown.
  EXPECT_EQ("'caf\\xE9.txt': the name is not UTF-8, which is how names are written",
            Check({"caf\xE9.txt"}, true, true)[0].Text);
}

TEST(PayloadChecks, NamesEqualAfterCaseFoldingCollideOncePerGroup) {
  typedef std::vector<std::vector<std::string>> Groups;
  // Unicode simple upper case, also outside Latin-1: final sigma, Cyrillic,
  // the title-case digraph.
  EXPECT_EQ((Groups{{"\xC3\xBC"
                     "ber.txt",
                     "\xC3\x9C"
                     "BER.txt"}}),
            Collisions({"\xC3\xBC"
                        "ber.txt",
                        "other.txt",
                        "\xC3\x9C"
                        "BER.txt"}));
  EXPECT_EQ((Groups{{"\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"}}),
            Collisions({"\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"}));
  EXPECT_EQ((Groups{{"\xD0\xB4.txt", "\xD0\x94.TXT"}}),
            Collisions({"\xD0\xB4.txt", "\xD0\x94.TXT"}));
  EXPECT_EQ((Groups{{"\xC7\x85", "\xC7\x86"}}), Collisions({"\xC7\x85", "\xC7\x86"}));
  // Whole paths compare folder by folder.
  EXPECT_EQ((Groups{{"Docs/a", "docs/A"}}), Collisions({"Docs/", "Docs/a", "docs/", "docs/A"}));
  // Folder entries equal after folding are one folder on Windows and lose nothing, so they are
  // never reported; only files below them whose whole paths fold equal are.
  EXPECT_EQ(Groups{}, Collisions({"Docs/a", "docs/b", "Docs/", "docs/"}));
  // A file and a folder, listed or only on the way to an entry.
  EXPECT_EQ((Groups{{"readme", "README/"}}), Collisions({"readme", "README/"}));
  // A file clashes with a folder that exists only because a path passes through it. The group
  // holds the first path that implies the folder, not every one.
  EXPECT_EQ((Groups{{"README/x.txt", "readme"}}),
            Collisions({"README/x.txt", "README/y.txt", "readme"}));
  // Three in one group, reported once; an exact duplicate counts too.
  EXPECT_EQ((Groups{{"a.txt", "A.txt", "a.TXT"}, {"b", "b"}}),
            Collisions({"a.txt", "b", "A.txt", "b", "a.TXT"}));
  // Windows drops final dots and blanks, and passes over "." and "//".
  EXPECT_EQ((Groups{{"x/./y", "X//Y"}}), Collisions({"x/./y", "X//Y"}));
  // No simple upper case joins these.
  EXPECT_EQ(Groups{}, Collisions({"stra\xC3\x9F"
                                  "e",
                                  "STRASSE", "\xC3\xA9", "e\xCC\x81"}));

  // One group gives one problem whose text quotes all its names, separated by commas, in their
  // listed order.
  std::vector<PayloadProblem> p =
      Check({"\xC3\xBC"
             "ber.txt",
             "\xC3\x9C"
             "BER.txt"});
  ASSERT_EQ(1u, p.size());
  EXPECT_EQ(
      "'\xC3\xBC"
      "ber.txt', '\xC3\x9C"
      "BER.txt': one name on Windows, where case does "
      "not count (only one file would be left)",
      p[0].Text);
  p = Check({"README/x.txt", "readme"});
  ASSERT_EQ(1u, p.size());
  EXPECT_NE(std::string::npos, p[0].Text.find("'readme' cannot be a file beside the folder "
                                              "'README'"));
}

// AssumeDestination turns the folder text and the temporary-folder flag into a shown path and a
// length. An empty text means the temp folder, "." or a relative text means the Downloads folder,
// a rooted text gets drive C:, and a UNC path is kept. The temp flag overrides any folder text.
TEST(PayloadChecks, PathsUnderTheDefaultFolder) {
  struct Case {
    const char* Folder;
    bool Temp;
    const char* Shown;
    size_t Length;
  };
  const Case cases[] = {
      {"", false, "C:\\Users\\<user>\\AppData\\Local\\Temp", 48},
      {"", true, "C:\\Users\\<user>\\AppData\\Local\\Temp\\qsx-0123456789ABCDEF", 69},
      {".", false, "C:\\Users\\<user>\\Downloads", 39},
      {"Demo", false, "C:\\Users\\<user>\\Downloads\\Demo", 44},
      {"C:\\Program Files\\Demo", false, "C:\\Program Files\\Demo", 21},
      {"\\Apps", false, "C:\\Apps", 7},
      {"\\\\server\\share", false, "\\\\server\\share", 14},
      {"C:\\Program Files\\Demo", true,
       "C:\\Users\\<user>\\AppData\\Local\\Temp\\qsx-0123456789ABCDEF", 69},
  };
  for (const Case& c : cases) {
    AssumedFolder f = AssumeDestination(c.Folder, c.Temp);
    EXPECT_EQ(c.Shown, f.Shown) << c.Folder;
    // Length counts the <user> placeholder as 20 characters: the shown Downloads path has 25
    // characters and Length is 39, and every path with the placeholder is 14 longer.
    EXPECT_EQ(c.Length, f.Length) << c.Folder;
  }

  // The stub's limit: the folder, a separator and the name, 260 characters
  // at most, counted as Windows counts them (UTF-16 units).
  const std::string folder = "C:\\" + std::string(97, 'f');  // 100 characters
  auto tooLong = [&](const std::string& name) {
    return Rules(Check({name}, false, false, folder)) == std::vector<R>{R::kPathLength};
  };
  EXPECT_FALSE(tooLong(std::string(159, 'n')));
  EXPECT_TRUE(tooLong(std::string(160, 'n')));
  EXPECT_FALSE(tooLong("/" + std::string(159, 'n')));         // one leading separator is dropped
  EXPECT_FALSE(tooLong(std::string(158, 'n') + "\xC3\xA9"));  // 2 bytes, 1 unit
  EXPECT_TRUE(tooLong(std::string(158, 'n') + "\xF0\x9F\x98\x80"));  // 4 bytes, 2 units
  EXPECT_TRUE(tooLong(std::string(159, 'n') + "/"));  // a folder entry keeps its separator
  // A folder text that ends in a separator gets none added.
  EXPECT_TRUE(
      Check({std::string(160, 'n')}, false, false, "C:\\" + std::string(96, 'f') + "\\").empty());
  // A relative folder lies under a download folder.
  std::vector<PayloadProblem> p =
      Check({std::string(200, 'n')}, false, false, "Installer files for version 12");
  // The relative folder of 30 characters lies under Downloads (39): 39 + 1 + 30 = 70, and 70 + 1 +
  // 200 = 271, the count in the message.
  ASSERT_EQ(1u, p.size());
  EXPECT_EQ("'" + std::string(200, 'n') +
                "': 271 characters under C:\\Users\\<user>\\Downloads\\Installer files for "
                "version 12; the self-extractor takes paths of at most 260",
            p[0].Text);
}

TEST(PayloadChecks, LimitsOfTheFormat) {
  PayloadFacts facts;
  facts.FolderText = "C:\\Q";
  // The third value of each entry is its size. 65,536 entries are one more than the format takes;
  // the pop_back below leaves 65,535, which pass.
  for (int i = 0; i < 65536; ++i) facts.Entries.push_back({"f" + std::to_string(i), false, 1});
  EXPECT_EQ(std::vector<R>{R::kEntryCount}, Rules(CheckPayload(facts)));
  facts.Entries.pop_back();
  EXPECT_TRUE(CheckPayload(facts).empty());

  // A size of 0xFFFFFFFF is refused while 0xFFFFFFFE passes, and the folder entry of size 0 adds
  // nothing.
  facts.Entries = {
      {"big.bin", false, 0xFFFFFFFFull}, {"fits.bin", false, 0xFFFFFFFEull}, {"dir/", true, 0}};
  std::vector<PayloadProblem> p = CheckPayload(facts);
  ASSERT_EQ(std::vector<R>{R::kFileSize}, Rules(p));
  EXPECT_EQ(std::vector<std::string>{"big.bin"}, p[0].Names);
  // Only the 201-byte name breaks the 200-byte limit, so exactly one kNameLength problem is
  // reported.
  facts.Entries = {{std::string(201, 'n'), false, 1}, {std::string(200, 'n'), false, 1}};
  EXPECT_EQ(std::vector<R>{R::kNameLength}, Rules(CheckPayload(facts)));

  facts.Entries.clear();
  // The archive size passes at 0xFFFFFFFF and is refused from 2^32; no entries are needed for this
  // check.
  facts.ArchiveSize = 0xFFFFFFFFull;
  EXPECT_TRUE(CheckPayload(facts).empty());
  facts.ArchiveSize = 0x100000000ull;
  EXPECT_EQ(std::vector<R>{R::kArchiveSize}, Rules(CheckPayload(facts)));
}

TEST(PayloadChecks, RefusedUnlessAllowedAndLimitsAlwaysRefused) {
  // ok.txt is clean, while the other four give three problems: a device name, one same-name group
  // counted once, and a reserved character.
  PayloadFacts facts;
  facts.FolderText = "C:\\Q";
  facts.Entries = {{"ok.txt", false, 1},
                   {"aux.h", false, 1},
                   {"Read.me", false, 1},
                   {"READ.ME", false, 1},
                   {"what?", false, 1}};
  std::vector<std::string> warnings;
  try {
    // Without the allowance, name problems throw a Refusal that counts them, lists each on its own
    // indented line and ends with the option that allows them; nothing is added to the warnings.
    EnforcePayloadChecks(facts, false, &warnings);
    FAIL() << "not refused";
  } catch (const Refusal& r) {
    std::string text = r.what();
    EXPECT_EQ(0u, text.find("the payload would not extract on Windows as it stands "
                            "(3 problems):\n  'aux.h': AUX is a device"))
        << text;
    EXPECT_NE(std::string::npos, text.find("\n  'Read.me', 'READ.ME': one name on Windows"));
    EXPECT_NE(std::string::npos, text.find("\n  'what?': holds '?'"));
    EXPECT_NE(std::string::npos, text.find("\n--allow-unsafe-names builds it anyway"));
    EXPECT_EQ(std::string::npos, text.find("ok.txt"));
  }
  EXPECT_TRUE(warnings.empty());

  // With the allowance the same three problems become warnings, in the same order, and nothing is
  // thrown.
  EnforcePayloadChecks(facts, true, &warnings);
  ASSERT_EQ(3u, warnings.size());
  EXPECT_EQ(0u, warnings[0].find("'aux.h': AUX is a device"));

  facts.Entries.push_back({"huge.iso", false, 5000000000ull});
  warnings.clear();
  try {
    // A size limit is refused even with the allowance. The refusal counts only that problem and
    // omits the option hint, while the three name problems still become warnings.
    EnforcePayloadChecks(facts, true, &warnings);
    FAIL() << "not refused";
  } catch (const Refusal& r) {
    std::string text = r.what();
    EXPECT_NE(std::string::npos, text.find("(1 problem):\n  'huge.iso': 5000000000 bytes"));
    EXPECT_EQ(std::string::npos, text.find("--allow-unsafe-names")) << text;
  }
  EXPECT_EQ(3u, warnings.size());

  facts.Entries.resize(1);
  warnings.clear();
  // Only ok.txt is left, so there is no problem, no warning and no throw.
  EnforcePayloadChecks(facts, false, &warnings);
  EXPECT_TRUE(warnings.empty());
}
