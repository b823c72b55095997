// racer - the attacker of the hijack tests: a process of the same user that
// races an installer. It waits until TRIGGER exists (the file it attacks, or
// one that says the moment has come), then attacks as MODE says, again and
// again about every millisecond, until the file STOP exists (or two minutes
// have passed, so that a failed test leaves nothing running). It writes what
// got through as JSON into STOP.json ("tries": how often it attacked, and
// the mode's counts), and ends with 0 (2 on bad usage).
//
//   racer copy TRIGGER STOP TARGET SOURCE
//       puts SOURCE's bytes in TARGET's place by each way a process of the
//       user has: overwrite it, move a copy over it, delete it and copy, rename
//       it away and copy. {"write": N, "replace": N, "delete": N, "rename": N}
//   racer hold-write TRIGGER STOP TARGET SOURCE
//       opens TARGET for writing as soon as it can, writes SOURCE's bytes into
//       it, says so by making STOP.held, and keeps it open until STOP.
//       {"held": 0 or 1}
//   racer append TRIGGER STOP TARGET LINE
//       appends LINE and a line break to TARGET whenever it can be opened for
//       appending. {"appended": N}
//   racer move-folder TRIGGER STOP FOLDER AWAY
//       renames FOLDER to AWAY and makes a folder of its own in its place
//       (wine cannot make a link), once for each time it gets through; the
//       files written afterwards would land in the attacker's folder.
//       {"moved": N}
//   racer create TRIGGER STOP TARGET SOURCE
//       creates TARGET, where no file stands, with SOURCE's bytes, once.
//       TRIGGER may hold wildcards: the first file it finds. {"created": 0 or 1}
//   racer plant TARGET SOURCE
//       copies SOURCE to TARGET at once and marks it hidden; no waiting, no
//       report: exit code 1 when it could not.
#include "FileAttacks.h"

#include <windows.h>

#include <string>
#include <vector>

namespace {

using namespace file_attacks;

constexpr DWORD kGiveUpMs = 120000;

bool Exists(const std::wstring &path) {
  if (path.find_first_of(L"*?") == std::wstring::npos)
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(path.c_str(), &data);
  if (search == INVALID_HANDLE_VALUE)
    return false;
  FindClose(search);
  return true;
}

// What got through, where the test finds it once this has ended.
void Report(const std::wstring &stop, const std::string &json) {
  HANDLE file = CreateFileW((stop + L".json").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return;
  WriteAll(file, std::vector<char>(json.begin(), json.end()));
  CloseHandle(file);
}

std::string Field(const char *name, int value) {
  return std::string("\"") + name + "\": " + std::to_string(value);
}

// Runs `attack` about every millisecond from TRIGGER's appearance until STOP
// appears, the time runs out, or the attack says it is done (false); once
// TRIGGER has appeared, at least once. Gives how often it ran.
template <typename Attack>
int Race(const std::wstring &trigger, const std::wstring &stop, Attack attack) {
  const DWORD start = GetTickCount();
  bool triggered = false;
  int tries = 0;
  for (;;) {
    const bool stopped = Exists(stop) || GetTickCount() - start >= kGiveUpMs;
    triggered = triggered || Exists(trigger);
    if (triggered) {
      ++tries;
      if (!attack())
        return tries;
    }
    if (stopped)
      return tries;
    Sleep(triggered ? 1 : 0);
  }
}

} // namespace

int wmain(int argc, wchar_t **argv) {
  if (argc < 4)
    return 2;
  const std::wstring mode = argv[1];
  if (mode == L"plant") {
    const std::wstring target = argv[2], source = argv[3];
    return CopyFileW(source.c_str(), target.c_str(), FALSE) &&
                   SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_HIDDEN)
               ? 0
               : 1;
  }
  if (argc != 6)
    return 2;
  const std::wstring trigger = argv[2], stop = argv[3], target = argv[4], other = argv[5];

  if (mode == L"copy") {
    const std::vector<char> bytes = ReadAll(other);
    TSwapCounts counts;
    const int tries = Race(trigger, stop, [&] {
      SwapOnce(target, other, bytes, counts);
      return true;
    });
    DeleteFileW((target + L".swap").c_str());
    Report(stop, "{" + Field("tries", tries) + ", " + Field("write", counts.Write) + ", " +
                     Field("replace", counts.Replace) + ", " + Field("delete", counts.Delete) +
                     ", " + Field("rename", counts.Rename) + "}");
  } else if (mode == L"hold-write") {
    const std::vector<char> bytes = ReadAll(other);
    HANDLE held = INVALID_HANDLE_VALUE;
    const int tries = Race(trigger, stop, [&] {
      held = OpenForWriting(target, GENERIC_WRITE);
      if (held == INVALID_HANDLE_VALUE)
        return true;
      WriteAll(held, bytes);
      SetEndOfFile(held);
      CloseHandle(CreateFileW((stop + L".held").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
      return false;
    });
    // Kept open until the test says stop.
    for (const DWORD start = GetTickCount();
         held != INVALID_HANDLE_VALUE && !Exists(stop) && GetTickCount() - start < kGiveUpMs;)
      Sleep(10);
    Report(stop,
           "{" + Field("tries", tries) + ", " + Field("held", held != INVALID_HANDLE_VALUE) + "}");
    if (held != INVALID_HANDLE_VALUE)
      CloseHandle(held);
  } else if (mode == L"append") {
    std::string line(other.begin(), other.end());
    line += "\r\n";
    const std::vector<char> bytes(line.begin(), line.end());
    int appended = 0;
    const int tries = Race(trigger, stop, [&] {
      HANDLE file = OpenForWriting(target, FILE_APPEND_DATA);
      if (file != INVALID_HANDLE_VALUE) {
        appended += WriteAll(file, bytes);
        CloseHandle(file);
      }
      return true;
    });
    Report(stop, "{" + Field("tries", tries) + ", " + Field("appended", appended) + "}");
  } else if (mode == L"move-folder") {
    int moved = 0;
    const int tries = Race(trigger, stop, [&] {
      if (MoveFileExW(target.c_str(), other.c_str(), 0) &&
          CreateDirectoryW(target.c_str(), nullptr))
        ++moved;
      return true;
    });
    Report(stop, "{" + Field("tries", tries) + ", " + Field("moved", moved) + "}");
  } else if (mode == L"create") {
    const std::vector<char> bytes = ReadAll(other);
    int created = 0;
    const int tries = Race(trigger, stop, [&] {
      HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE) {
        created = WriteAll(file, bytes) ? 1 : 0;
        CloseHandle(file);
      }
      return false;
    });
    Report(stop, "{" + Field("tries", tries) + ", " + Field("created", created) + "}");
  } else {
    return 2;
  }
  return 0;
}
