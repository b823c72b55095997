// ZipUtil and the component on Windows: the real engine library loaded by its
// full path and extracting real archives, and the warning box of a library
// that cannot be loaded, as a user meets it.
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScriptedLibrary.h"
#include "UnzipFile.h"
#include "ZipUtil.h"

namespace fs = std::filesystem;

namespace {

std::string EngineLibrary() { return NativeTestPath(SFX_ENGINE_LIBRARY); }
std::string Archive(const char *name) { return NativeTestPath(SFX_ARCHIVES) + "\\" + name; }

// Builds a full path in the system folder without looking whether the file exists, so the box
// cases can use it to name a library that is not there. GetSystemDirectoryA gives no trailing
// backslash for such a folder, hence the one added here.
std::string SystemLibrary(const char *name) {
  char folder[MAX_PATH];
  GetSystemDirectoryA(folder, MAX_PATH);
  return std::string(folder) + "\\" + name;
}

// Binary mode keeps the sizes that the tests compare exact: text mode would turn each CR LF into
// one character. A file that cannot be opened gives an empty string, so it shows up as a failed
// comparison.
std::string ReadFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fresh folder under the temp folder, as a path that ends in a backslash.
class ZipUtilWinTest : public ::testing::Test {
protected:
  void SetUp() override {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->name());
    // The name of a parameterized test holds a slash, which would make a subfolder:
    // "ShowsTheWarningAndEndsWithExitCode1/missing_library_ok" gets an underscore there.
    for (char &c : name)
      if (!std::isalnum(static_cast<unsigned char>(c)))
        c = '_';
    folder_ = fs::temp_directory_path() / ("ziputil_win_" + name);
    // Clears what an interrupted run may have left, since some tests expect the folder to be empty
    // at the end. This overload throws when it fails, so a test does not start on old files.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    dest_ = folder_.string() + "\\";
    UnzipLibraryPath = EngineLibrary();
  }
  void TearDown() override {
    // With an error code the removal does not throw; a folder that stays behind is cleared by the
    // next SetUp of the same test.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path folder_;
  std::string dest_;
};

TEST_F(ZipUtilWinTest, ComponentDrivesTheRealLibrary) {
  TUnzipFile unzip(EngineLibrary());
  unzip.lpszZipFile.SetText(Archive("three.zip").c_str());
  ASSERT_TRUE(unzip.ExecuteAction(DUNZIP_ACTION_COUNT)) << unzip.LastResult();
  EXPECT_EQ(unzip.ReturnCount, 3);
  std::vector<std::string> names;
  // Each successful action puts the next member into ItemInfo, and a false result ends the loop.
  // The name is copied into a std::string before the next action can overwrite the buffer.
  while (unzip.ExecuteAction(DUNZIP_ACTION_NEXT_ITEM))
    names.push_back(reinterpret_cast<const char *>(&unzip.ItemInfo[DUNZIP_ITEM_NAME_OFFSET]));
  EXPECT_EQ(names, (std::vector<std::string>{"setup.exe", "docs/readme.txt", "data.bin"}));
}

TEST_F(ZipUtilWinTest, UnzipArchiveExtractsEveryMemberWithProgress) {
  std::vector<std::pair<std::string, int32_t>> reports;
  const TUnzipProgressProc progress = [&](const std::string &item, const std::string &text,
                                          int32_t percent, bool &cancel) {
    EXPECT_EQ(text, "");
    EXPECT_FALSE(cancel);
    reports.emplace_back(item, percent);
  };
  ASSERT_TRUE(UnzipArchive(Archive("three.zip"), dest_, progress));
  EXPECT_EQ(ReadFile(folder_ / "docs" / "readme.txt").size(), 900u);
  EXPECT_EQ(fs::file_size(folder_ / "data.bin"), 300000u);
  EXPECT_EQ(ReadFile(folder_ / "setup.exe").substr(0, 2), "MZ");
  // One report for each of the three members, the last at 100 percent.
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports.back().second, 100);
}

TEST_F(ZipUtilWinTest, CancelFromTheProcedureFailsTheExtraction) {
  const TUnzipProgressProc cancelAll = [](const std::string &, const std::string &, int32_t,
                                          bool &cancel) { cancel = true; };
  EXPECT_FALSE(UnzipArchive(Archive("three.zip"), dest_, cancelAll));
}

