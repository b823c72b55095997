// SystemQueries.h - what the packer asks of the system beyond the standard
// library: how many CPUs it may use, a file's modification time, and whether
// stderr is a terminal (platform part: SystemQueries_posix.cpp,
// SystemQueries_win.cpp).
#pragma once

#include <cstdint>
#include <filesystem>

// The CPUs this process may run on (its affinity, where the system has one);
// at least 1.
unsigned UsableCpuCount();

// The file's last modification as a Unix time (seconds, UTC). Throws
// EPackerError when the file cannot be read.
int64_t FileModifiedTime(const std::filesystem::path &file);

bool StderrIsTerminal();
