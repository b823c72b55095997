#include "SystemQueries.h"

#include "PackerError.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

unsigned UsableCpuCount() {
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0)
    return unsigned(CPU_COUNT(&cpus));
  const unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

TFileFacts ReadFileFacts(const std::filesystem::path &path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0)
    throw EPackerError("cannot read " + path.string() + ": " + std::strerror(errno));
  TFileFacts facts;
  facts.Size = S_ISREG(info.st_mode) ? uint64_t(info.st_size) : 0;
  facts.ModifiedTime = int64_t(info.st_mtime);
  facts.ReadOnly = !(info.st_mode & S_IWUSR);
  return facts;
}

bool StderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }
