// ScratchFolder.h - a folder of one test's own under the temp folder, the trees the tests
// lay out in it, and a look at what is left on disk afterwards. The tests' own walker, not
// the listing under test: it sees hidden and system entries and never follows a link.
#pragma once

#include <windows.h>

#include <atomic>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace scratch {

inline std::string TempDir() {
  char buffer[MAX_PATH + 1] = {};
  GetTempPathA(sizeof buffer, buffer);
  return buffer; // ends in a backslash
}

inline bool Exists(const std::string &path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline std::string CurrentFolder() {
  char buffer[MAX_PATH + 1] = {};
  GetCurrentDirectoryA(sizeof buffer, buffer);
  return buffer;
}

inline std::string WithoutBackslash(std::string path) {
  while (path.size() > 3 && path.back() == '\\')
    path.pop_back();
  return path;
}

// The entries of `folder` other than "." and "..", hidden and system ones too.
inline std::vector<WIN32_FIND_DATAA> Children(const std::string &folder) {
  std::vector<WIN32_FIND_DATAA> children;
  WIN32_FIND_DATAA data;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &data);
  if (search == INVALID_HANDLE_VALUE)
    return children;
  do {
    const std::string name = data.cFileName;
    if (name != "." && name != "..")
      children.push_back(data);
  } while (FindNextFileA(search, &data));
  FindClose(search);
  return children;
}

constexpr bool IsFolder(DWORD attrs) { return (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0; }
constexpr bool IsLink(DWORD attrs) { return (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// Every entry below `folder`, as paths relative to it (folders end in a backslash).
inline void Walk(const std::string &folder, const std::string &prefix, std::set<std::string> &out) {
  for (const WIN32_FIND_DATAA &child : Children(folder)) {
    const std::string name = child.cFileName;
    const DWORD attrs = child.dwFileAttributes;
    out.insert(prefix + name + (IsFolder(attrs) ? "\\" : ""));
    if (IsFolder(attrs) && !IsLink(attrs))
      Walk(folder + "\\" + name, prefix + name + "\\", out);
  }
}

// Removes a tree whatever its attributes; a link is removed as a link or left in place.
inline void RemoveTree(const std::string &path) {
  const DWORD attrs = GetFileAttributesA(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES)
    return;
  if (IsLink(attrs)) {
    RemoveDirectoryA(path.c_str());
    return;
  }
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!IsFolder(attrs)) {
    DeleteFileA(path.c_str());
    return;
  }
  for (const WIN32_FIND_DATAA &child : Children(path))
    RemoveTree(path + "\\" + child.cFileName);
  RemoveDirectoryA(path.c_str());
}

// One entry of a tree: a path relative to the root, a folder when it ends in a backslash,
// with the attributes to set on it after the whole tree is made.
struct TEntry {
  std::string path;
  DWORD attributes = 0;
};

class TScratchFolder {
public:
  explicit TScratchFolder(const std::string &tag) {
    static std::atomic<int> counter{0};
    path_ = TempDir() + "sfx-" + tag + "-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(counter++);
    RemoveTree(path_);
    CreateDirectoryA(path_.c_str(), nullptr);
  }
  ~TScratchFolder() { RemoveTree(path_); }
  TScratchFolder(const TScratchFolder &) = delete;
  TScratchFolder &operator=(const TScratchFolder &) = delete;

  // Without a trailing backslash.
  const std::string &Path() const { return path_; }
  std::string operator/(const std::string &relative) const { return path_ + "\\" + relative; }

  void MakeFolder(const std::string &relative) const {
    CreateDirectoryA((*this / relative).c_str(), nullptr);
  }
  void MakeFile(const std::string &relative, const std::string &content = "x") const {
    std::ofstream(*this / relative, std::ios::binary) << content;
  }
  void Lay(const std::vector<TEntry> &tree) const {
    for (const TEntry &entry : tree) {
      if (entry.path.back() == '\\')
        MakeFolder(WithoutBackslash(entry.path));
      else
        MakeFile(entry.path);
    }
    for (const TEntry &entry : tree)
      if (entry.attributes != 0)
        SetFileAttributesA((*this / WithoutBackslash(entry.path)).c_str(), entry.attributes);
  }
  // What is left below the root, with "" standing for the root itself when it is there.
  std::set<std::string> Left() const {
    std::set<std::string> out;
    if (!Exists(path_))
      return out;
    out.insert("");
    Walk(path_, "", out);
    return out;
  }

private:
  std::string path_;
};

} // namespace scratch

namespace scratch {

// The work folder of the removal example: A holds A1, which holds A1x; B holds B1; a file
// at every level.
inline std::vector<TEntry> ExampleTree() {
  return {{"w.txt"},         {"A\\"},          {"A\\a.txt"},          {"A\\A1\\"},
          {"A\\A1\\a1.txt"}, {"A\\A1\\A1x\\"}, {"A\\A1\\A1x\\x.txt"}, {"B\\"},
          {"B\\b.txt"},      {"B\\B1\\"},      {"B\\B1\\b1.txt"}};
}

} // namespace scratch