TEST_F(ZipUtilWinTest, EmptyArchiveTakesTheSingleMemberPath) {
  EXPECT_TRUE(UnzipArchive(Archive("empty.zip"), dest_, nullptr));
  EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(ZipUtilWinTest, SingleEntryTargetWithTheRealLibrary) {
  // The target is the archive's folder plus the name of its one member; Archive() only builds that
  // expected path here. With three members or none the answer is an empty string.
  EXPECT_EQ(SingleEntryTarget(Archive("one.zip")), Archive("only.txt"));
  EXPECT_EQ(SingleEntryTarget(Archive("three.zip")), "");
  EXPECT_EQ(SingleEntryTarget(Archive("empty.zip")), "");
}

// --- the warning box -------------------------------------------------------

class TChildProcess {
public:
  // Taken by value because CreateProcessA wants a writable buffer. A failed start leaves info_
  // zeroed, and the null process handle is what Started() and the destructor go by.
  explicit TChildProcess(std::string commandLine) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info_))
      info_ = {};
  }
  ~TChildProcess() {
    if (info_.hProcess) {
      // A test that stops at a failed ASSERT may leave the child waiting in its modal box. The
      // zero wait tells whether it still runs, and only then is it ended.
      if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT)
        TerminateProcess(info_.hProcess, 99);
      CloseHandle(info_.hProcess);
      CloseHandle(info_.hThread);
    }
  }
  // A copy would close the same two handles a second time.
  TChildProcess(const TChildProcess &) = delete;
  TChildProcess &operator=(const TChildProcess &) = delete;

  bool Started() const { return info_.hProcess != nullptr; }
  DWORD Id() const { return info_.dwProcessId; }
  // The exit code, or STILL_ACTIVE when it has not ended within `ms`.
  DWORD WaitForExit(DWORD ms) const {
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(info_.hProcess, ms) == WAIT_OBJECT_0)
      GetExitCodeProcess(info_.hProcess, &code);
    return code;
  }

private:
  PROCESS_INFORMATION info_{};
};

struct TFindWindow {
  DWORD processId;
  HWND found;
};

