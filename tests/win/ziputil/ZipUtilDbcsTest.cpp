// ZipUtil's path split in a double-byte code page (932, run with a Japanese
// locale): a trail byte 0x5C is part of a character, not a backslash.
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "ScriptedLibrary.h"
#include "ZipUtil.h"

namespace {

// U+8868 in code page 932: lead byte 0x95, trail byte 0x5C.
const std::string kHyo = "\x95\x5C";

class ZipUtilDbcsTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (GetACP() != 932)
      GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not 932";
    UnzipLibraryPath = ScriptedLibraryPath();
  }
};

TEST_F(ZipUtilDbcsTest, TrailByteIsNoSeparator) {
  EXPECT_EQ(ziputil_platform::FolderPartLength("C:\\dir\\" + kHyo + ".zip"), 7u);
  EXPECT_EQ(ziputil_platform::FolderPartLength("C:\\" + kHyo + "\\a.zip"), 6u);
  EXPECT_EQ(ziputil_platform::FolderPartLength(kHyo), 0u);
}

TEST_F(ZipUtilDbcsTest, SingleEntryTargetKeepsTheArchiveFolder) {
  TScriptedLibrary script;
  script.SetMembers({"M"});
  EXPECT_EQ(SingleEntryTarget("C:\\F\\" + kHyo + ".zip"), "C:\\F\\M");
}

} // namespace
