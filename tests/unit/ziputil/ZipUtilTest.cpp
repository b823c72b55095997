// ZipUtil against the scripted engine library: which actions it runs, with
// which texts and options, the bridge to the progress procedure, the buffer
// limits, and the failure of a library that cannot be loaded.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScriptedLibrary.h"
#include "UnzipFile.h"
#include "ZipUtil.h"

namespace fs = std::filesystem;

namespace {

constexpr int kCount = DUNZIP_ACTION_COUNT;
constexpr int kInfo = DUNZIP_ACTION_NEXT_ITEM;
constexpr int kExtract = DUNZIP_ACTION_EXTRACT;
constexpr int kEnd = DUNZIP_ACTION_END_SESSION;

// A folder of the test's own with an archive file "F\a.zip" in it: on Windows
// the file a.zip in folder F, natively a file whose name holds the backslash.
// Either way the text's folder part is everything through "F\".
class ZipUtilTest : public ::testing::Test {
protected:
  void SetUp() override {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char &c : name)
      if (!std::isalnum(static_cast<unsigned char>(c)))
        c = '_';
    root_ = fs::temp_directory_path() / ("ziputil_" + name);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    fs::create_directories(root_);
    zipFile_ = MakeFile(root_.string() + "\\F\\a.zip");
    zipFolder_ = zipFile_.substr(0, zipFile_.rfind('\\') + 1);
    UnzipLibraryPath = ScriptedLibraryPath();
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  static std::string MakeFile(const std::string &path) {
    const fs::path file(path);
    if (file.has_parent_path())
      fs::create_directories(file.parent_path());
    std::ofstream(file) << "PK";
    return path;
  }

  // Every session the library opened was ended: the component was freed.
  void ExpectComponentFreed() {
    EXPECT_EQ(script_.State().sessionsEnded, script_.State().sessionsOpened);
  }

  TScriptedLibrary script_;
  fs::path root_;
  std::string zipFile_;
  std::string zipFolder_;
};

// --- the two extract paths ---------------------------------------------

struct TPathCase {
  const char *name;
  std::vector<std::string> members;
  int failAction;
  int failOnCall;
  int extractResult;
  std::string dest; // "<zip>" stands for the archive's folder
  std::vector<int> actions;
  std::string fileSpec;
  std::string destination;
  uint16_t options;
  bool result;
};
void PrintTo(const TPathCase &c, std::ostream *os) { *os << c.name; }

// clang-format off
const std::vector<TPathCase> kPathCases = {
    {"three_members", {"A", "B", "C"}, 0, 0, 0, "C:\\w\\", {kCount, kInfo, kInfo, kInfo, kExtract},
     R"("A" "B" "C")", "C:\\w\\", 76, true},
    {"info_fails_on_second_pass", {"A", "B", "C"}, kInfo, 2, 0, "C:\\w\\",
     {kCount, kInfo, kInfo, kInfo, kExtract}, R"("A" "C")", "C:\\w\\", 76, true},
    {"every_info_fails", {"A", "B"}, kInfo, 0, 0, "C:\\w\\", {kCount, kInfo, kInfo, kExtract}, "",
     "C:\\w\\", 76, true},
    {"names_as_delivered", {"a b", "a b", "q\"x", "sub/d.txt"}, 0, 0, 0, "C:\\w\\",
     {kCount, kInfo, kInfo, kInfo, kInfo, kExtract}, R"("a b" "a b" "q"x" "sub/d.txt")", "C:\\w\\",
     76, true},
    {"destination_passed_unchanged", {"A"}, 0, 0, 0, "C:\\w\\x", {kCount, kInfo, kExtract},
     R"("A")", "C:\\w\\x", 76, true},
    {"extract_fails", {"A"}, 0, 0, DUNZIP_ERR_CHECKSUM, "C:\\w\\", {kCount, kInfo, kExtract},
     R"("A")", "C:\\w\\", 76, false},
    {"empty_archive", {}, 0, 0, 0, "C:\\w\\", {kCount, kExtract}, R"("")", "C:\\w\\", 12, true},
    {"count_fails", {"A", "B"}, kCount, 0, 0, "C:\\w\\", {kCount, kExtract}, R"("")", "C:\\w\\",
     12, true},
    {"single_member_name_part", {}, 0, 0, 0, "C:\\w\\x.txt", {kCount, kExtract}, R"("x.txt")",
     "C:\\w\\", 12, true},
    {"single_member_after_colon", {}, 0, 0, 0, "C:x", {kCount, kExtract}, R"("x")", "C:", 12,
     true},
    {"single_member_no_folder", {}, 0, 0, 0, "x", {kCount, kExtract}, R"("x")", "", 12, true},
    {"single_member_extract_fails", {}, 0, 0, DUNZIP_ERR_NO_MATCH, "C:\\w\\", {kCount, kExtract},
     R"("")", "C:\\w\\", 12, false},
    // An empty destination means the archive's own folder.
    {"empty_dest_three_members", {"A", "B", "C"}, 0, 0, 0, "",
     {kCount, kInfo, kInfo, kInfo, kExtract}, R"("A" "B" "C")", "<zip>", 76, true},
    {"empty_dest_one_member", {"A"}, 0, 0, 0, "", {kCount, kInfo, kExtract}, R"("A")", "<zip>", 76,
     true},
    {"empty_dest_empty_archive", {}, 0, 0, 0, "", {kCount, kExtract}, R"("")", "<zip>", 12, true},
};
// clang-format on

