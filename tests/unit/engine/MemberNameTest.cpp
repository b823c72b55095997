// Member names that would land outside the destination, or on a Windows
// device or stream, are refused; names that are merely unusual map to the
// expected path.
#include "EngineTestSupport.h"
#include "MemberName.h"

#include <gtest/gtest.h>

namespace {

// Checks how member names turn into paths, first on the name rules alone and then through a whole
// extraction. One table, kNames, feeds both: MemberNameRules hands each name to SafeRelativePath,
// while HostileArchive takes the rows that Refused filters out and packs each into a real archive.
// The last two tests leave the table and deal with symbolic links, once planted on the disk and
// once stored as a member. Each extraction works in a scratch folder of its own, with the
// destination one level below it, so that a write beside the destination can be seen.
struct NameCase {
  const char *label;
  std::string name;
  const char *mapsTo; // '/'-joined components, or nullptr when refused
};

// gtest prints a parameter through this operator, so a failure shows the label instead of raw
// bytes, some of which are control characters.
std::ostream &operator<<(std::ostream &os, const NameCase &c) { return os << c.label; }

// A row with nullptr also becomes a HostileArchive case. Labels turn into test names, so they must
// be unique and hold only letters, digits and underscores. The embedded_nul row passes the length
// 3 because a plain literal would end at the NUL and test just "a".
const NameCase kNames[] = {
    {"plain", "a.txt", "a.txt"},
    {"nested", "dir/sub/a.txt", "dir/sub/a.txt"},
    {"backslashes", "dir\\sub\\a.txt", "dir/sub/a.txt"},
    {"dot_and_empty_components", "./dir//a.txt", "dir/a.txt"},
    {"folder_entry", "dir/sub/", "dir/sub"},
    {"leading_blank_kept", " a", " a"},
    {"dots_inside", "a..b/c.d.txt", "a..b/c.d.txt"},
    {"con_inside_a_word", "icon.txt", "icon.txt"},
    {"com_without_digit", "com.txt", "com.txt"},
    {"com10", "COM10", "COM10"},
    {"utf8", "f\xC3\xBCr/\xE6\x97\xA5.txt", "f\xC3\xBCr/\xE6\x97\xA5.txt"},
    {"empty", "", nullptr},
    {"only_dots", "./.", nullptr},
    {"absolute_slash", "/etc/passwd", nullptr},
    {"absolute_backslash", "\\Windows\\win.ini", nullptr},
    {"unc", "\\\\server\\share\\x", nullptr},
    {"long_path_prefix", "\\\\?\\C:\\x", nullptr},
    {"drive_letter", "C:\\x.txt", nullptr},
    {"drive_relative", "C:x.txt", nullptr},
    {"parent", "../x.txt", nullptr},
    {"parent_inside", "a/../../x.txt", nullptr},
    {"parent_backslash", "a\\..\\..\\x.txt", nullptr},
    {"parent_that_stays_inside", "a/../b.txt", nullptr},
    {"three_dots", ".../x", nullptr},
    {"trailing_dot", "a/b.", nullptr},
    {"trailing_blank", "a/b ", nullptr},
    {"folder_trailing_dot", "dir./x", nullptr},
    {"stream", "a.txt:evil", nullptr},
    {"stream_data", "a.txt::$DATA", nullptr},
    {"device_con", "CON", nullptr},
    {"device_lower_ext", "nul.txt", nullptr},
    {"device_in_folder", "dir/aux.tar.gz", nullptr},
    {"device_blank_before_dot", "PRN .txt", nullptr},
    {"device_com1", "com1", nullptr},
    {"device_lpt9_ext", "LPT9.log", nullptr},
    {"device_com_superscript", "COM\xC2\xB9", nullptr},
    {"device_lpt_superscript", "lpt\xC2\xB3.txt", nullptr},
    {"device_conin", "CONIN$", nullptr},
    {"device_conout", "conout$.x", nullptr},
    {"control_char", "a\x01.txt", nullptr},
    {"newline", "a\n.txt", nullptr},
    {"delete_char", "a\x7F", nullptr},
    {"embedded_nul", std::string("a\0b", 3), nullptr},
    {"less_than", "a<b", nullptr},
    {"greater_than", "a>b", nullptr},
    {"quote", "a\"b", nullptr},
    {"pipe", "a|b", nullptr},
    {"question", "a?b", nullptr},
    {"star", "a*b", nullptr},
};

class MemberNameRules : public testing::TestWithParam<NameCase> {};

TEST_P(MemberNameRules, MapsOrRefuses) {
  const NameCase &c = GetParam();
  auto parts = SafeRelativePath(c.name);
  // Refused rows end here, since there are no components to compare.
  if (!c.mapsTo) {
    EXPECT_FALSE(parts.has_value());
    return;
  }
  // ASSERT, not EXPECT: the loop below dereferences the optional, which must not be empty.
  ASSERT_TRUE(parts.has_value());
  std::string joined;
  // Joins the components with '/' so that one string shows the split: "./dir//a.txt" has to give
  // "dir" and "a.txt", which become "dir/a.txt".
  for (const std::string &p : *parts)
    joined += (joined.empty() ? "" : "/") + p;
  EXPECT_EQ(joined, c.mapsTo);
}

INSTANTIATE_TEST_SUITE_P(Table, MemberNameRules, testing::ValuesIn(kNames),
                         [](const auto &info) { return std::string(info.param.label); });

// Through the entry: an archive with one refused name beside a good member
// writes nothing at all, inside or outside the destination.
class HostileArchive : public testing::TestWithParam<NameCase> {};

TEST_P(HostileArchive, FailsAndWritesNothing) {
  const NameCase &c = GetParam();
  ScratchDir root;
  fs::create_directories(root / "dest");
  std::string zip = (root / "hostile.zip").u8string();
  TestMember evil(c.name, "evil");
  evil.flags = 0x0800; // UTF-8, so the name reaches the rules as written
  // The good member comes first, so an engine that checked each name only when its turn came would
  // already have written good.txt.
  WriteFile(zip, BuildZip({TestMember("good.txt", "good"), evil}));
  // Taken after the archive is written, so hostile.zip is in both trees and any difference comes
  // from the extraction.
  auto before = ReadTree(root.path());
  ExtractCall call;
  call.zip = zip;
  call.destination = (root / "dest").u8string();
  CallResult r = Extract(call);
  EXPECT_EQ(r.code, DUNZIP_ERR_UNSAFE_NAME);
  EXPECT_EQ(ReadTree(root.path()), before);
  // The refusal has to come before the first status report, not partway through the members.
  EXPECT_TRUE(r.reports.empty());
}

// Derives the list from the table, so a newly refused name is tried through the entry without a
// second edit.
std::vector<NameCase> Refused() {
  std::vector<NameCase> refused;
  for (const NameCase &c : kNames)
    if (!c.mapsTo)
      refused.push_back(c);
  return refused;
}

INSTANTIATE_TEST_SUITE_P(Table, HostileArchive, testing::ValuesIn(Refused()),
                         [](const auto &info) { return std::string(info.param.label); });

// A link planted inside the destination is never followed: the member that
// would pass through it fails the action, and the link's target stays as it was.
TEST(PlantedLink, IsNeverFollowed) {
  ScratchDir root;
  fs::create_directories(root / "dest");
  fs::create_directories(root / "outside");
  fs::create_directory_symlink(root / "outside", root / "dest" / "sub");
  // target.txt is never created, so this link dangles. A write through either link would create
  // something in the empty outside folder.
  fs::create_symlink(root / "outside" / "target.txt", root / "dest" / "file.txt");
  // sub/x.txt meets a link as a folder on its way, file.txt meets one as its last component.
  for (const char *name : {"sub/x.txt", "file.txt"}) {
    std::string zip = (root / "link.zip").u8string();
    WriteFile(zip, BuildZip({{name, "through the link"}}));
    ExtractCall call;
    call.zip = zip;
    call.destination = (root / "dest").u8string();
    // ExtractCall overwrites by default, so file.txt cannot pass merely by being skipped as an
    // existing file.
    EXPECT_EQ(Extract(call).code, DUNZIP_ERR_UNSAFE_NAME) << name;
    EXPECT_TRUE(fs::is_empty(root / "outside")) << name;
  }
}

// A Unix symbolic-link member becomes a plain file holding the link's text.
TEST(LinkMember, IsWrittenAsAPlainFile) {
  ScratchDir root;
  std::string zip = (root / "symlink.zip").u8string();
  TestMember link{"link", "/etc/passwd"};
  link.madeBy = 0x0314;
  // The Unix mode sits in the upper 16 bits of the external attributes; 0120000 is the symbolic
  // link type and 0777 its permissions. The high byte 3 of madeBy names Unix as the host, which
  // gives these bits their meaning.
  link.externalAttributes = 0120777u << 16;
  link.method = 0;
  WriteFile(zip, BuildZip({link}));
  fs::create_directories(root / "dest");
  ExtractCall call;
  call.zip = zip;
  call.destination = (root / "dest").u8string();
  ASSERT_EQ(Extract(call).code, DUNZIP_OK);
  // Needed beside the content check, because reading through a real link would not show that it is
  // one.
  EXPECT_FALSE(fs::is_symlink(root / "dest" / "link"));
  EXPECT_EQ(ReadFile(root / "dest" / "link"), "/etc/passwd");
}

} // namespace