// The process id keeps out a "Warning" window of another program. Returning FALSE ends the
// enumeration at the first match and makes EnumWindows itself return FALSE, so the caller looks at
// `found` and not at that result.
BOOL CALLBACK MatchWarningBox(HWND window, LPARAM param) {
  auto *search = reinterpret_cast<TFindWindow *>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  char caption[64] = "";
  GetWindowTextA(window, caption, sizeof caption);
  if (owner == search->processId && IsWindowVisible(window) && std::string(caption) == "Warning") {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

// Looks every 50 ms until the box shows. Only the sleeps are counted, so 20000 means 400 looks and
// slightly more than 20 seconds; after that the result is null.
HWND FindWarningBox(DWORD processId, DWORD timeoutMs) {
  for (DWORD waited = 0; waited < timeoutMs; waited += 50) {
    TFindWindow search{processId, nullptr};
    EnumWindows(MatchWarningBox, reinterpret_cast<LPARAM>(&search));
    if (search.found)
      return search.found;
    Sleep(50);
  }
  return nullptr;
}

struct TBoxContents {
  std::vector<std::string> texts; // static controls with text
  int icons = 0;
  std::vector<HWND> buttons;
};

BOOL CALLBACK AddBoxControl(HWND child, LPARAM param) {
  auto *contents = reinterpret_cast<TBoxContents *>(param);
  char className[32] = "", text[256] = "";
  GetClassNameA(child, className, sizeof className);
  GetWindowTextA(child, text, sizeof text);
  const LONG style = GetWindowLongA(child, GWL_STYLE);
  if (lstrcmpiA(className, "Static") == 0) {
    // The icon is a Static control too; only the type bits of its style tell it from the message
    // text.
    if ((style & SS_TYPEMASK) == SS_ICON)
      ++contents->icons;
    else if (text[0])
      contents->texts.push_back(text);
  } else if (lstrcmpiA(className, "Button") == 0 && IsWindowVisible(child)) {
    contents->buttons.push_back(child);
  }
  return TRUE;
}

TBoxContents ReadBox(HWND box) {
  TBoxContents contents;
  EnumChildWindows(box, AddBoxControl, reinterpret_cast<LPARAM>(&contents));
  return contents;
}

// Saves what the screen shows inside `window` as a 24-bit BMP, for a person
// to look at (the test's output folder).
void SaveScreenshot(HWND window, const std::string &path) {
  RECT r{};
  GetWindowRect(window, &r);
  const int width = r.right - r.left, height = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  // Copies from the screen, not from the window, so whatever covers the box is in the picture as
  // well.
  BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
  // GetDIBits requires a bitmap that is not selected into a device context, so it is taken out
  // first.
  SelectObject(memory, previous);

  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  header.biBitCount = 24;
  // BMP rows are padded to a multiple of four bytes: a width of 101 takes 303 bytes, and (303 + 3)
  // & ~3 gives 304.
  const DWORD stride = (DWORD(width) * 3 + 3) & ~3u;
  std::vector<char> pixels(size_t(stride) * height);
  GetDIBits(memory, bitmap, 0, height, pixels.data(), reinterpret_cast<BITMAPINFO *>(&header),
            DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);

  BITMAPFILEHEADER file{};
  // The letters "BM" in little-endian order.
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof file + sizeof header;
  file.bfSize = file.bfOffBits + DWORD(pixels.size());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(&file), sizeof file);
  out.write(reinterpret_cast<const char *>(&header), sizeof header);
  out.write(pixels.data(), std::streamsize(pixels.size()));
}

struct TBoxCase {
  const char *name;
  // A function, so that the path is worked out when the test runs and not while the table is being
  // initialised.
  std::string (*library)();
  const char *text;
  bool escape; // dismiss with the Escape key instead of the OK button
};
void PrintTo(const TBoxCase &c, std::ostream *os) { *os << c.name; }

const std::vector<TBoxCase> kBoxCases = {
    {"missing_library_ok", [] { return SystemLibrary("NoSuchDunzip32.dll"); },
     "Could not load DUNZIP32.DLL!", false},
    {"missing_library_escape", [] { return SystemLibrary("NoSuchDunzip32.dll"); },
     "Could not load DUNZIP32.DLL!", true},
    {"missing_entry_ok", NoEntryLibraryPath, "Could not load dunzip function!", false},
};

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class WarningBoxTest : public ZipUtilWinTest, public ::testing::WithParamInterface<TBoxCase> {};

TEST_P(WarningBoxTest, ShowsTheWarningAndEndsWithExitCode1) {
  if (!std::getenv("DISPLAY"))
    GTEST_SKIP() << "no display: the box needs one (Xvfb)";
  const TBoxCase &c = GetParam();
  TChildProcess child('"' + NativeTestPath(SFX_DIALOG_CHILD) + "\" \"" + c.library() + "\" \"" +
                      Archive("three.zip") + "\" \"" + dest_ + "\"");
  ASSERT_TRUE(child.Started()) << GetLastError();
  const HWND box = FindWarningBox(child.Id(), 20000);
  ASSERT_NE(box, nullptr) << "no box; the child ended with " << child.WaitForExit(0);

  char className[32] = "";
  GetClassNameA(box, className, sizeof className);
  EXPECT_STREQ(className, "#32770") << "a dialog box";
  const TBoxContents contents = ReadBox(box);
  EXPECT_EQ(contents.texts, std::vector<std::string>{c.text});
  EXPECT_EQ(contents.icons, 1) << "the exclamation icon";
  ASSERT_EQ(contents.buttons.size(), 1u);
  const HWND ok = contents.buttons[0];
  char caption[32] = "";
  GetWindowTextA(ok, caption, sizeof caption);
  EXPECT_STREQ(caption, "OK");
  EXPECT_EQ(GetDlgCtrlID(ok), IDOK);
  EXPECT_EQ(GetWindowLongA(ok, GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON) << "the default";

  // Centred on the screen's work area, to the pixel that rounding allows.
  RECT r{}, work{};
  GetWindowRect(box, &r);
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  // Halving in whole pixels drops fractions: edges 100 and 401 give 250, not 250.5.
  EXPECT_NEAR((r.left + r.right) / 2, (work.left + work.right) / 2, 2);
  EXPECT_NEAR((r.top + r.bottom) / 2, (work.top + work.bottom) / 2, 2);
  EXPECT_EQ(child.WaitForExit(0), STILL_ACTIVE) << "the box is modal: the program waits";
  // The stream that writes the picture does not create folders.
  fs::create_directories("screenshots");
  SaveScreenshot(box, std::string("screenshots\\warning_") + c.name + ".bmp");

  // Posted, not sent: the call returns at once and does not wait on a box that closes while it
  // handles the message.
  if (c.escape)
    PostMessageA(ok, WM_KEYDOWN, VK_ESCAPE, 0); // the cancel button's key
  else
    PostMessageA(ok, BM_CLICK, 0, 0);
  // 1 is the warning's own exit code; had UnzipArchive returned, the child would have ended with 0
  // or 3.
  EXPECT_EQ(child.WaitForExit(10000), 1u);
  EXPECT_TRUE(fs::is_empty(folder_)) << "nothing was extracted";
}

INSTANTIATE_TEST_SUITE_P(Cases, WarningBoxTest, ::testing::ValuesIn(kBoxCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
