// Start-up's path rules against AddBackslash, in a double-byte code page
// (932, whose trail bytes include the backslash 0x5C) and in 1252; the name
// of the lock that holds a work folder, and the label an elevated run gives it.
#include "Startup.h"
#include "Utils.h"
#include "WorkFolder.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

// "表" and "ソ" in code page 932: lead byte, then the trail byte 0x5C.
const std::string kHyo = "\x95\x5C";
const std::string kSo = "\x83\x5C";

struct RuleCase {
  unsigned codePage;
  std::string path;
  std::string startup;      // IncludeTrailingBackslash
  std::string addBackslash; // AddBackslash
};

class TrailingBackslashRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(TrailingBackslashRules, StartupRuleRespectsDoubleByteCharacters) {
  const RuleCase &c = GetParam();
  EXPECT_EQ(IncludeTrailingBackslash(c.path, c.codePage), c.startup);
  EXPECT_EQ(AddBackslash(c.path), c.addBackslash);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrailingBackslashRules,
    ::testing::Values(
        RuleCase{932, "", "\\", ""}, RuleCase{1252, "", "\\", ""},
        RuleCase{932, "C:\\TEMP", "C:\\TEMP\\", "C:\\TEMP\\"},
        RuleCase{932, "C:\\TEMP\\", "C:\\TEMP\\", "C:\\TEMP\\"},
        RuleCase{932, "C:\\" + kHyo, "C:\\" + kHyo + "\\", "C:\\" + kHyo},
        RuleCase{932, "C:\\a" + kSo, "C:\\a" + kSo + "\\", "C:\\a" + kSo},
        RuleCase{932, "C:\\" + kHyo + "\\", "C:\\" + kHyo + "\\", "C:\\" + kHyo + "\\"},
        // The same bytes in 1252 are "•" and a backslash.
        RuleCase{1252, "C:\\" + kHyo, "C:\\" + kHyo, "C:\\" + kHyo},
        // A lone lead byte at the end is a character of its own.
        RuleCase{932, "C:\\\x95", "C:\\\x95\\", "C:\\\x95\\"}),
    [](const auto &info) { return std::to_string(info.index); });

struct FolderCase {
  unsigned codePage;
  std::string path;
  std::string folder;
};

class FolderPart : public ::testing::TestWithParam<FolderCase> {};

TEST_P(FolderPart, EndsAtTheLastSingleByteBackslashOrColon) {
  EXPECT_EQ(ExtractFileFolder(GetParam().path, GetParam().codePage), GetParam().folder);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FolderPart,
    ::testing::Values(FolderCase{1252, "C:\\dir\\setup.exe", "C:\\dir\\"},
                      FolderCase{1252, "C:setup.exe", "C:"}, FolderCase{1252, "setup.exe", ""},
                      FolderCase{932, "C:\\dir\\" + kHyo + ".exe", "C:\\dir\\"},
                      FolderCase{932, "C:\\" + kSo + "\\setup.exe", "C:\\" + kSo + "\\"},
                      FolderCase{1252, "C:\\dir\\" + kHyo + ".exe", "C:\\dir\\\x95\\"}),
    [](const auto &info) { return std::to_string(info.index); });

} // namespace

// The lock of a work folder is one per folder: letter case and a trailing
// backslash do not make another, and the name is one that the system takes
// (one backslash, after the namespace).
TEST(WorkFolderLockName, OnePerFolderWhateverTheSpelling) {
  const std::wstring name = WorkFolderLockName(L"C:\\Users\\Ann\\Temp\\_TempDir");
  EXPECT_EQ(WorkFolderLockName(L"c:\\users\\ANN\\temp\\_tempdir\\"), name);
  EXPECT_NE(WorkFolderLockName(L"C:\\Users\\Bob\\Temp\\_TempDir"), name);
  EXPECT_NE(WorkFolderLockName(L"C:\\Users\\Ann\\Temp\\_TempDir.2"), name);
  EXPECT_EQ(name.find(L'\\'), name.rfind(L'\\'));
  EXPECT_LT(name.size(), size_t(MAX_PATH));
}

// The label that an elevated run gives its work folder, read back from an
// object made with it. Wine keeps no label on files, but it does on kernel
// objects: the label is checked there.
TEST(WorkFolderLabel, HighIntegrityNoWriteUpInheritedByWhatIsMadeInside) {
  THighIntegrityLabel label;
  ASSERT_NE(label.Attributes(), nullptr);
  HANDLE event = CreateEventW(label.Attributes(), TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  alignas(8) BYTE buffer[512];
  DWORD size = 0;
  ASSERT_TRUE(GetKernelObjectSecurity(event, LABEL_SECURITY_INFORMATION, buffer, sizeof buffer,
                                      &size));
  CloseHandle(event);
  BOOL present = FALSE, defaulted = FALSE;
  PACL sacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorSacl(buffer, &present, &sacl, &defaulted));
  ASSERT_TRUE(present && sacl);
  ASSERT_EQ(sacl->AceCount, 1);
  void *ace = nullptr;
  ASSERT_TRUE(GetAce(sacl, 0, &ace));
  auto *mandatory = static_cast<SYSTEM_MANDATORY_LABEL_ACE *>(ace);
  EXPECT_EQ(mandatory->Header.AceType, SYSTEM_MANDATORY_LABEL_ACE_TYPE);
  EXPECT_EQ(mandatory->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
            OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
  EXPECT_EQ(mandatory->Mask, DWORD(SYSTEM_MANDATORY_LABEL_NO_WRITE_UP));
  PSID sid = &mandatory->SidStart;
  SID_IDENTIFIER_AUTHORITY expected = SECURITY_MANDATORY_LABEL_AUTHORITY;
  EXPECT_EQ(memcmp(GetSidIdentifierAuthority(sid), &expected, sizeof expected), 0);
  ASSERT_EQ(*GetSidSubAuthorityCount(sid), 1);
  EXPECT_EQ(*GetSidSubAuthority(sid, 0), DWORD(SECURITY_MANDATORY_HIGH_RID));
}
