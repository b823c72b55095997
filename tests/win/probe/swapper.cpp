// swapper - the racing writer of the whole-run tests: tries, ROUNDS times,
// every way a process of the same user has to put another program in the
// place of TARGET, each time with the bytes of REPLACEMENT:
//   write    open TARGET for writing and overwrite it;
//   replace  move a copy of REPLACEMENT over TARGET;
//   delete   delete TARGET, then copy REPLACEMENT to its name;
//   rename   rename TARGET away, then copy REPLACEMENT to its name.
//
//   swapper TARGET REPLACEMENT ROUNDS
//
// Prints how often each way succeeded, as JSON, and ends with 0.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<char> ReadAll(const std::wstring &path) {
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

bool Overwrite(const std::wstring &target, const std::vector<char> &bytes) {
  HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
                  written == bytes.size() && SetEndOfFile(file);
  CloseHandle(file);
  return ok;
}

} // namespace

int wmain(int argc, wchar_t **argv) {
  if (argc != 4)
    return 2;
  const std::wstring target = argv[1], replacement = argv[2];
  const int rounds = _wtoi(argv[3]);
  const std::vector<char> bytes = ReadAll(replacement);
  const std::wstring copy = target + L".swap", away = target + L".away";
  int writes = 0, replaces = 0, deletes = 0, renames = 0;
  for (int round = 0; round < rounds; ++round) {
    writes += Overwrite(target, bytes);
    if (CopyFileW(replacement.c_str(), copy.c_str(), FALSE) &&
        MoveFileExW(copy.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
      ++replaces;
    if (DeleteFileW(target.c_str()) && CopyFileW(replacement.c_str(), target.c_str(), FALSE))
      ++deletes;
    if (MoveFileExW(target.c_str(), away.c_str(), MOVEFILE_REPLACE_EXISTING) &&
        CopyFileW(replacement.c_str(), target.c_str(), FALSE))
      ++renames;
  }
  DeleteFileW(copy.c_str());
  std::printf("{\"write\": %d, \"replace\": %d, \"delete\": %d, \"rename\": %d}\n", writes,
              replaces, deletes, renames);
  return 0;
}
