// The configuration entry as Unicode text (UTF-16LE with its byte-order
// mark), the [Window] caption and the [Options] keys, on real files: what
// the wide readers give, and that ANSI entries still read as before.
#include "ConfigText.h"
#include "LaunchOptions.h"
#include "ScratchFolder.h"
#include "SelfExtractUnit.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using scratch::TScratchFolder;
using TWideLines = std::vector<std::wstring>;

// `text` as the packer writes a Unicode entry.
std::string Utf16Entry(const std::wstring &text) {
  std::string bytes = "\xFF\xFE";
  for (wchar_t c : text) {
    bytes += char(c & 0xFF);
    bytes += char((c >> 8) & 0xFF);
  }
  return bytes;
}

const std::wstring kLongKorean(3000, L'\uD55C'); // 한, one UTF-16 unit each

struct TUnicodeCase {
  const char *name;
  std::wstring text;
  TLaunchText launch;
  std::optional<TWideLines> lines;
  std::wstring caption;
};

void PrintTo(const TUnicodeCase &param, std::ostream *out) { *out << param.name; }

class UnicodeEntry : public testing::TestWithParam<TUnicodeCase> {};

TEST_P(UnicodeEntry, ReadsEveryValueAsUnicode) {
  TScratchFolder folder("config-unicode");
  folder.MakeFile("config.ini", Utf16Entry(GetParam().text));
  const std::string path = folder / "config.ini";
  EXPECT_TRUE(IsUnicodeConfig(path));
  const TLaunchText launch = ReadLaunchText(path);
  EXPECT_EQ(launch.File, GetParam().launch.File);
  EXPECT_EQ(launch.Arg, GetParam().launch.Arg);
  const TWideLines earlier{L"built-in"};
  TWideLines lines = earlier;
  EXPECT_EQ(ReadUnicodeMessageLines(path, lines), GetParam().lines.has_value());
  EXPECT_EQ(lines, GetParam().lines.value_or(earlier));
  EXPECT_EQ(ReadWindowCaption(path), GetParam().caption);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnicodeEntry,
    testing::Values(
        TUnicodeCase{
            "AsciiOnly", L"[Launch]\r\nFile=install.exe\r\n", {L"install.exe", L""}, {}, L""},
        TUnicodeCase{
            "EveryScript",
            L"[Launch]\r\nFile=\uC124\uCE58.exe\r\nARG=\u043F\u0440\u0438\u0432\u0435\u0442 "
            L"\u65E5\u672C \U0001F600\r\n[Message]\r\nLine1=\uD55C\uAD6D\uC5B4\r\n"
            L"Line2=\u65E5\u672C\u8A9E\u306E\u884C\r\nLine3=\u041A\u0438\u0440\r\n"
            L"Line4=\U0001F389\r\n[Window]\r\nCaption=\uC124\uCE58 \u30D7\u30ED\r\n",
            {L"\uC124\uCE58.exe", L"\u043F\u0440\u0438\u0432\u0435\u0442 \u65E5\u672C "
                                  L"\U0001F600"},
            TWideLines{L"\uD55C\uAD6D\uC5B4", L"\u65E5\u672C\u8A9E\u306E\u884C",
                       L"\u041A\u0438\u0440", L"\U0001F389"},
            L"\uC124\uCE58 \u30D7\u30ED"},
        // The merge rules of the ANSI reader, with a key name beyond ASCII:
        // order kept, empty values dropped, case ignored, the first one wins.
        TUnicodeCase{"MessageRules",
                     L"[Message]\r\n\u041A\u043B=first\r\nB=\r\nline=two\r\nLINE=again\r\n"
                     L"A=third\r\n",
                     {},
                     TWideLines{L"first", L"two", L"third"},
                     L""},
        TUnicodeCase{"LongValuesCutAt2047Units",
                     L"[Launch]\r\nFile=" + kLongKorean + L"\r\n[Window]\r\nCaption=" +
                         kLongKorean + L"\r\n",
                     {kLongKorean.substr(0, 2047), L""},
                     {},
                     kLongKorean.substr(0, 2047)}),
    [](const testing::TestParamInfo<TUnicodeCase> &info) { return std::string(info.param.name); });

