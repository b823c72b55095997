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
#include "FileAttacks.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

int wmain(int argc, wchar_t **argv) {
  if (argc != 4)
    return 2;
  const std::wstring target = argv[1], replacement = argv[2];
  const int rounds = _wtoi(argv[3]);
  const std::vector<char> bytes = file_attacks::ReadAll(replacement);
  file_attacks::TSwapCounts counts;
  for (int round = 0; round < rounds; ++round)
    file_attacks::SwapOnce(target, replacement, bytes, counts);
  DeleteFileW((target + L".swap").c_str());
  std::printf("{\"write\": %d, \"replace\": %d, \"delete\": %d, \"rename\": %d}\n", counts.Write,
              counts.Replace, counts.Delete, counts.Rename);
  return 0;
}
