// The listing routines on real folders: which entries they find, in which order, and what
// they leave as they were.
#include "ScratchFolder.h"
#include "Utils.h"

#include <gtest/gtest.h>

namespace {

using scratch::TScratchFolder;

TEST(GetSubDirTree, ListsEveryFolderAfterTheFoldersBelowIt) {
  TScratchFolder w("tree");
  w.Lay(scratch::ExampleTree());
  TStringList list{"earlier"};
  // The existing entry must stay first, since the call appends. Both subtrees come before the top
  // level: A1x, A1 and B1, then A and B together, so a reader going front to back meets each
  // folder after its contents.
  GetSubDirTree(w.Path(), list, true);
  EXPECT_EQ(list,
            (TStringList{"earlier", w / "A\\A1\\A1x", w / "A\\A1", w / "B\\B1", w / "A", w / "B"}));

  TStringList flat;
  // The trailing backslash must not be doubled in the results, and false keeps the listing to the
  // immediate folders.
  GetSubDirTree(w.Path() + "\\", flat, false);
  EXPECT_EQ(flat, (TStringList{w / "A", w / "B"}));
}

TEST(GetSubDirs, ListsVisibleImmediateFoldersOnly) {
  TScratchFolder w("subdirs");
  w.Lay({{"A\\"},
         {"A\\deeper\\"},
         {"B\\"},
         {"file.txt"},
         {"Hidden\\", FILE_ATTRIBUTE_HIDDEN},
         {"System\\", FILE_ATTRIBUTE_SYSTEM},
         {"ReadOnly\\", FILE_ATTRIBUTE_READONLY}});
  TStringList list;
  // The result counts the appended folders: hidden and system ones are skipped, read-only ones are
  // kept, and A\deeper is too far down.
  EXPECT_EQ(GetSubDirs(w.Path(), list), 3);
  EXPECT_EQ(list, (TStringList{w / "A", w / "B", w / "ReadOnly"}));

  TStringList none;
  // A missing path and a path that names a file both give 0 and append nothing.
  EXPECT_EQ(GetSubDirs(w / "missing", none), 0);
  EXPECT_EQ(GetSubDirs(w / "file.txt", none), 0);
  EXPECT_TRUE(none.empty());
}

// One folder with files of every kind that the filter decides on.
const std::vector<scratch::TEntry> kMaskFolder = {
    {"a.txt"},
    {"b.txt"},
    {"c.log"},
    {"d.dat"},
    {"noext"},
    {"r.txt", FILE_ATTRIBUTE_READONLY},
    {"arch.log", FILE_ATTRIBUTE_ARCHIVE},
    {"h.txt", FILE_ATTRIBUTE_HIDDEN},
    {"s.txt", FILE_ATTRIBUTE_SYSTEM},
    {"folder.txt\\"},
};

// One mask string, split at semicolons, with the names it should find relative to the folder.
struct TMaskCase {
  const char *name;
  const char *masks;
  std::vector<const char *> found; // names, in the order they are appended
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TMaskCase.
void PrintTo(const TMaskCase &param, std::ostream *out) { *out << param.name; }

class GetFileListMasks : public testing::TestWithParam<TMaskCase> {};

TEST_P(GetFileListMasks, AppendsMatchesMaskByMask) {
  TScratchFolder w("masks");
  w.Lay(kMaskFolder);
  TStringList list{"earlier"};
  GetFileList(w.Path(), GetParam().masks, list);
  TStringList expected{"earlier"};
  for (const char *name : GetParam().found)
    expected.push_back(w / name);
  EXPECT_EQ(list, expected);
  // The call also leaves its mask string in the global MaskList.
  EXPECT_EQ(MaskList, GetParam().masks);
}

// Matches are grouped by mask and not merged: with "a*;*.txt", a.txt fits both and appears twice.
// Empty masks match nothing. Each name becomes part of a test name, so keep it unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetFileListMasks,
    testing::Values(
        TMaskCase{"Everything",
                  "*.*",
                  {"a.txt", "arch.log", "b.txt", "c.log", "d.dat", "noext", "r.txt"}},
        TMaskCase{"TextThenLog", "*.txt;*.log", {"a.txt", "b.txt", "r.txt", "arch.log", "c.log"}},
        TMaskCase{"LogThenText", "*.log;*.txt", {"arch.log", "c.log", "a.txt", "b.txt", "r.txt"}},
        TMaskCase{
            "TwoMasksMatchTwice", "a*;*.txt", {"a.txt", "arch.log", "a.txt", "b.txt", "r.txt"}},
        TMaskCase{"EmptyList", "", {}}, TMaskCase{"OnlySeparator", ";", {}},
        TMaskCase{"EmptyLastMask", "*.dat;", {"d.dat"}},
        TMaskCase{"EmptyFirstMask", ";*.dat", {"d.dat"}},
        TMaskCase{"EmptyMiddleMask", "*.dat;;noext", {"d.dat", "noext"}},
        TMaskCase{"NoMatch", "*.zip", {}}),
    [](const testing::TestParamInfo<TMaskCase> &info) { return std::string(info.param.name); });

TEST(GetFileList, ChangesBackToTheCurrentFolder) {
  TScratchFolder w("cwd");
  w.Lay({{"here\\"}, {"list\\"}, {"list\\f.txt"}});
  // Start in a folder other than the listed one, so that a current folder left changed would show.
  ASSERT_TRUE(SetCurrentDirectoryA((w / "here").c_str()));
  TStringList list;
  GetFileList(w / "list\\", "*.*", list);
  EXPECT_EQ(list, TStringList{w / "list\\f.txt"});
  EXPECT_EQ(scratch::CurrentFolder(), w / "here");
  // Step out before the destructor runs, because Windows does not remove a process's current
  // folder.
  SetCurrentDirectoryA(scratch::TempDir().c_str());
}

TEST(GetFileList, MissingFolderOrFileChangesNothing) {
  TScratchFolder w("missing");
  w.Lay({{"here\\"}, {"f.txt"}});
  ASSERT_TRUE(SetCurrentDirectoryA((w / "here").c_str()));
  // A marker value: a call that fails to enter the folder must not store its masks.
  MaskList = "before";
  for (const std::string &path : {w / "missing", w / "f.txt"}) {
    TStringList list;
    GetFileList(path, "*.*", list);
    EXPECT_TRUE(list.empty()) << path;
  }
  EXPECT_EQ(MaskList, "before");
  EXPECT_EQ(scratch::CurrentFolder(), w / "here");
  SetCurrentDirectoryA(scratch::TempDir().c_str());
}

TEST(GetFileListTree, OwnFilesFirstThenEachSubfolderTreeInTurn) {
  TScratchFolder w("filetree");
  w.Lay(scratch::ExampleTree());
  TStringList list;
  // Unlike GetSubDirTree, parents come first here: w.txt, then all of A down to x.txt, then B.
  GetFileListTree(w.Path(), "*.*", list, true);
  EXPECT_EQ(list, (TStringList{w / "w.txt", w / "A\\a.txt", w / "A\\A1\\a1.txt",
                               w / "A\\A1\\A1x\\x.txt", w / "B\\b.txt", w / "B\\B1\\b1.txt"}));

  TStringList top;
  GetFileListTree(w.Path(), "*.*", top, false);
  EXPECT_EQ(top, TStringList{w / "w.txt"});
}

} // namespace
