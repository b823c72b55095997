// Path queries and program launch of unit Utils, on the real system calls.
#include "Crc32.h"
#include "Utils.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>

namespace {

std::string ThisFolder() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string text = path;
  return text.substr(0, text.find_last_of('\\') + 1);
}

std::string Child() { return "\"" + ThisFolder() + "utils_child.exe\""; }

std::string ReadText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A folder of the test's own under the temp folder, removed afterwards.
class ScratchFolder {
public:
  explicit ScratchFolder(const std::string &name) : path_(GetTempDir() + name + "\\") {
    CreateDirectoryA(path_.c_str(), nullptr);
  }
  ~ScratchFolder() {
    for (const auto &file : files_)
      DeleteFileA((path_ + file).c_str());
    // The console host of a child started in the folder may hold it a moment longer.
    for (int attempt = 0; attempt < 50 && !RemoveDirectoryA(path_.c_str()); ++attempt)
      Sleep(100);
  }
  std::string File(const std::string &name) {
    files_.push_back(name);
    return path_ + name;
  }
  const std::string &Path() const { return path_; }

private:
  std::string path_;
  std::vector<std::string> files_;
};

class CurrentFolderGuard {
public:
  CurrentFolderGuard() { GetCurrentDirectoryA(MAX_PATH, saved_); }
  ~CurrentFolderGuard() { SetCurrentDirectoryA(saved_); }

private:
  char saved_[MAX_PATH] = {};
};

} // namespace

TEST(PathQueries, TempFolderEndsInBackslashAndSystemFolderDoesNot) {
  std::string temp = GetTempDir(), system = GetSystemDir();
  ASSERT_FALSE(temp.empty());
  ASSERT_FALSE(system.empty());
  EXPECT_EQ(temp.back(), '\\');
  EXPECT_NE(system.back(), '\\');
  EXPECT_TRUE(IsDirectory(temp));
  EXPECT_TRUE(IsDirectory(system));
}

TEST(IsDirectory, TellsFoldersFromFilesAndMissingPaths) {
  ScratchFolder folder("utils_isdir");
  std::string file = folder.File("plain.txt");
  std::ofstream(file) << "x";
  EXPECT_TRUE(IsDirectory(folder.Path()));                                     // with backslash
  EXPECT_TRUE(IsDirectory(folder.Path().substr(0, folder.Path().size() - 1))); // without
  EXPECT_FALSE(IsDirectory(file));
  EXPECT_FALSE(IsDirectory(folder.Path() + "missing"));
  EXPECT_FALSE(IsDirectory(""));
}

struct BackslashCase {
  const char *path;
  const char *expected;
};

class AddBackslashTest : public ::testing::TestWithParam<BackslashCase> {};

TEST_P(AddBackslashTest, LooksAtTheLastByteAlone) {
  EXPECT_EQ(AddBackslash(GetParam().path), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddBackslashTest,
    ::testing::Values(BackslashCase{"", ""}, BackslashCase{"C:\\TEMP", "C:\\TEMP\\"},
                      BackslashCase{"C:\\TEMP\\", "C:\\TEMP\\"}, BackslashCase{"\\", "\\"},
                      // "表" in code page 932 ends in the byte 0x5C: it counts as a backslash.
                      BackslashCase{"C:\\\x95\x5C", "C:\\\x95\x5C"}),
    [](const auto &info) { return std::to_string(info.index); });

TEST(RunAndWait, MissingProgramGivesMinusOne) {
  EXPECT_EQ(RunAndWait("\"" + ThisFolder() + "no_such_program.exe\"", SW_SHOWNORMAL), -1);
  EXPECT_EQ(RunAndWait("", SW_SHOWNORMAL), -1);
}

struct ExitCase {
  const char *argument;
  int32_t expected;
};

class RunAndWaitExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(RunAndWaitExit, GivesTheExitCodeAsSigned) {
  EXPECT_EQ(RunAndWait(Child() + " exit " + GetParam().argument, SW_SHOWNORMAL),
            GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Codes, RunAndWaitExit,
                         ::testing::Values(ExitCase{"0", 0}, ExitCase{"3", 3},
                                           ExitCase{"4294967295", -1},
                                           ExitCase{"2147483648", INT32_MIN}),
                         [](const auto &info) { return std::string("exit_") + info.param.argument; });

TEST(RunAndWait, ChildStartsInTheCallersCurrentFolder) {
  ScratchFolder folder("utils_cwd");
  std::string record = folder.File("cwd.txt");
  CurrentFolderGuard guard;
  ASSERT_TRUE(SetCurrentDirectoryA(folder.Path().c_str()));
  ASSERT_EQ(RunAndWait(Child() + " cwd \"" + record + "\"", SW_SHOWNORMAL), 0);
  std::string seen = ReadText(record);
  EXPECT_EQ(AddBackslash(seen), folder.Path());
}

TEST(RunAndWait, ConsoleProgramGetsAConsoleOfItsOwn) {
  ScratchFolder folder("utils_console");
  std::string record = folder.File("console.txt");
  // The caller holds a console, so a child that shared it would count two.
  bool allocated = AllocConsole() != FALSE;
  ASSERT_EQ(RunAndWait(Child() + " console \"" + record + "\"", SW_SHOWNORMAL), 0);
  // Only the child itself is attached: it shares no console with the caller.
  if (allocated)
    FreeConsole();
  EXPECT_EQ(ReadText(record), "1");
}

TEST(RunAndWait, CommandLineIsPassedUnquotedAndSplitByTheSystem) {
  // A program path with a blank, unquoted, is split at the blank: no such program.
  EXPECT_EQ(RunAndWait(ThisFolder() + "utils child.exe exit 3", SW_SHOWNORMAL), -1);
}

// The CRC-32 that a held program is checked with is the ZIP format's: its
// check value, and the same value in pieces.
TEST(Crc32, MatchesTheZipFormatsCheckValue) {
  const std::string text = "123456789";
  const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
  EXPECT_EQ(crc32::Update(0, bytes, text.size()), 0xCBF43926u);
  EXPECT_EQ(crc32::Update(crc32::Update(0, bytes, 4), bytes + 4, text.size() - 4), 0xCBF43926u);
  EXPECT_EQ(crc32::Update(0, bytes, 0), 0u);
}
