// The configuration entry's readers on real INI files: the command, the message lines, and
// the files that count as missing.
#include "ConfigText.h"
#include "ScratchFolder.h"
#include "SelfExtractUnit.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using scratch::TScratchFolder;
using TLines = std::vector<std::string>;

// The digits run 0 to 9 over and over, so the character at index n is n % 10 and a cut at the
// wrong place shows in the last digit: the 2047 characters that a message line keeps end at index
// 2046, a 6.
const std::string kLongValue = [] {
  std::string value;
  for (int i = 0; value.size() < 3000; ++i)
    value += std::to_string(i % 10);
  return value;
}();

// 300 keys of 63 characters, 64 bytes each in the 16,384-byte key list: the first 255
// names fit whole, the 256th is cut short and names no key, the rest are lost.
std::string ManyKeys() {
  std::string text = "[Message]\r\n";
  // Counting from 1000 keeps each number at four digits, so each name has 4 + 59 = 63 characters.
  // The first 255 names with their NULs take 255 * 64 = 16,320 bytes. The 64 bytes left would hold
  // one more name and its NUL, but not the second NUL that closes the list.
  for (int i = 0; i < 300; ++i)
    text += std::to_string(1000 + i) + std::string(59, 'k') + "=v" + std::to_string(i) + "\r\n";
  return text;
}

// Pairs with ManyKeys, whose key number i has the value "v" + i: a count of 255 gives v0 to v254.
TLines ValuesOfTheFirst(int count) {
  TLines lines;
  for (int i = 0; i < count; ++i)
    lines.push_back("v" + std::to_string(i));
  return lines;
}

// One file is put through both readers, so a case with only [Message] also expects an empty
// command. For `lines`, {} means no value, not an empty list: the reader must then answer false.
struct TConfigCase {
  const char *name;
  std::string text;            // the file, lines ended by CR LF
  std::string command;         // what ReadLaunchCommand gives
  std::optional<TLines> lines; // what ReadMessageLines fills in, or none when it answers false
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of TConfigCase.
// Failures then show the case name, not the raw struct.
void PrintTo(const TConfigCase &param, std::ostream *out) { *out << param.name; }

// The instantiated suite is called Cases/ConfigEntry, so the plain TESTs named ConfigEntry below
// form a suite of their own and don't use this fixture.
class ConfigEntry : public testing::TestWithParam<TConfigCase> {};

TEST_P(ConfigEntry, ReadsCommandAndMessageLines) {
  TScratchFolder folder("config");
  folder.MakeFile("config.ini", GetParam().text);
  const std::string path = folder / "config.ini";
  EXPECT_EQ(ReadLaunchCommand(path), GetParam().command);

  // The list starts filled to tell the outcomes apart: success must replace these two lines, not
  // add to them, and a false answer must leave them as they were.
  const TLines earlier{"built-in line 1", "built-in line 2"};
  TLines lines = earlier;
  EXPECT_EQ(ReadMessageLines(path, lines), GetParam().lines.has_value());
  EXPECT_EQ(lines, GetParam().lines.value_or(earlier));
}

// The command is File, then a blank and ARG if ARG has text; without File it is empty, whatever
// ARG says. Message lines follow the order of the keys in the file, skipping empty values. A
// repeated key counts once, with its first value, and case makes no difference: line=lower and
// LINE=upper give just "lower". Case names must be unique and free of blanks and punctuation, as
// they become test names.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigEntry,
    testing::Values(
        TConfigCase{"ShippedEntry", "[Launch]\r\nFile=install.exe\r\n", "install.exe", {}},
        TConfigCase{"FileAndArg", "[Launch]\r\nFile=setup.exe\r\nARG=/S\r\n", "setup.exe /S", {}},
        TConfigCase{"ArgBeforeFile",
                    "[Launch]\r\nARG=/S /v\r\nFile=my setup.exe\r\n",
                    "my setup.exe /S /v",
                    {}},
        TConfigCase{"ArgWithoutFile", "[Launch]\r\nARG=/S\r\n", "", {}},
        TConfigCase{"EmptyFile", "[Launch]\r\nFile=\r\nARG=/S\r\n", "", {}},
        TConfigCase{"EmptyArg", "[Launch]\r\nFile=setup.exe\r\nARG=\r\n", "setup.exe", {}},
        TConfigCase{"KeysInFileOrder", "[Message]\r\nL3=third\r\nL1=first\r\nL2=second\r\n", "",
                    TLines{"third", "first", "second"}},
        TConfigCase{"EmptyValueInTheMiddle", "[Message]\r\nL1=one\r\nL2=\r\nL3=three\r\n", "",
                    TLines{"one", "three"}},
        TConfigCase{
            "AllValuesEmpty", "[Launch]\r\nFile=a.exe\r\n[Message]\r\nL1=\r\nL2=\r\n", "a.exe", {}},
        TConfigCase{"EmptySection", "[Message]\r\n[Launch]\r\nFile=a.exe\r\n", "a.exe", {}},
        TConfigCase{"RepeatedKey", "[Message]\r\nL1=first\r\nL2=two\r\nL1=again\r\n", "",
                    TLines{"first", "two"}},
        TConfigCase{"KeysDifferingInCase", "[Message]\r\nline=lower\r\nX=x\r\nLINE=upper\r\n", "",
                    TLines{"lower", "x"}},
        // The command is read whole; a message line holds 2047 characters.
        TConfigCase{"LongValues",
                    "[Launch]\r\nFile=" + kLongValue + "\r\nARG=" + kLongValue +
                        "\r\n[Message]\r\nL1=" + kLongValue + "\r\n",
                    kLongValue + " " + kLongValue, TLines{kLongValue.substr(0, 2047)}},
        TConfigCase{"KeyListFillsItsBuffer", ManyKeys(), "", ValuesOfTheFirst(255)},
        TConfigCase{"LinesAndCommand",
                    "[Message]\r\nA=Installing.\r\n[Launch]\r\nFile=bin\\setup.exe\r\nARG=-q\r\n",
                    "bin\\setup.exe -q", TLines{"Installing."}}),
    [](const testing::TestParamInfo<TConfigCase> &info) { return std::string(info.param.name); });

