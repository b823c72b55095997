#include "SystemQueries.h"

#include "PackerError.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

unsigned UsableCpuCount() {
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0)
    return unsigned(CPU_COUNT(&cpus));
  const unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

int64_t FileModifiedTime(const std::filesystem::path &file) {
  struct stat info {};
  if (stat(file.c_str(), &info) != 0)
    throw EPackerError("cannot read " + file.string());
  return int64_t(info.st_mtime);
}

bool StderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }
