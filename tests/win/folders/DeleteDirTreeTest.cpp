// Removal of real work folders: everything in them goes, whatever its attributes; what is in
// use stays and holds up nothing else; and what a link points to is never touched.
#include "AppError.h"
#include "ScratchFolder.h"
#include "Utils.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

using scratch::TEntry;
using scratch::TScratchFolder;
using TPaths = std::set<std::string>;

std::string ExecutableFolder() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  std::string folder = path;
  return folder.substr(0, folder.rfind('\\'));
}

std::vector<TEntry> ExampleTreeWith(std::vector<TEntry> extra) {
  std::vector<TEntry> tree = scratch::ExampleTree();
  tree.insert(tree.end(), extra.begin(), extra.end());
  return tree;
}

struct TRemovalCase {
  const char *name;
  std::vector<TEntry> tree;
  bool removed;
  TPaths left; // "" is the work folder itself
};

void PrintTo(const TRemovalCase &param, std::ostream *out) { *out << param.name; }

class DeleteDirTreeRemoval : public testing::TestWithParam<TRemovalCase> {};

// The run sequence passes the work folder with its trailing backslash; without one it is the same.
TEST_P(DeleteDirTreeRemoval, DeletesFilesThenFoldersInListOrder) {
  for (const char *tail : {"\\", ""}) {
    TScratchFolder w("remove");
    w.Lay(GetParam().tree);
    EXPECT_EQ(DeleteDirTree(w.Path() + tail), GetParam().removed) << "tail '" << tail << "'";
    EXPECT_EQ(w.Left(), GetParam().left) << "tail '" << tail << "'";
    EXPECT_EQ(scratch::CurrentFolder(), ExecutableFolder());
  }
}