class ZipUtilPathTest : public ZipUtilTest, public ::testing::WithParamInterface<TPathCase> {};

TEST_P(ZipUtilPathTest, RunsTheActionsWithTheTextsAndOptions) {
  const TPathCase &c = GetParam();
  ScriptedState &state = script_.State();
  script_.SetMembers(c.members);
  state.failAction = c.failAction;
  state.failOnCall = c.failOnCall;
  state.extractResult = c.extractResult;
  const std::string dest = c.dest == "<zip>" ? zipFolder_ : c.dest;
  const std::string destination = c.destination == "<zip>" ? zipFolder_ : c.destination;

  int32_t engineResult = -1;
  EXPECT_EQ(UnzipArchive(zipFile_, dest, nullptr, &engineResult), c.result);
  // A failure keeps the engine's reason for the run's exit code.
  EXPECT_EQ(engineResult, c.result ? DUNZIP_OK : c.extractResult);

  std::vector<int> actions = c.actions;
  if (state.sessionsOpened)
    actions.push_back(kEnd);
  EXPECT_EQ(script_.Actions(), actions);
  for (int i = 0; i < state.requestCount; ++i) {
    if (state.requests[i].action != kEnd) {
      EXPECT_EQ(state.requests[i].zipFile.text, zipFile_) << "request " << i;
    }
  }
  const ScriptedRequest *extract = script_.Last(kExtract);
  ASSERT_NE(extract, nullptr);
  EXPECT_EQ(extract->fileSpec.text, c.fileSpec);
  EXPECT_EQ(extract->destination.text, destination);
  EXPECT_EQ(extract->options, c.options);
  EXPECT_EQ(extract->subOptions, 3);
  ExpectComponentFreed();
}

