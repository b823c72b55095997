/*
 * Checks that Windows API calls work by finding the reported system folder on disk.
 */
#include <gtest/gtest.h>
#include <windows.h>

TEST(WineSmoke, SystemFolderIsReported) {
  char buffer[MAX_PATH];
  UINT n = GetSystemDirectoryA(buffer, sizeof buffer);
  ASSERT_GT(n, 0u);
  EXPECT_NE(GetFileAttributesA(buffer), INVALID_FILE_ATTRIBUTES);
}
