// sfxpack's reading of a configuration entry (ProfileText, portable) against
// what the stub reads from the same file through the Windows profile
// functions: sfxpack checks [Launch] File and the message lines on any build
// host, so it must read them as the stub will.
#include "ProfileText.h"
#include "ScratchFolder.h"
#include "SelfExtractUnit.h"

#include <gtest/gtest.h>

namespace {

using scratch::TScratchFolder;

struct TProfileCase {
  const char *name;
  std::string text;
};

void PrintTo(const TProfileCase &param, std::ostream *out) { *out << param.name; }

// The whole value as the profile functions give it (a buffer larger than any case).
std::string Profile(const std::string &path, const char *section, const char *key) {
  std::string buffer(65536, '\0');
  const DWORD n = GetPrivateProfileStringA(section, key, "\x01missing", buffer.data(),
                                           DWORD(buffer.size()), path.c_str());
  buffer.resize(n);
  return buffer;
}

class ProfileTextAgainstWindows : public testing::TestWithParam<TProfileCase> {};

TEST_P(ProfileTextAgainstWindows, ReadsWhatTheStubReads) {
  TScratchFolder folder("profile-text");
  folder.MakeFile("entry.cfg", GetParam().text);
  const std::string path = folder / "entry.cfg";
  const TProfileText text(GetParam().text);
  for (const char *key : {"File", "ARG", "Caption"})
    for (const char *section : {"Launch", "Window"}) {
      const std::string windows = Profile(path, section, key);
      const auto ours = text.Value(section, key);
      EXPECT_EQ(ours.value_or("\x01missing"), windows) << "[" << section << "] " << key;
    }
  std::vector<std::string> lines;
  const bool found = ReadMessageLines(path, lines);
  EXPECT_EQ(text.MessageLines(), found ? lines : std::vector<std::string>());
}

const std::string kLaunch = "[Launch]\r\nFile=setup.exe\r\nARG=/S\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileTextAgainstWindows,
    testing::Values(
        TProfileCase{"Plain", kLaunch + "[Message]\r\nL1=one\r\nL2=two\r\n"},
        TProfileCase{"LetterCase", "[LAUNCH]\r\nfile=a.exe\r\narg=x\r\n[message]\r\nl1=one\r\n"},
        TProfileCase{"BlanksAroundKeysAndValues",
                     "[Launch]\r\n  File  =  my setup.exe  \r\n\tARG\t=\t/S /v\t\r\n"},
        TProfileCase{"BlanksInSectionName", "[ Launch ]\r\nFile=a.exe\r\n"},
        TProfileCase{"OnePairOfQuotes",
                     "[Launch]\r\nFile=\"a b.exe\"\r\nARG='x'\r\n[Message]\r\nL1=\"\"two\"\"\r\n"},
        TProfileCase{"UnmatchedQuotes", "[Launch]\r\nFile=\"a.exe\r\nARG='x\"\r\n"},
        TProfileCase{"LoneQuote", "[Launch]\r\nFile=\"\r\nARG=a\"\r\n"},
        TProfileCase{"EqualsInTheValue", "[Launch]\r\nFile=a.exe\r\nARG=/D=C:\\x=y\r\n"},
        TProfileCase{"KeyWithoutEquals",
                     "[Launch]\r\nFile\r\nARG=x\r\n[Message]\r\nL1\r\nL2=b\r\n"},
        TProfileCase{"Comments", "; note\r\n[Launch]\r\n;File=no.exe\r\nFile=yes.exe\r\n"},
        TProfileCase{"KeysBeforeAnySection", "File=stray.exe\r\n[Launch]\r\nARG=x\r\n"},
        TProfileCase{"SectionTwice", "[Launch]\r\nFile=first.exe\r\n[Launch]\r\nFile=second.exe\r\n"
                                     "ARG=later\r\n"},
        TProfileCase{"KeyTwice", "[Launch]\r\nFile=first.exe\r\nFile=second.exe\r\n"},
        TProfileCase{"LineFeedsOnly", "[Launch]\nFile=a.exe\nARG=x\n[Message]\nL1=one\n"},
        TProfileCase{"NoLineEndAtTheEnd", "[Launch]\r\nFile=a.exe"},
        TProfileCase{"EmptyLinesAndBlankLines", "\r\n  \r\n[Launch]\r\n\r\n  \r\nFile=a.exe\r\n"},
        TProfileCase{"SectionWithoutClosingBracket", "[Launch\r\nFile=a.exe\r\n"},
        TProfileCase{"TextBehindTheBracket", "[Launch] trailing\r\nFile=a.exe\r\n"},
        TProfileCase{"MessagesRepeatedAndEmptied",
                     "[Message]\r\nA=1\r\nB=2\r\na=3\r\nC=\r\nB=\r\nD=4\r\n"},
        TProfileCase{"BlankValues", "[Launch]\r\nFile=   \r\nARG=\t\r\n[Message]\r\nL1=  \r\n"},
        TProfileCase{"QuotedBlanks", "[Launch]\r\nFile=\" a.exe \"\r\nARG= ' x ' \r\n"},
        TProfileCase{"SemicolonInsideALine", "[Launch]\r\nFile=a.exe ; not a comment\r\n"},
        TProfileCase{"IndentedSection", "\t [Launch]\r\n\tFile=a.exe\r\n"},
        TProfileCase{"WindowCaption", kLaunch + "[Window]\r\nCaption=MyApp 2.1 Setup\r\n"},
        TProfileCase{"Utf8ByteOrderMark", "\xEF\xBB\xBF[Launch]\r\nFile=a.exe\r\n"},
        TProfileCase{"Utf16WithByteOrderMark",
                     std::string("\xFF\xFE[\0L\0a\0u\0n\0c\0h\0]\0\r\0\n\0F\0i\0l\0e\0=\0"
                                 "u\0.\0e\0x\0e\0\r\0\n\0",
                                 46)}),
    [](const testing::TestParamInfo<TProfileCase> &info) { return std::string(info.param.name); });

} // namespace