INSTANTIATE_TEST_SUITE_P(Cases, ZipUtilPathTest, ::testing::ValuesIn(kPathCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ZipUtilTest, MissingArchiveFileLoadsNothing) {
  // A library that would end the process if anything tried to load it.
  UnzipLibraryPath = MissingLibraryPath();
  bool called = false;
  EXPECT_FALSE(UnzipArchive(
      zipFolder_ + "none.zip", "C:\\w\\",
      [&](const std::string &, const std::string &, int32_t, bool &) { called = true; }));
  EXPECT_FALSE(UnzipArchive(root_.string(), "C:\\w\\", nullptr)) << "a folder is not an archive";
  EXPECT_FALSE(called);
  EXPECT_EQ(script_.State().requestCount, 0);
}

// A name that fills ItemInfo to its end without a NUL is read up to the end
// of the buffer and no further.
TEST_F(ZipUtilTest, MemberNameStopsAtTheEndOfItemInfo) {
  script_.SetMembers({"n"});
  script_.State().nameFillsItemInfo = 1;
  EXPECT_TRUE(UnzipArchive(zipFile_, "C:\\w\\", nullptr));
  const std::string room(DUNZIP_ITEM_INFO_SIZE - DUNZIP_ITEM_NAME_OFFSET, 'n');
  EXPECT_EQ(script_.Last(kExtract)->fileSpec.text, '"' + room + '"');
}

// --- the progress bridge -------------------------------------------------

struct TProgressCall {
  std::string item, text;
  int32_t percent;
  bool cancelOnEntry;
};

class ZipUtilProgressTest : public ZipUtilTest {
protected:
  void SetUp() override {
    ZipUtilTest::SetUp();
    script_.SetMembers({"A", "B"});
  }
  // A procedure that records its calls and answers `cancelAt` (item name) with cancel.
  TUnzipProgressProc Recorder(const std::string &cancelAt = "\x01none") {
    return [this, cancelAt](const std::string &item, const std::string &text, int32_t percent,
                            bool &cancel) {
      calls_.push_back({item, text, percent, cancel});
      if (item == cancelAt)
        cancel = true;
    };
  }
  std::vector<TProgressCall> calls_;
};

TEST_F(ZipUtilProgressTest, MajorReportsReachTheProcedureUnchanged) {
  script_.AddReport(false, "A", 0);
  script_.AddReport(false, nullptr, -7);
  script_.AddReport(false, "B", 250);
  EXPECT_TRUE(UnzipArchive(zipFile_, "C:\\w\\", Recorder()));
  ASSERT_EQ(calls_.size(), 3u);
  const std::vector<std::pair<std::string, int32_t>> expected = {{"A", 0}, {"", -7}, {"B", 250}};
  for (size_t i = 0; i < calls_.size(); ++i) {
    EXPECT_EQ(calls_[i].item, expected[i].first);
    EXPECT_EQ(calls_[i].text, "");
    EXPECT_EQ(calls_[i].percent, expected[i].second);
    EXPECT_FALSE(calls_[i].cancelOnEntry);
    EXPECT_EQ(script_.State().reports[i].answer, 0);
  }
}

TEST_F(ZipUtilProgressTest, CancelIsAnsweredMinusOne) {
  script_.AddReport(false, "A", 10);
  script_.AddReport(false, "B", 60);
  EXPECT_FALSE(UnzipArchive(zipFile_, "C:\\w\\", Recorder("B")));
  EXPECT_EQ(script_.State().reports[0].answer, 0);
  EXPECT_EQ(script_.State().reports[1].answer, -1);
  ExpectComponentFreed();
}

TEST_F(ZipUtilProgressTest, MinorReportsNeverReachTheProcedure) {
  script_.AddReport(true, "A", 5);
  script_.AddReport(false, "A", 50);
  script_.AddReport(true, "B", 7);
  EXPECT_TRUE(UnzipArchive(zipFile_, "C:\\w\\", Recorder("B")));
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].percent, 50);
  for (int minor : {0, 2}) {
    EXPECT_TRUE(script_.State().reports[minor].delivered);
    EXPECT_EQ(script_.State().reports[minor].answer, 0);
  }
}

TEST_F(ZipUtilProgressTest, NullProcedureRunsTheSameWay) {
  script_.AddReport(false, "A", 50);
  script_.AddReport(true, "A", 70);
  script_.AddReport(false, "B", 100);
  EXPECT_TRUE(UnzipArchive(zipFile_, "C:\\w\\", nullptr));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(script_.State().reports[i].delivered);
    EXPECT_EQ(script_.State().reports[i].answer, 0);
  }
}

// An exception in the guarded block leaves the result false, and the
// component and the bridge (which holds the procedure) are still freed.
TEST_F(ZipUtilProgressTest, ExceptionInsideTheEngineWorkIsAbsorbed) {
  script_.AddReport(false, "A", 50);
  script_.AddReport(false, "B", 100);
  auto token = std::make_shared<int>(0);
  TUnzipProgressProc throwing = [token](const std::string &, const std::string &, int32_t, bool &) {
    throw std::runtime_error("window is gone");
  };
  EXPECT_FALSE(UnzipArchive(zipFile_, "C:\\w\\", throwing));
  throwing = nullptr;
  EXPECT_EQ(token.use_count(), 1) << "the bridge still holds the procedure";
  EXPECT_FALSE(script_.State().reports[1].delivered) << "the action went on after the exception";
  ExpectComponentFreed();
  EXPECT_EQ(script_.Actions().back(), kEnd);
}

// --- the buffer limits -----------------------------------------------------