// [Window] Caption in an ANSI entry: the window's title, read as every value is.
TEST(ConfigEntry, WindowCaption) {
  TScratchFolder folder("config-caption");
  // Section and key match in any case, and quotes are taken off while the blanks inside them stay.
  // A Caption under another section counts as none.
  const struct {
    const char *text;
    std::wstring caption;
  } cases[] = {
      {"[Window]\r\nCaption=MyApp 2.1 Setup\r\n", L"MyApp 2.1 Setup"},
      {"[window]\r\ncaption = \"  padded  \"\r\n", L"  padded  "},
      {"[Window]\r\nCaption=\r\n", L""},
      {"[Launch]\r\nCaption=elsewhere\r\n", L""},
  };
  for (const auto &c : cases) {
    folder.MakeFile("config.ini", c.text);
    EXPECT_EQ(ReadWindowCaption(folder / "config.ini"), c.caption) << c.text;
  }
  folder.MakeFile("long.ini", "[Window]\r\nCaption=" + kLongValue + "\r\n");
  // Widening char by char is enough here, because the value holds ASCII digits only.
  EXPECT_EQ(ReadWindowCaption(folder / "long.ini"),
            std::wstring(kLongValue.begin(), kLongValue.begin() + 2047));
  EXPECT_EQ(ReadWindowCaption(folder / "absent.ini"), L"");
}

TEST(ConfigEntry, FolderOrNothingAtThePathCountsAsMissing) {
  TScratchFolder folder("config-missing");
  folder.MakeFolder("config.ini");
  // The file inside has a valid command, so a reader that took the folder for an entry and looked
  // into it would give inside.exe, not an empty text.
  folder.MakeFile("config.ini\\x", "[Launch]\r\nFile=inside.exe\r\n");
  for (const std::string &path : {folder / "config.ini", folder / "absent.ini"}) {
    EXPECT_EQ(ReadLaunchCommand(path), "") << path;
    TLines lines{"kept"};
    EXPECT_FALSE(ReadMessageLines(path, lines)) << path;
    EXPECT_EQ(lines, TLines{"kept"}) << path;
  }
}

// Nothing is kept between calls: a changed file is read as it now stands.
TEST(ConfigEntry, EveryCallReadsTheFileAfresh) {
  TScratchFolder folder("config-afresh");
  const std::string path = folder / "config.ini";
  folder.MakeFile("config.ini", "[Launch]\r\nFile=first.exe\r\n[Message]\r\nL1=one\r\n");
  // The same list goes through all three reads without being cleared: the second must give "nine"
  // alone, and the failed third must leave that in place.
  TLines lines;
  EXPECT_EQ(ReadLaunchCommand(path), "first.exe");
  EXPECT_TRUE(ReadMessageLines(path, lines));
  EXPECT_EQ(lines, TLines{"one"});

  folder.MakeFile("config.ini", "[Launch]\r\nFile=second.exe\r\nARG=x\r\n[Message]\r\nL9=nine\r\n");
  EXPECT_EQ(ReadLaunchCommand(path), "second.exe x");
  EXPECT_TRUE(ReadMessageLines(path, lines));
  EXPECT_EQ(lines, TLines{"nine"});

  DeleteFileA(path.c_str());
  EXPECT_EQ(ReadLaunchCommand(path), "");
  EXPECT_FALSE(ReadMessageLines(path, lines));
  EXPECT_EQ(lines, TLines{"nine"});
}

} // namespace
