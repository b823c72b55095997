// The run-time options' rules: which part of the installer's own command line
// is passed on, the look-ahead for the PerUser key, and the exit code.
#include "LaunchOptions.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks run-time option rules by tables of cases: where the arguments start in a command line,
// whether an entry's raw bytes may name the PerUser key, and which exit code follows from a run's
// outcome. Each table has a struct for one case, a parameterized test that compares the function's
// answer with the expected value, and a list that supplies the cases. Utf16 builds input for the
// key scan; Ended and Failed build outcomes for the exit code. The cases share no state, so their
// order does not matter.
struct TArgumentsCase {
  const char *name;
  std::wstring commandLine;
  std::wstring arguments; // what ArgumentsOf gives
};

// googletest finds this overload through the namespace of its argument, so it must stay beside the
// struct; a failing case is then reported by its name.
void PrintTo(const TArgumentsCase &param, std::ostream *out) { *out << param.name; }

class OwnArguments : public testing::TestWithParam<TArgumentsCase> {};

TEST_P(OwnArguments, FollowTheProgramNameAsCommandLineToArgvWSplitsIt) {
  EXPECT_EQ(std::wstring(ArgumentsOf(GetParam().commandLine)), GetParam().arguments);
}

// The last argument makes the case name part of the test name, so it must be unique within the
// list and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, OwnArguments,
    testing::Values(
        TArgumentsCase{"name_alone", L"setup.exe", L""},
        TArgumentsCase{"plain_name", L"setup.exe /S", L"/S"},
        TArgumentsCase{"tabs_and_blanks_skipped", L"setup.exe \t  /S  /D=x ", L"/S  /D=x "},
        TArgumentsCase{"quoted_name_with_blank", L"\"C:\\my dir\\setup.exe\" /S", L"/S"},
        // The name ends at the second quote; what follows it is an argument.
        TArgumentsCase{"text_behind_the_closing_quote", L"\"C:\\a b\\setup.exe\"x /S", L"x /S"},
        TArgumentsCase{"unclosed_quote_is_all_name", L"\"C:\\a b\\setup.exe /S", L""},
        // Quotes in an unquoted name do not protect a blank.
        TArgumentsCase{"quote_inside_plain_name", L"C:\\a\"b c\"\\setup.exe /S",
                       L"c\"\\setup.exe /S"},
        TArgumentsCase{"leading_blank_means_empty_name", L"  /S", L"/S"},
        TArgumentsCase{"arguments_kept_as_they_came",
                       L"setup.exe \"two words\" a\\\"b \u043f\u0440\u0438 \U0001F600",
                       L"\"two words\" a\\\"b \u043f\u0440\u0438 \U0001F600"},
        TArgumentsCase{"empty_line", L"", L""}),
    [](const testing::TestParamInfo<TArgumentsCase> &info) { return info.param.name; });

TEST(OwnArguments, AppendGoesBehindOneBlankOrNotAtAll) {
  EXPECT_EQ(AppendArguments(L"\"C:\\w\\install.exe\" --x", L"/S \"a b\""),
            L"\"C:\\w\\install.exe\" --x /S \"a b\"");
  // Empty arguments must leave the line as it is, without a trailing blank.
  EXPECT_EQ(AppendArguments(L"\"C:\\w\\install.exe\"", L""), L"\"C:\\w\\install.exe\"");
}

struct TScanCase {
  const char *name;
  std::string bytes;
  bool mayName;
};

void PrintTo(const TScanCase &param, std::ostream *out) { *out << param.name; }

class PerUserScan : public testing::TestWithParam<TScanCase> {};

TEST_P(PerUserScan, FindsTheKeyInAnyCaseAndWidth) {
  // The size is passed along with the pointer because the UTF-16 entries contain zero bytes, where
  // a C string would end.
  const std::string &bytes = GetParam().bytes;
  EXPECT_EQ(MayNamePerUser(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()),
            GetParam().mayName);
}

// Puts a byte order mark in front and widens each character with a zero byte, so it is right for
// ASCII input only. The braces build a two-byte string that keeps the zero: 'P' adds 00 50 in
// big-endian order and 50 00 in little-endian order.
std::string Utf16(const std::string &ascii, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : ascii)
    out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
  return out;
}

// The near misses matter as much as the hits: a key that ends with the last byte must be found,
// while six of its seven letters, or a blank between them, must not count.
INSTANTIATE_TEST_SUITE_P(
    Entries, PerUserScan,
    testing::Values(
        TScanCase{"shipped_entry", "[Launch]\r\nFile=install.exe\r\n", false},
        TScanCase{"ansi_key", "[Launch]\r\nFile=a.exe\r\n[Options]\r\nPerUser=1\r\n", true},
        TScanCase{"other_case", "[options]\r\nperuser = 1\r\n", true},
        TScanCase{"key_at_the_very_end", "PERUSER", true},
        TScanCase{"cut_one_letter_short", "PerUse", false},
        TScanCase{"letters_apart", "Per User=1", false},
        TScanCase{"utf16_little_endian", Utf16("[Options]\r\nPerUser=1\r\n", false), true},
        TScanCase{"utf16_big_endian", Utf16("[Options]\r\nPerUser=1\r\n", true), true},
        TScanCase{"utf16_without_the_key", Utf16("[Launch]\r\nFile=PerUse.exe\r\n", false), false},
        TScanCase{"empty", "", false}),
    [](const testing::TestParamInfo<TScanCase> &info) { return info.param.name; });

struct TExitCase {
  const char *name;
  TRunOutcome outcome;
  uint32_t exitCode;
};

void PrintTo(const TExitCase &param, std::ostream *out) { *out << param.name; }

class ExitCode : public testing::TestWithParam<TExitCase> {};

TEST_P(ExitCode, IsDecidedByTheOutcome) {
  EXPECT_EQ(RunExitCode(GetParam().outcome), GetParam().exitCode);
}

// An outcome whose program ran to its end; a failure can be added to model an error that came
// afterwards.
TRunOutcome Ended(uint32_t code, bool pass, TRunFailure failure = TRunFailure::None) {
  TRunOutcome outcome;
  outcome.Failure = failure;
  outcome.ProgramEnded = true;
  outcome.ProgramExitCode = code;
  outcome.PassExitCode = pass;
  return outcome;
}

// Leaves the program's fields at their defaults, for runs in which no program ended. With
// TRunFailure::None it stands for a run that had nothing to launch.
TRunOutcome Failed(TRunFailure failure, bool pass) {
  TRunOutcome outcome;
  outcome.Failure = failure;
  outcome.PassExitCode = pass;
  return outcome;
}

// An ended program's code decides first: 3 with passing on gives 3 even when an error followed,
// and 3 without passing on gives 0.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ExitCode,
    testing::Values(TExitCase{"program_code_kept_to_itself", Ended(3, false), 0},
                    TExitCase{"program_code_passed", Ended(3, true), 3},
                    TExitCase{"program_code_zero_passed", Ended(0, true), 0},
                    TExitCase{"whole_32_bits_passed", Ended(0xC0000005u, true), 0xC0000005u},
                    TExitCase{"nothing_to_launch", Failed(TRunFailure::None, true), 0},
                    // The installer's own failures keep their documented code.
                    TExitCase{"extraction_failed", Failed(TRunFailure::Extraction, true), 100},
                    TExitCase{"launch_failed", Failed(TRunFailure::Launch, true), 2},
                    TExitCase{"error_after_the_program_ended", Ended(3, true, TRunFailure::Error),
                              3}),
    [](const testing::TestParamInfo<TExitCase> &info) { return info.param.name; });

} // namespace