// Names that make a member list of exactly `length` characters with the
// blank after the last one (each entry: quote, name, quote, blank).
std::vector<std::string> MembersForListLength(size_t length) {
  std::vector<std::string> names;
  constexpr size_t kLongEntry = 270 + 3;
  while (length > 0) {
    // Never leave less than a one-letter entry for the end.
    const size_t entry = length > kLongEntry + 4 ? kLongEntry
                         : length > kLongEntry   ? length - 4
                                                 : length;
    names.push_back(std::string(entry - 3, static_cast<char>('a' + names.size() % 26)));
    length -= entry;
  }
  return names;
}

TEST_F(ZipUtilTest, MemberListOfTheMostThatFitsIsExtracted) {
  script_.SetMembers(MembersForListLength(kMemberListBuffer - 1));
  EXPECT_TRUE(UnzipArchive(zipFile_, "C:\\w\\", nullptr));
  ASSERT_NE(script_.Last(kExtract), nullptr);
  EXPECT_EQ(script_.Last(kExtract)->fileSpec.length, int32_t(kMemberListBuffer - 2));
}

// One character more and the names no longer fit: every member is selected
// by the engine's spec for all of them instead, with the same options.
TEST_F(ZipUtilTest, MemberListBeyondTheBufferSelectsEveryMemberBySpec) {
  script_.SetMembers(MembersForListLength(kMemberListBuffer));
  EXPECT_TRUE(UnzipArchive(zipFile_, "C:\\w\\", nullptr));
  const ScriptedRequest *extract = script_.Last(kExtract);
  ASSERT_NE(extract, nullptr);
  EXPECT_STREQ(extract->fileSpec.text, "\"\"");
  EXPECT_STREQ(extract->destination.text, "C:\\w\\");
  EXPECT_EQ(extract->options, 76);
  EXPECT_EQ(extract->subOptions, 3);
  ExpectComponentFreed();
}

struct TSingleTextCase {
  const char *name;
  std::string dest;
  bool fits;
};
void PrintTo(const TSingleTextCase &c, std::ostream *os) { *os << c.name; }

// "C:\zzz...z\", `length` characters in all.
std::string LongFolder(size_t length) { return "C:\\" + std::string(length - 4, 'z') + "\\"; }
std::string DestWithNamePart(size_t length) { return "C:\\w\\" + std::string(length, 'n'); }

const std::vector<TSingleTextCase> kSingleTextCases = {
    {"folder_part_of_2047", LongFolder(kUnzipTextBuffer - 1), true},
    {"folder_part_of_2048", LongFolder(kUnzipTextBuffer), false},
    {"quoted_name_of_2047", DestWithNamePart(kUnzipTextBuffer - 3), true},
    {"quoted_name_of_2048", DestWithNamePart(kUnzipTextBuffer - 2), false},
};

class ZipUtilSingleTextTest : public ZipUtilTest,
                              public ::testing::WithParamInterface<TSingleTextCase> {};

TEST_P(ZipUtilSingleTextTest, SingleMemberTextsBeyondTheBufferFail) {
  const TSingleTextCase &c = GetParam();
  EXPECT_EQ(UnzipArchive(zipFile_, c.dest, nullptr), c.fits);
  EXPECT_EQ(script_.Last(kExtract) != nullptr, c.fits);
  ExpectComponentFreed();
}

INSTANTIATE_TEST_SUITE_P(Cases, ZipUtilSingleTextTest, ::testing::ValuesIn(kSingleTextCases),
                         [](const auto &info) { return std::string(info.param.name); });

