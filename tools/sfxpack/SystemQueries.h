// SystemQueries.h - what the packer asks of the system beyond the standard
// library: how many CPUs it may use, what a file's archive header needs to
// know about it, in one call, and whether stderr is a terminal (platform
// part: SystemQueries_posix.cpp, SystemQueries_win.cpp).
#pragma once

#include <cstdint>
#include <filesystem>

// The CPUs this process may run on (its affinity, where the system has one);
// at least 1.
unsigned UsableCpuCount();

struct TFileFacts {
  uint64_t Size = 0;        // of a file; 0 for a folder
  int64_t ModifiedTime = 0; // Unix time (seconds, UTC)
  bool ReadOnly = false;    // the owner cannot write it
};

// The facts of a file or folder, a link followed. Throws EPackerError when
// it cannot be read.
TFileFacts ReadFileFacts(const std::filesystem::path &path);

bool StderrIsTerminal();
