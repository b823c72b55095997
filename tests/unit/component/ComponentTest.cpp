// The component TUnzipFile against the scripted engine library: loading,
// the refused action codes, what reaches the library, the results, the
// answers to status reports, and the release of the library's session.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScriptedLibrary.h"
#include "UnzipFile.h"

namespace {

class ComponentTest : public ::testing::Test {
protected:
  TScriptedLibrary script_;
  std::unique_ptr<TUnzipFile> unzip_ = std::make_unique<TUnzipFile>(ScriptedLibraryPath());
};

struct TLoadCase {
  const char *name;
  std::string (*path)();
  EUnzipLoadError::TKind kind;
};
void PrintTo(const TLoadCase &c, std::ostream *os) { *os << c.name; }

const std::vector<TLoadCase> kLoadCases = {
    {"missing_file", MissingLibraryPath, EUnzipLoadError::TKind::LibraryMissing},
    {"empty_path", [] { return std::string(); }, EUnzipLoadError::TKind::LibraryMissing},
    {"not_a_library", [] { return NativeTestPath(SFX_UNIX_ROOT SFX_NOT_A_LIBRARY_UNIX); },
     EUnzipLoadError::TKind::LibraryMissing},
    {"no_entry", NoEntryLibraryPath, EUnzipLoadError::TKind::EntryMissing},
    {"system_library_without_entry", [] { return NativeTestPath(SFX_SYSTEM_LIBRARY); },
     EUnzipLoadError::TKind::EntryMissing},
};

class ComponentLoadTest : public ::testing::TestWithParam<TLoadCase> {};

TEST_P(ComponentLoadTest, ReportsWhatCouldNotBeLoaded) {
  try {
    TUnzipFile unzip(GetParam().path());
    FAIL() << "the component was created";
  } catch (const EUnzipLoadError &error) {
    EXPECT_EQ(error.Kind(), GetParam().kind) << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ComponentLoadTest, ::testing::ValuesIn(kLoadCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ComponentTest, StartsWithEmptySettings) {
  EXPECT_TRUE(unzip_->Options.IsEmpty());
  EXPECT_TRUE(unzip_->wUnzipSubOptions.IsEmpty());
  EXPECT_EQ(unzip_->lpszZipFile.Text(), nullptr);
  EXPECT_FALSE(unzip_->OnMajorCallback || unzip_->OnMinorCallback);
  EXPECT_TRUE(unzip_->ExecuteAction(DUNZIP_ACTION_EXTRACT));
  const ScriptedRequest &request = script_.State().requests[0];
  EXPECT_TRUE(request.zipFile.isNull && request.fileSpec.isNull && request.destination.isNull);
  EXPECT_EQ(request.options, 0);
  EXPECT_EQ(request.subOptions, 0);
}

TEST_F(ComponentTest, ActionCodesOutsideOneToNineNeverReachTheLibrary) {
  for (int32_t code : {0, 10, 11, -1, 255, INT32_MIN, INT32_MAX})
    EXPECT_FALSE(unzip_->ExecuteAction(code)) << code;
  EXPECT_EQ(script_.State().requestCount, 0);
  for (int32_t code = 1; code <= 9; ++code)
    unzip_->ExecuteAction(code);
  EXPECT_EQ(script_.Actions(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(ComponentTest, TrueExactlyWhenTheLibraryReturnsZero) {
  EXPECT_TRUE(unzip_->ExecuteAction(DUNZIP_ACTION_EXTRACT));
  script_.State().extractResult = DUNZIP_ERR_WRITE;
  EXPECT_FALSE(unzip_->ExecuteAction(DUNZIP_ACTION_EXTRACT));
  EXPECT_EQ(unzip_->LastResult(), DUNZIP_ERR_WRITE);
  script_.State().extractResult = -1;
  EXPECT_FALSE(unzip_->ExecuteAction(DUNZIP_ACTION_EXTRACT));
  EXPECT_FALSE(unzip_->ExecuteAction(DUNZIP_ACTION_NEXT_ITEM)) << "no member without a count";
}

TEST_F(ComponentTest, SettingsReachTheLibraryAsCopies) {
  std::vector<char> buffer(100000, 'x');
  buffer.back() = '\0';
  unzip_->lpszFileSpec.SetText(buffer.data());
  buffer[0] = 'y'; // the holder took a copy
  unzip_->lpszZipFile.SetText("C:\\a b\\archive.zip");
  unzip_->lpszDestination.SetText("");
  unzip_->Options = TUnzipFlags{TUnzipFlag::OverWriteFlag, TUnzipFlag::QuietFlag,
                                TUnzipFlag::RecurseFlag, TUnzipFlag::DecryptFlag};
  unzip_->wUnzipSubOptions =
      TUnzipSubOptions{TUnzipSubOption::USO_OVERWRITE_RO, TUnzipSubOption::USO_MANGLELONGNAMES};
  ASSERT_TRUE(unzip_->ExecuteAction(DUNZIP_ACTION_EXTRACT));

  const ScriptedRequest &request = script_.State().requests[0];
  EXPECT_EQ(request.fileSpec.length, 99999);
  EXPECT_EQ(request.fileSpec.text[0], 'x');
  EXPECT_STREQ(request.zipFile.text, "C:\\a b\\archive.zip");
  EXPECT_FALSE(request.destination.isNull);
  EXPECT_EQ(request.destination.length, 0);
  EXPECT_EQ(request.options, 76 | 0x400);
  EXPECT_EQ(request.subOptions, 0x21);
}

TEST_F(ComponentTest, ReturnCountAndItemInfoAfterSuccessOnly) {
  script_.SetMembers({"first.txt", "dir/second.txt"});
  ASSERT_TRUE(unzip_->ExecuteAction(DUNZIP_ACTION_COUNT));
  EXPECT_EQ(unzip_->ReturnCount, 2);
  script_.State().failAction = DUNZIP_ACTION_COUNT;
  EXPECT_FALSE(unzip_->ExecuteAction(DUNZIP_ACTION_COUNT));
  EXPECT_EQ(unzip_->ReturnCount, 2);
  script_.State().failAction = 0;

  ASSERT_TRUE(unzip_->ExecuteAction(DUNZIP_ACTION_NEXT_ITEM));
  ASSERT_EQ(unzip_->ItemInfo.size(), 310u);
  EXPECT_STREQ(reinterpret_cast<const char *>(&unzip_->ItemInfo[DUNZIP_ITEM_NAME_OFFSET]),
               "first.txt");
  ASSERT_TRUE(unzip_->ExecuteAction(DUNZIP_ACTION_NEXT_ITEM));
  EXPECT_STREQ(reinterpret_cast<const char *>(&unzip_->ItemInfo[DUNZIP_ITEM_NAME_OFFSET]),
               "dir/second.txt");
  EXPECT_FALSE(unzip_->ExecuteAction(DUNZIP_ACTION_NEXT_ITEM)) << "past the last member";
  EXPECT_STREQ(reinterpret_cast<const char *>(&unzip_->ItemInfo[DUNZIP_ITEM_NAME_OFFSET]),
               "dir/second.txt");
}

// The answer to each report: 0, or -1 when the handler set DoCancel, which
// arrives false every time.
TEST_F(ComponentTest, StatusReportsAreAnsweredZeroOrMinusOne) {
  script_.AddReport(false, "keep", 10);
  script_.AddReport(true, "keep", 20);
  script_.AddReport(true, "stop", 30);
  script_.AddReport(false, "never", 40);
  std::vector<std::string> seen;
  auto handler = [&seen](const char *szItem, int32_t Percent, bool &DoCancel) {
    EXPECT_FALSE(DoCancel);
    seen.push_back(std::string(szItem) + "@" + std::to_string(Percent));
    DoCancel = std::string(szItem) == "stop";
  };
  unzip_->OnMajorCallback = handler;
  unzip_->OnMinorCallback = handler;
  EXPECT_FALSE(unzip_->ExecuteAction(DUNZIP_ACTION_EXTRACT));
  EXPECT_EQ(unzip_->LastResult(), DUNZIP_ERR_CANCELLED);
  EXPECT_EQ(seen, (std::vector<std::string>{"keep@10", "keep@20", "stop@30"}));
  const ScriptedReport *reports = script_.State().reports;
  EXPECT_EQ(reports[0].answer, 0);
  EXPECT_EQ(reports[1].answer, 0);
  EXPECT_EQ(reports[2].answer, -1);
  EXPECT_FALSE(reports[3].delivered);
}

TEST_F(ComponentTest, ReportsWithoutAHandlerAreAnsweredZero) {
  script_.AddReport(false, "a", 50);
  script_.AddReport(true, "a", 60);
  unzip_->OnMajorCallback = [](const char *, int32_t, bool &) {};
  EXPECT_TRUE(unzip_->ExecuteAction(DUNZIP_ACTION_EXTRACT));
  EXPECT_TRUE(script_.State().reports[1].delivered);
  EXPECT_EQ(script_.State().reports[1].answer, 0);
}

// A handler's exception must not unwind through the library: the report is
// answered -1 and the exception comes out of ExecuteAction afterwards.
TEST_F(ComponentTest, HandlerExceptionCancelsAndIsRethrown) {
  script_.AddReport(false, "a", 50);
  script_.AddReport(false, "b", 60);
  unzip_->OnMajorCallback = [](const char *, int32_t, bool &) { throw std::logic_error("boom"); };
  EXPECT_THROW(unzip_->ExecuteAction(DUNZIP_ACTION_EXTRACT), std::logic_error);
  EXPECT_EQ(script_.State().reports[0].answer, -1);
  EXPECT_FALSE(script_.State().reports[1].delivered);
  script_.State().reportCount = 0;
  EXPECT_TRUE(unzip_->ExecuteAction(DUNZIP_ACTION_EXTRACT)) << "the next action is clean";
}

TEST_F(ComponentTest, FreeingEndsTheSessionOnce) {
  script_.SetMembers({"a"});
  ASSERT_TRUE(unzip_->ExecuteAction(DUNZIP_ACTION_COUNT));
  ASSERT_TRUE(unzip_->ExecuteAction(DUNZIP_ACTION_NEXT_ITEM));
  EXPECT_TRUE(script_.State().requests[1].hadSession) << "the session is handed back";
  unzip_.reset();
  EXPECT_EQ(script_.State().sessionsOpened, 1);
  EXPECT_EQ(script_.State().sessionsEnded, 1);
  EXPECT_EQ(script_.Actions(), (std::vector<int>{DUNZIP_ACTION_COUNT, DUNZIP_ACTION_NEXT_ITEM,
                                                 DUNZIP_ACTION_END_SESSION}));
}

TEST_F(ComponentTest, FreeingWithoutASessionCallsNothing) {
  unzip_->ExecuteAction(DUNZIP_ACTION_EXTRACT);
  unzip_.reset();
  EXPECT_EQ(script_.Actions(), (std::vector<int>{DUNZIP_ACTION_EXTRACT}));
}

} // namespace