// An archive path that just fits and one that does not. Needs a file system
// that takes paths of 2048 bytes; skipped where it does not, and on Windows,
// whose ANSI file calls stop at MAX_PATH.
TEST_F(ZipUtilTest, ArchivePathBeyondTheBufferFails) {
  if (fs::path::preferred_separator == '\\')
    GTEST_SKIP() << "ANSI paths end at MAX_PATH";
  std::string folder = root_.string();
  while (folder.size() < kUnzipTextBuffer - 20)
    folder += "/" + std::string(std::min<size_t>(200, kUnzipTextBuffer - 20 - folder.size()), 'p');
  std::error_code error;
  fs::create_directories(folder, error);
  const std::string fits = folder + "/" + std::string(kUnzipTextBuffer - 2 - folder.size(), 'f');
  const std::string tooLong = fits + "g";
  std::ofstream(fits) << "PK";
  std::ofstream(tooLong) << "PK";
  if (!ziputil_platform::FileExists(fits) || !ziputil_platform::FileExists(tooLong))
    GTEST_SKIP() << "this file system takes no path of " << tooLong.size() << " bytes";
  ASSERT_EQ(fits.size(), kUnzipTextBuffer - 1);

  script_.SetMembers({"A"});
  EXPECT_TRUE(UnzipArchive(fits, "C:\\w\\", nullptr));
  EXPECT_EQ(script_.Last(kCount)->zipFile.length, int32_t(kUnzipTextBuffer - 1));
  const int before = script_.State().requestCount;
  EXPECT_FALSE(UnzipArchive(tooLong, "C:\\w\\", nullptr));
  EXPECT_EQ(script_.State().requestCount, before) << "the engine saw the path";
}

// --- SingleEntryTarget ------------------------------------------------------

struct TTargetCase {
  const char *name;
  std::vector<std::string> members;
  int failAction;
  std::string zipFile;
  std::string target;
};
void PrintTo(const TTargetCase &c, std::ostream *os) { *os << c.name; }

// clang-format off
const std::vector<TTargetCase> kTargetCases = {
    {"one_member", {"setup.exe"}, 0, "C:\\F\\a.zip", "C:\\F\\setup.exe"},
    {"one_member_after_colon", {"M"}, 0, "C:a.zip", "C:\\M"},
    {"one_member_no_folder", {"M"}, 0, "a.zip", "\\M"},
    {"no_member", {}, 0, "C:\\F\\a.zip", ""},
    {"two_members", {"M", "N"}, 0, "C:\\F\\a.zip", ""},
    {"count_fails", {"M"}, kCount, "C:\\F\\a.zip", ""},
    {"info_fails", {"M"}, kInfo, "C:\\F\\a.zip", ""},
    {"path_of_259", {"M"}, 0, LongFolder(259), LongFolder(259) + "M"},
    {"path_of_260", {"M"}, 0, LongFolder(260), ""},
};
// clang-format on

class SingleEntryTargetTest : public ZipUtilTest,
                              public ::testing::WithParamInterface<TTargetCase> {};

TEST_P(SingleEntryTargetTest, GivesTheOneMembersPath) {
  const TTargetCase &c = GetParam();
  script_.SetMembers(c.members);
  script_.State().failAction = c.failAction;
  EXPECT_EQ(SingleEntryTarget(c.zipFile), c.target);
  if (c.zipFile.size() < kSingleTargetBuffer) {
    ASSERT_NE(script_.Last(kCount), nullptr);
    EXPECT_EQ(script_.Last(kCount)->zipFile.text, c.zipFile);
  } else {
    EXPECT_EQ(script_.State().requestCount, 0);
  }
  ExpectComponentFreed();
}

INSTANTIATE_TEST_SUITE_P(Cases, SingleEntryTargetTest, ::testing::ValuesIn(kTargetCases),
                         [](const auto &info) { return std::string(info.param.name); });

// --- a library that cannot be loaded (natively: told on stderr) --------------
// Under Windows the same failure shows the warning box; the wine tests read it.
#ifndef _WIN32
using ZipUtilDeathTest = ZipUtilTest;

TEST_F(ZipUtilDeathTest, MissingLibraryEndsTheProcessWithExitCode1) {
  UnzipLibraryPath = MissingLibraryPath();
  EXPECT_EXIT(UnzipArchive(zipFile_, "C:\\w\\", nullptr), ::testing::ExitedWithCode(1),
              "Could not load DUNZIP32.DLL!");
}

TEST_F(ZipUtilDeathTest, LibraryWithoutTheEntryEndsTheProcessWithExitCode1) {
  UnzipLibraryPath = NoEntryLibraryPath();
  EXPECT_EXIT(UnzipArchive(zipFile_, "C:\\w\\", nullptr), ::testing::ExitedWithCode(1),
              "Could not load dunzip function!");
  EXPECT_EXIT(SingleEntryTarget(zipFile_), ::testing::ExitedWithCode(1),
              "Could not load dunzip function!");
}
#endif

} // namespace
