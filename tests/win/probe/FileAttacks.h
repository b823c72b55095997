// FileAttacks.h - what the racing writers of the whole-run tests (swapper,
// racer) do to a file: read a replacement's bytes, and write them over a file
// opened as an attacker would open it, sharing everything.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace file_attacks {

inline std::vector<char> ReadAll(const std::wstring &path) {
  std::vector<char> data;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return data;
  LARGE_INTEGER size{};
  GetFileSizeEx(file, &size);
  data.resize(size_t(size.QuadPart));
  DWORD got = 0;
  ReadFile(file, data.data(), DWORD(data.size()), &got, nullptr);
  data.resize(got);
  CloseHandle(file);
  return data;
}

inline bool WriteAll(HANDLE file, const std::vector<char> &bytes) {
  DWORD written = 0;
  return WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

// Opens for writing whatever the others share.
inline HANDLE OpenForWriting(const std::wstring &path, DWORD access) {
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

inline bool Overwrite(const std::wstring &target, const std::vector<char> &bytes) {
  HANDLE file = OpenForWriting(target, GENERIC_WRITE);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  const bool ok = WriteAll(file, bytes) && SetEndOfFile(file);
  CloseHandle(file);
  return ok;
}

// How often each way to put another file in TARGET's place got through.
struct TSwapCounts {
  int Write = 0;   // open TARGET for writing and overwrite it
  int Replace = 0; // move a copy of the replacement over TARGET
  int Delete = 0;  // delete TARGET, then copy the replacement to its name
  int Rename = 0;  // rename TARGET away, then copy the replacement to its name
};

// One try of every way, with `replacement`'s file and its `bytes`; leaves
// TARGET.swap and TARGET.away beside TARGET.
inline void SwapOnce(const std::wstring &target, const std::wstring &replacement,
                     const std::vector<char> &bytes, TSwapCounts &counts) {
  const std::wstring copy = target + L".swap", away = target + L".away";
  counts.Write += Overwrite(target, bytes);
  if (CopyFileW(replacement.c_str(), copy.c_str(), FALSE) &&
      MoveFileExW(copy.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
    ++counts.Replace;
  if (DeleteFileW(target.c_str()) && CopyFileW(replacement.c_str(), target.c_str(), FALSE))
    ++counts.Delete;
  if (MoveFileExW(target.c_str(), away.c_str(), MOVEFILE_REPLACE_EXISTING) &&
      CopyFileW(replacement.c_str(), target.c_str(), FALSE))
    ++counts.Rename;
}

} // namespace file_attacks
