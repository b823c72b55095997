// The options and sub-options of the extract action, and how the file spec
// selects members.
#include "EngineTestSupport.h"
#include "FileSpec.h"

#include <gtest/gtest.h>

namespace {

// Runs small archives through the extract action and compares the return code, the files on disk
// and the reported members with what each option should give. Fixture holds an archive and a
// destination folder, and its Run can be called repeatedly on the same folder, so later steps of a
// test build on what earlier ones left there. Pointing the dest of one Fixture at that of another
// lets two archives write to the same place. The Spec cases turn to the file spec, and the last
// test calls the pattern matcher and the spec parser directly.
const uint32_t kOld = 0x42210000;   // 2013-01-01
// The upper half is a DOS date: seven bits of years since 1980, four of month, five of day. 0x5A21
// splits into 45, 1 and 1; the zero lower half is midnight.
const uint32_t kNew = 0x5A210000;   // 2025-01-01

struct Fixture {
  ScratchDir root;
  std::string zip;
  fs::path dest;
  explicit Fixture(std::vector<TestMember> members) {
    zip = (root / "a.zip").u8string();
    WriteFile(zip, BuildZip(members));
    dest = root / "dest";
    fs::create_directories(dest);
  }
  // Replaces the defaults of ExtractCall: without arguments for them, neither read-only files may
  // be overwritten nor minor reports cancel, so a test gets just the flags it names.
  CallResult Run(uint16_t options, uint8_t sub = 0, const std::string &spec = "") {
    ExtractCall call;
    call.zip = zip;
    call.destination = dest.u8string();
    call.spec = spec;
    call.options = options;
    call.subOptions = sub;
    return Extract(call);
  }
};

TestMember At(const std::string &name, const std::string &data, uint32_t dos) {
  TestMember m{name, data};
  m.dosDateTime = dos;
  return m;
}

TEST(Options, WithoutOverwriteExistingFilesAreSkipped) {
  Fixture f({At("a.txt", "new a", kNew), At("b.txt", "new b", kNew)});
  WriteFile(f.dest / "a.txt", "old a");
  CallResult r = f.Run(DUNZIP_OPT_QUIET);
  EXPECT_EQ(r.code, DUNZIP_OK);
  EXPECT_EQ(r.returnCount, 1);
  // The contents tell which of the two members was skipped; the codes alone would not.
  EXPECT_EQ(ReadFile(f.dest / "a.txt"), "old a");
  EXPECT_EQ(ReadFile(f.dest / "b.txt"), "new b");
  EXPECT_EQ(f.Run(DUNZIP_OPT_OVERWRITE).code, DUNZIP_OK);
  EXPECT_EQ(ReadFile(f.dest / "a.txt"), "new a");
}

TEST(Options, FreshenAndUpdateCompareTimes) {
  // The files on disk are dated 2020 by extracting them; then the kOld
  // member is older than its file, the kNew one newer.
  const uint32_t k2020 = 0x50210000;
  Fixture existing({At("older.txt", "file", k2020), At("newer.txt", "file", k2020)});
  Fixture f({At("older.txt", "member", kOld), At("newer.txt", "member", kNew),
             At("missing.txt", "member", kNew)});
  // Both archives now share one destination, so this one can lay down the files that f is compared
  // with.
  existing.dest = f.dest;
  ASSERT_EQ(existing.Run(DUNZIP_OPT_OVERWRITE).code, DUNZIP_OK);

  EXPECT_EQ(f.Run(DUNZIP_OPT_FRESHEN).code, DUNZIP_OK);
  EXPECT_EQ(ReadFile(f.dest / "older.txt"), "file");
  EXPECT_EQ(ReadFile(f.dest / "newer.txt"), "member");
  // Freshen only replaces files that are already there.
  EXPECT_FALSE(fs::exists(f.dest / "missing.txt"));

  // Puts the 2020 files back. After the freshen run newer.txt already holds "member", and the
  // update checks below would pass without any work done.
  ASSERT_EQ(existing.Run(DUNZIP_OPT_OVERWRITE).code, DUNZIP_OK);
  EXPECT_EQ(f.Run(DUNZIP_OPT_UPDATE).code, DUNZIP_OK);
  EXPECT_EQ(ReadFile(f.dest / "older.txt"), "file");
  EXPECT_EQ(ReadFile(f.dest / "newer.txt"), "member");
  EXPECT_EQ(ReadFile(f.dest / "missing.txt"), "member");
}

// Members that name one file write it in their order, however far apart
// they stand and however the workers share them out: with OVERWRITE the
// last one's content stays, without it the first one's; with FRESHEN and
// no file there, none is written. Hundreds of files, each named five times
// across the archive, so that members of one file split between workers
// would leave some file with another content.
TEST(Options, MembersNamingOneFileAreWrittenInOrder) {
  const int files = 300, rounds = 5;
  std::vector<TestMember> members;
  for (int round = 0; round < rounds; ++round)
    for (int i = 0; i < files; ++i)
      members.push_back({"d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt",
                         std::to_string(i) + "#" + std::to_string(round)});
  // Folders dropped: two members of other folders name one file.
  members.push_back({"a/same.txt", "from a"});
  members.push_back({"b/same.txt", "from b"});
  struct Case {
    const char *label;
    uint16_t options;
    int round; // whose content stays; -1: no file
  };
  for (const Case &c : {Case{"overwrite", DUNZIP_OPT_OVERWRITE, rounds - 1},
                        Case{"no_overwrite", 0, 0}, Case{"freshen", DUNZIP_OPT_FRESHEN, -1}}) {
    SCOPED_TRACE(c.label);
    Fixture f(members);
    ASSERT_EQ(f.Run(c.options | DUNZIP_OPT_QUIET).code, DUNZIP_OK);
    int wrong = 0;
    for (int i = 0; i < files; ++i) {
      fs::path p = f.dest / ("d" + std::to_string(i % 7)) / ("f" + std::to_string(i) + ".txt");
      if (c.round < 0 ? fs::exists(p)
                      : ReadFile(p) != std::to_string(i) + "#" + std::to_string(c.round))
        ++wrong;
    }
    EXPECT_EQ(wrong, 0);
  }
  Fixture junked(members);
  ASSERT_EQ(junked.Run(DUNZIP_OPT_OVERWRITE | DUNZIP_OPT_NO_DIRECTORY_NAMES).code, DUNZIP_OK);
  EXPECT_EQ(ReadFile(junked.dest / "same.txt"), "from b");
}

TEST(Options, NoDirectoryNamesAndNoDirectoryItems) {
  Fixture f({{"top/", ""}, {"top/sub/x.txt", "x"}, {"empty/", ""}});
  EXPECT_EQ(f.Run(DUNZIP_OPT_NO_DIRECTORY_NAMES).code, DUNZIP_OK);
  // Without directory names the path is dropped, and the two folder entries leave nothing behind.
  EXPECT_EQ(ReadTree(f.dest), (std::map<std::string, std::string>{{"x.txt", "x"}}));

  // Empties the destination, so that the next tree shows the second run alone.
  fs::remove(f.dest / "x.txt");
  // Folder entries are now passed over: empty/ is missing, while top/ and top/sub/ appear because
  // x.txt needs them.
  EXPECT_EQ(f.Run(DUNZIP_OPT_NO_DIRECTORY_ITEMS).code, DUNZIP_OK);
  EXPECT_EQ(ReadTree(f.dest), (std::map<std::string, std::string>{
                                  {"top/", ""}, {"top/sub/", ""}, {"top/sub/x.txt", "x"}}));
}

TEST(Options, ReadOnlyAttributeRestoredAndReplacedOnlyWithOverwriteRo) {
  TestMember ro{"ro.txt", "v1"};
  // Bit 0 is the read-only attribute of MS-DOS, the host that TestMember names by default.
  ro.externalAttributes = 0x01;
  Fixture f({ro});
  ASSERT_EQ(f.Run(DUNZIP_OPT_OVERWRITE).code, DUNZIP_OK);
  EXPECT_EQ(fs::status(f.dest / "ro.txt").permissions() & fs::perms::owner_write, fs::perms::none);
  // Overwrite alone does not cover a read-only file, and the skip is reported as an error code,
  // unlike the skip of existing files without overwrite, which ends in DUNZIP_OK.
  EXPECT_EQ(f.Run(DUNZIP_OPT_OVERWRITE).code, DUNZIP_ERR_SKIPPED);
  EXPECT_EQ(f.Run(DUNZIP_OPT_OVERWRITE, DUNZIP_SUB_OVERWRITE_RO).code, DUNZIP_OK);
}

TEST(Options, LineEndConversionIsRefused) {
  Fixture f({TestMember("a.txt", "a\n")});
  EXPECT_EQ(f.Run(DUNZIP_OPT_LF2CRLF).code, DUNZIP_ERR_UNSUPPORTED);
  // The option is turned down before anything is written, not after an unconverted copy.
  EXPECT_TRUE(fs::is_empty(f.dest));
}

TEST(Options, DestinationMustExist) {
  Fixture f({TestMember("a.txt", "a")});
  ExtractCall call;
  call.zip = f.zip;
  call.destination = (f.root / "nowhere").u8string();
  EXPECT_EQ(Extract(call).code, DUNZIP_ERR_WRITE);
  call.destination = "";
  CallResult refused = Extract(call);
  EXPECT_EQ(refused.code, DUNZIP_ERR_ARGUMENTS);
  EXPECT_EQ(refused.returnCount, 0); // a failed EXTRACT's count, a refused one's too
  WriteFile(f.dest / "top", "a file where a folder must go");
  Fixture g({TestMember("top/a.txt", "a")});
  g.dest = f.dest;
  EXPECT_EQ(g.Run(DUNZIP_OPT_OVERWRITE).code, DUNZIP_ERR_WRITE);
}

// The selected names stand in archive order, not in the order of the spec.
struct SpecCase {
  const char *label;
  const char *spec;
  uint16_t options;
  std::vector<std::string> selected;
  int32_t code;
};

std::ostream &operator<<(std::ostream &os, const SpecCase &c) { return os << c.label; }

class Spec : public testing::TestWithParam<SpecCase> {};

TEST_P(Spec, SelectsTheNamedMembers) {
  const SpecCase &c = GetParam();
  Fixture f({{"a.txt", "a"}, {"b.dat", "b"}, {"My File.txt", "m"}, {"dir/c.txt", "c"},
             {"dir/d.dat", "d"}});
  CallResult r = f.Run(c.options | DUNZIP_OPT_NO_DIRECTORY_ITEMS, 0, c.spec);
  EXPECT_EQ(r.code, c.code);
  std::vector<std::string> reported;
  // Takes every report, major or minor, so the comparison also demands exactly one report for each
  // selected member; the members are tiny.
  for (const Report &rep : r.reports)
    reported.push_back(rep.item);
  // For the spec "My File.txt" "b.dat" the reports start with b.dat, because it comes earlier in
  // the archive.
  EXPECT_EQ(reported, c.selected);
}

// With this flag a star also crosses '/', so "*.txt" picks up dir/c.txt as well.
const uint16_t kRecurse = DUNZIP_OPT_RECURSE;

// A name that matches nothing is an error only when the whole spec selects nothing: "zzz" alone
// gives DUNZIP_ERR_NO_MATCH, but "zzz" next to "b.dat" succeeds.
INSTANTIATE_TEST_SUITE_P(
    Table, Spec,
    testing::Values(
        SpecCase{"exact", "\"a.txt\"", 0, {"a.txt"}, DUNZIP_OK},
        SpecCase{"blank_in_name", "\"My File.txt\" \"b.dat\"", 0, {"b.dat", "My File.txt"},
                 DUNZIP_OK},
        SpecCase{"unquoted_words", "a.txt dir/c.txt", 0, {"a.txt", "dir/c.txt"}, DUNZIP_OK},
        SpecCase{"star_stays_in_folder", "\"*.txt\"", 0, {"a.txt", "My File.txt"}, DUNZIP_OK},
        SpecCase{"star_with_recurse", "\"*.txt\"", kRecurse, {"a.txt", "My File.txt", "dir/c.txt"},
                 DUNZIP_OK},
        SpecCase{"folder_pattern", "\"dir/*\"", 0, {"dir/c.txt", "dir/d.dat"}, DUNZIP_OK},
        SpecCase{"question_mark", "\"?.dat\"", 0, {"b.dat"}, DUNZIP_OK},
        SpecCase{"case_matters_natively", "\"A.TXT\"", 0, {}, DUNZIP_ERR_NO_MATCH},
        SpecCase{"no_match", "\"zzz\"", 0, {}, DUNZIP_ERR_NO_MATCH},
        SpecCase{"unmatched_names_ignored", "\"zzz\" \"b.dat\"", 0, {"b.dat"}, DUNZIP_OK},
        SpecCase{"duplicates_once", "\"b.dat\" \"b.dat\" \"b.*\"", 0, {"b.dat"}, DUNZIP_OK},
        SpecCase{"two_quotes_is_all", "\"\"", 0,
                 {"a.txt", "b.dat", "My File.txt", "dir/c.txt", "dir/d.dat"}, DUNZIP_OK}),
    [](const auto &info) { return std::string(info.param.label); });

// The installer passes back the names that the listing gave, and the
// listing cuts long names short: such a member is still extracted.
TEST(Spec, NameCutShortByTheListingStillSelectsItsMember) {
  std::string longName;
  // Six folders of 50 letters keep each component within usual file name limits, while the whole
  // name reaches 6 * 51 + 5 = 311 bytes.
  for (char c = 'a'; c < 'g'; ++c)
    longName += std::string(50, c) + "/";
  longName += "x.txt";
  Fixture f({TestMember(longName, "long"), TestMember("b.txt", "b")});
  Listing listing = List(f.zip);
  ASSERT_EQ(listing.names.size(), 2u);
  // The cut at 271 bytes falls inside the sixth folder name, so the listed name is no complete
  // path of any member.
  EXPECT_EQ(listing.names[0].size(), 271u);
  CallResult r = f.Run(DUNZIP_OPT_OVERWRITE | DUNZIP_OPT_RECURSE, 0, SpecOfAll(listing.names));
  EXPECT_EQ(r.code, DUNZIP_OK);
  // The file must appear under its full name, not under the shortened one that selected it.
  EXPECT_EQ(ReadFile(f.dest / longName), "long");
}

// The third argument says whether wildcards may match '/'. In "a*b*c" the last letter has to be
// found after both stars, so "aXbYbZ" fails for want of a final c.
TEST(Spec, PatternMatcherEdgeCases) {
  EXPECT_TRUE(MatchesPattern("*", "", false));
  EXPECT_TRUE(MatchesPattern("a*b*c", "aXbYbZc", false));
  EXPECT_FALSE(MatchesPattern("a*b*c", "aXbYbZ", false));
  EXPECT_TRUE(MatchesPattern("?", "\xC3\xBC", false)) << "? takes one character, not one byte";
  EXPECT_FALSE(MatchesPattern("a?b", "a/b", false));
  EXPECT_TRUE(MatchesPattern("a?b", "a/b", true));
  EXPECT_FALSE(MatchesPattern("*c", "a/c", false));
  // Long runs of stars stay fast.
  EXPECT_FALSE(MatchesPattern(std::string(200, '*') + "x", std::string(5000, 'a'), true));
  // Blanks separate words except inside quotes, an empty pair of quotes adds no entry, and a quote
  // left open runs to the end of the text.
  EXPECT_EQ(ParseFileSpec("\"a b\"  c \"\" \"unterminated"),
            (std::vector<std::string>{"a b", "c", "unterminated"}));
}

} // namespace