// Read-only, hidden and system entries go like any other: a run's leftovers would otherwise
// stay in the temp folder for good, and the next run would find them.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeleteDirTreeRemoval,
    testing::Values(
        TRemovalCase{"FilesOnly", {{"a.txt"}, {"b.dat"}, {"noext"}}, true, {}},
        TRemovalCase{"ExampleTree", scratch::ExampleTree(), true, {}},
        TRemovalCase{"ReadOnlyFileInA1",
                     ExampleTreeWith({{"A\\A1\\ro.txt", FILE_ATTRIBUTE_READONLY}}), true, {}},
        TRemovalCase{"HiddenFileInB1",
                     ExampleTreeWith({{"B\\B1\\h.txt", FILE_ATTRIBUTE_HIDDEN}}), true, {}},
        TRemovalCase{"SystemFileInW", ExampleTreeWith({{"s.txt", FILE_ATTRIBUTE_SYSTEM}}), true,
                     {}},
        TRemovalCase{"EveryAttributeAtOnce",
                     ExampleTreeWith({{"rhs.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                                      FILE_ATTRIBUTE_SYSTEM}}),
                     true,
                     {}},
        TRemovalCase{"HiddenFolderInA",
                     ExampleTreeWith({{"A\\H\\", FILE_ATTRIBUTE_HIDDEN}, {"A\\H\\inner.txt"}}),
                     true,
                     {}},
        TRemovalCase{"ReadOnlySystemFolder",
                     ExampleTreeWith({{"R\\", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM},
                                      {"R\\inner.txt", FILE_ATTRIBUTE_READONLY}}),
                     true,
                     {}}),
    [](const testing::TestParamInfo<TRemovalCase> &info) { return std::string(info.param.name); });

// A file in use (open without delete sharing, as by a program that the launched one started)
// stays, and so do the folders that hold it; everything else goes, also what comes after it.
TEST(DeleteDirTree, GoesOnPastAFileInUse) {
  TScratchFolder w("inuse");
  w.Lay(ExampleTreeWith({{"A\\A1\\busy.txt"}, {"A\\A1\\ro.txt", FILE_ATTRIBUTE_READONLY},
                         {"B\\B1\\h.txt", FILE_ATTRIBUTE_HIDDEN}}));
  HANDLE busy = CreateFileA((w / "A\\A1\\busy.txt").c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(busy, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(DeleteDirTree(w.Path() + "\\"));
  EXPECT_EQ(w.Left(), (TPaths{"", "A\\", "A\\A1\\", "A\\A1\\busy.txt"}));
  CloseHandle(busy);
  EXPECT_TRUE(DeleteDirTree(w.Path() + "\\"));
  EXPECT_TRUE(w.Left().empty());
}

// What a run does with a stale work folder before it writes into it: the same rules, the folder
// itself kept.
TEST(EmptyFolder, RemovesEverythingInsideAndKeepsTheFolder) {
  TScratchFolder w("empty");
  w.Lay(ExampleTreeWith({{"A\\A1\\ro.txt", FILE_ATTRIBUTE_READONLY},
                         {"B\\h.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
                         {"busy.txt"}}));
  HANDLE busy = CreateFileA((w / "busy.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(busy, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(EmptyFolder(w.Path()));
  EXPECT_EQ(w.Left(), (TPaths{"", "busy.txt"}));
  CloseHandle(busy);
  EXPECT_TRUE(EmptyFolder(w.Path() + "\\"));
  EXPECT_EQ(w.Left(), TPaths{""});
  EXPECT_FALSE(EmptyFolder(w / "missing"));
}

TEST(DeleteDirTree, FileOrMissingPathIsLeftAlone) {
  TScratchFolder w("notafolder");
  w.Lay({{"file.txt"}});
  ASSERT_TRUE(SetCurrentDirectoryA(w.Path().c_str()));
  EXPECT_FALSE(DeleteDirTree(w / "file.txt"));
  EXPECT_FALSE(DeleteDirTree(w / "missing"));
  EXPECT_EQ(w.Left(), (TPaths{"", "file.txt"}));
  EXPECT_EQ(scratch::CurrentFolder(), w.Path()) << "nothing is touched, the current folder neither";
  SetCurrentDirectoryA(scratch::TempDir().c_str());
}

// The current folder moves to the executable's folder first, so it does not hold anything up.
TEST(DeleteDirTree, RemovesTheCurrentFolder) {
  for (const char *current : {"", "\\A\\A1"}) {
    TScratchFolder w("current");
    w.Lay(scratch::ExampleTree());
    ASSERT_TRUE(SetCurrentDirectoryA((w.Path() + current).c_str()));
    EXPECT_TRUE(DeleteDirTree(w.Path() + "\\")) << "current folder W" << current;
    EXPECT_TRUE(w.Left().empty()) << "current folder W" << current;
    EXPECT_EQ(scratch::CurrentFolder(), ExecutableFolder());
  }
}

// The helper moves its own folder away and then removes the tree; it writes what it caught.
TEST(DeleteDirTree, UnreachableExecutableFolderFailsBeforeAnyDeletion) {
  TScratchFolder root("ioerror");
  root.Lay({{"exe\\"}, {"W\\"}});
  TScratchFolder w("ioerror-w");
  w.Lay(scratch::ExampleTree());
  const TPaths before = w.Left();
  const std::string helper = root / "exe\\folders_moved_exe_helper.exe";
  ASSERT_TRUE(CopyFileA((ExecutableFolder() + "\\folders_moved_exe_helper.exe").c_str(),
                        helper.c_str(), FALSE));
  const std::string report = root / "report.txt";
  std::string command = "\"" + helper + "\" \"" + w.Path() + "\" \"" + report + "\"";

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &process));
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 99;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  std::ifstream in(report);
  std::string caught((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(exitCode, 0u) << caught;
  // The code is the folder change's: ERROR_FILE_NOT_FOUND under wine, ERROR_PATH_NOT_FOUND
  // on Windows.
  EXPECT_TRUE(caught == "InOut 2 I/O error 2" || caught == "InOut 3 I/O error 3") << caught;
  EXPECT_EQ(w.Left(), before) << "nothing is deleted";
  scratch::RemoveTree(root / "exe.moved");
}

// Files and folders whose names the ANSI code page cannot hold (an archive member in Japanese
// on a Western system, a broken UTF-8 name decoded to U+FFFD) are made with the wide calls, as
// the engine makes them; the listing reaches them by their short names. A best-fit conversion
// would read the fullwidth name below as "..\\<bait>", a file beside the work folder.
TEST(DeleteDirTree, RemovesNamesOutsideTheAnsiCodePageAndNothingBesideIt) {
  TScratchFolder w("unicode");
  const std::string baitName = "sfx-bait-" + std::to_string(GetCurrentProcessId()) + ".txt";
  const std::string bait = scratch::TempDir() + baitName;
  std::ofstream(bait) << "bait";
  const std::wstring root(w.Path().begin(), w.Path().end());
  const std::wstring folder = root + L"\\\u65e5\u672c";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  for (const std::wstring &file :
       {folder + L"\\\u00e9t\u00e9 \u65e5\u672c.txt", root + L"\\bad\ufffd(.txt",
        root + L"\\x\u00a5\u20a9.txt", root + L"\\plain.txt",
        root + L"\\\uff0e\uff0e\uff3c" + std::wstring(baitName.begin(), baitName.end())}) {
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
  }
  EXPECT_TRUE(DeleteDirTree(w.Path() + "\\"));
  EXPECT_EQ(GetFileAttributesW(root.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(scratch::Exists(bait)) << "a file beside the work folder was deleted";
  DeleteFileA(bait.c_str());
}

// Made by the fixture script make-links.sh: Unix directory links, which wine shows as
// directories with the reparse-point attribute.
struct TLinkedTree {
  std::string root = scratch::TempDir() + "sfx-links";
  std::string outside = root + "\\outside";
  TPaths outsideFiles = {"", "keep.txt", "sub\\", "sub\\deep.txt"};

  TPaths Left(const std::string &folder) const {
    TPaths out;
    if (scratch::Exists(folder))
      out.insert("");
    scratch::Walk(folder, "", out);
    return out;
  }
};

TEST(DeleteDirTree, LinkInsideTheTreeIsNotFollowed) {
  TLinkedTree links;
  const std::string w = links.root + "\\work";
  ASSERT_EQ(links.Left(links.outside), links.outsideFiles) << "run through ctest: make-links.sh";
  ASSERT_NE(GetFileAttributesA((w + "\\A\\link").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);

  const bool removed = DeleteDirTree(w + "\\");
  EXPECT_EQ(links.Left(links.outside), links.outsideFiles);
  const TPaths left = links.Left(w);
  EXPECT_EQ(left.count("own.txt") + left.count("A\\a.txt") + left.count("B\\b.txt"), 0u);
  // The link stands in the folder list where an empty folder would. Where the platform
  // removes it, everything goes; where it cannot (wine), it stays with the folders that hold
  // it, and the rest goes.
  if (removed)
    EXPECT_TRUE(left.empty());
  else
    EXPECT_EQ(left, (TPaths{"", "A\\", "A\\link\\"}));
}

// Also a link to an empty folder: removing through the link would take the target.
TEST(DeleteDirTree, WorkFolderThatIsALinkIsNotFollowed) {
  TLinkedTree links;
  ASSERT_EQ(links.Left(links.outside), links.outsideFiles) << "run through ctest: make-links.sh";
  const std::string emptyTarget = links.root + "\\outside-empty";
  ASSERT_TRUE(scratch::Exists(emptyTarget));
  for (const char *name : {"\\linkwork", "\\linkempty"}) {
    const std::string w = links.root + name;
    ASSERT_NE(GetFileAttributesA(w.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u) << w;
    const bool removed = DeleteDirTree(w + "\\");
    EXPECT_EQ(removed, !scratch::Exists(w)) << w;
  }
  EXPECT_EQ(links.Left(links.outside), links.outsideFiles);
  EXPECT_EQ(links.Left(emptyTarget), TPaths{""});
}

} // namespace
