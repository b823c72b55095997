// Which work folder a run takes, in a temp folder of the test's own, and the
// hold it keeps on it: where "_TempDir" is missing, left by a killed run,
// a file, or held by another run; for a run that is elevated and for one that
// is not. Under wine every process is elevated, so the whole runs show only
// the elevated rules; these show the others too.
#include "WorkFolder.h"
#include "Utils.h"

#include "ScratchFolder.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

void MakeFile(const std::string &path, const std::string &content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class WorkFolderTest : public ::testing::Test {
protected:
  void SetUp() override {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    temp_ = scratch::TempDir() + "sfx-workfolder-" + info->name() + "\\";
    scratch::RemoveTree(temp_);
    ASSERT_TRUE(CreateDirectoryA(temp_.c_str(), nullptr));
  }
  void TearDown() override { scratch::RemoveTree(temp_); }

  std::string Folder(const std::string &name) const { return temp_ + name + "\\"; }

  // A folder that a killed run left, with files in a subfolder.
  void LeaveFolder() {
    ASSERT_TRUE(CreateDirectoryA(Folder("_TempDir").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((Folder("_TempDir") + "Data").c_str(), nullptr));
    MakeFile(Folder("_TempDir") + "Data\\b.txt", "another product's");
    MakeFile(Folder("_TempDir") + "setup.exe", "another product's setup");
  }

  std::string temp_;
};

TEST(RunsElevated, WineGivesEveryProcessAnElevatedToken) { EXPECT_TRUE(RunsElevated()); }

TEST_F(WorkFolderTest, MissingFolderIsMadeAndHeldUntilTheHoldGoes) {
  TWorkFolder taken = TakeWorkFolder(temp_, false);
  ASSERT_EQ(taken.Path, Folder("_TempDir"));
  ASSERT_TRUE(taken.Hold.valid());
  const std::string folder = scratch::WithoutBackslash(taken.Path);
  // What the run does inside goes on: files are made, written and renamed.
  MakeFile(taken.Path + "a.txt", "a");
  EXPECT_TRUE(MoveFileA((taken.Path + "a.txt").c_str(), (taken.Path + "b.txt").c_str()));
  // The folder itself can be neither moved away nor removed.
  EXPECT_FALSE(MoveFileA(folder.c_str(), (temp_ + "moved").c_str()));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
  DeleteFileA((taken.Path + "b.txt").c_str());
  EXPECT_FALSE(RemoveDirectoryA(folder.c_str()));
  taken.Hold.reset();
  EXPECT_TRUE(MoveFileA(folder.c_str(), (temp_ + "moved").c_str()));
}

TEST_F(WorkFolderTest, LeftFolderIsEmptiedAndMadeAfresh) {
  LeaveFolder();
  const TWorkFolder taken = TakeWorkFolder(temp_, false);
  ASSERT_EQ(taken.Path, Folder("_TempDir"));
  EXPECT_TRUE(taken.Hold.valid());
  EXPECT_TRUE(scratch::Children(scratch::WithoutBackslash(taken.Path)).empty());
}

TEST_F(WorkFolderTest, ElevatedRunLeavesAFolderItDidNotMakeAndTakesASibling) {
  // Made without the label of an elevated run (and wine keeps none on files).
  LeaveFolder();
  const TWorkFolder taken = TakeWorkFolder(temp_, true);
  ASSERT_EQ(taken.Path, Folder("_TempDir.2"));
  EXPECT_TRUE(taken.Hold.valid());
  EXPECT_TRUE(scratch::Exists(Folder("_TempDir") + "Data\\b.txt"));
  EXPECT_TRUE(scratch::Children(scratch::WithoutBackslash(taken.Path)).empty());
}

TEST_F(WorkFolderTest, FileOfTheNameGivesASibling) {
  for (const bool elevated : {false, true}) {
    SCOPED_TRACE(elevated ? "elevated" : "not elevated");
    MakeFile(temp_ + "_TempDir", "not a folder");
    TWorkFolder taken = TakeWorkFolder(temp_, elevated);
    EXPECT_EQ(taken.Path, Folder("_TempDir.2"));
    EXPECT_EQ(ReadAll(temp_ + "_TempDir"), "not a folder");
    taken.Hold.reset();
    RemoveDirectoryA(scratch::WithoutBackslash(Folder("_TempDir.2")).c_str());
  }
}

TEST_F(WorkFolderTest, HeldFolderGivesASiblingThatIsNew) {
  // The first hold is this process's, as a running installer's would be.
  const TWorkFolder first = TakeWorkFolder(temp_, false);
  ASSERT_EQ(first.Path, Folder("_TempDir"));
  ASSERT_TRUE(CreateDirectoryA(Folder("_TempDir.2").c_str(), nullptr));
  const TWorkFolder second = TakeWorkFolder(temp_, false);
  EXPECT_EQ(second.Path, Folder("_TempDir.3"));
  EXPECT_TRUE(second.Hold.valid());
}

TEST_F(WorkFolderTest, NoFolderAtAllGivesTheSystemsError) {
  // A temp folder that is a file: no folder can be made in it.
  MakeFile(temp_ + "file", "x");
  const TWorkFolder taken = TakeWorkFolder(temp_ + "file\\", true);
  EXPECT_EQ(taken.Path, "");
  EXPECT_FALSE(taken.Hold.valid());
  EXPECT_NE(taken.Error, 0u);
  EXPECT_NE(taken.Error, DWORD(ERROR_ALREADY_EXISTS));
}

} // namespace