// An ANSI entry keeps its readers; the wide ones see the same text in the
// ANSI code page (1252 unless the locale says otherwise).
TEST(UnicodeEntry, AnsiEntryReadsAsBefore) {
  TScratchFolder folder("config-ansi");
  folder.MakeFile("config.ini",
                  "[Launch]\r\nFile=Caf\xE9.exe\r\nARG=/S\r\n[Window]\r\nCaption=Caf\xE9\r\n");
  const std::string path = folder / "config.ini";
  EXPECT_FALSE(IsUnicodeConfig(path));
  EXPECT_EQ(ReadLaunchCommand(path), "Caf\xE9.exe /S");
  if (GetACP() == 1252) {
    const TLaunchText launch = ReadLaunchText(path);
    EXPECT_EQ(launch.File, L"Caf\u00E9.exe");
    EXPECT_EQ(launch.Arg, L"/S");
    EXPECT_EQ(ReadWindowCaption(path), L"Caf\u00E9");
  }
}

TEST(UnicodeEntry, MissingFileOrFolderGivesNothing) {
  TScratchFolder folder("config-unicode-missing");
  folder.MakeFolder("config.ini");
  for (const std::string &path : {folder / "config.ini", folder / "absent.ini"}) {
    EXPECT_FALSE(IsUnicodeConfig(path)) << path;
    EXPECT_EQ(ReadLaunchText(path).File, L"") << path;
    EXPECT_EQ(ReadWindowCaption(path), L"") << path;
    TWideLines lines{L"kept"};
    EXPECT_FALSE(ReadUnicodeMessageLines(path, lines)) << path;
  }
}

struct TOptionsCase {
  const char *name;
  std::string text; // the [Options] section's lines
  bool passExitCode, passArgs, waitAll, perUser;
};

void PrintTo(const TOptionsCase &param, std::ostream *out) { *out << param.name; }

class RunOptions : public testing::TestWithParam<TOptionsCase> {};

TEST_P(RunOptions, AreOnOnlyWithTheValueOne) {
  TScratchFolder folder("config-options");
  const std::string entry = "[Launch]\r\nFile=a.exe\r\n[Options]\r\n" + GetParam().text;
  for (bool unicode : {false, true}) {
    std::wstring wide(entry.begin(), entry.end());
    folder.MakeFile("config.ini", unicode ? Utf16Entry(wide) : entry);
    const TRunOptions options = ReadRunOptions(folder / "config.ini");
    EXPECT_EQ(options.PassExitCode, GetParam().passExitCode) << unicode;
    EXPECT_EQ(options.PassArgs, GetParam().passArgs) << unicode;
    EXPECT_EQ(options.WaitAll, GetParam().waitAll) << unicode;
    EXPECT_EQ(options.PerUser, GetParam().perUser) << unicode;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunOptions,
    testing::Values(TOptionsCase{"None", "", false, false, false, false},
                    TOptionsCase{"All",
                                 "PassExitCode=1\r\nPassArgs=1\r\nWaitAll=1\r\nPerUser=1\r\n", true,
                                 true, true, true},
                    TOptionsCase{"AnyLetterCaseAndBlanks", "passexitcode = 1\r\nWAITALL=1\r\n",
                                 true, false, true, false},
                    TOptionsCase{"OtherValuesAreOff",
                                 "PassExitCode=0\r\nPassArgs=yes\r\nWaitAll=10\r\nPerUser=\r\n",
                                 false, false, false, false}),
    [](const testing::TestParamInfo<TOptionsCase> &info) { return std::string(info.param.name); });

} // namespace
