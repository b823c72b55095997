#include "OutputFile.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace output_file {

namespace {

// What the signal handler reads: a path copied once, then armed.
char gInterruptPath[PATH_MAX];
volatile sig_atomic_t gArmed = 0;

void OnInterrupt(int signal) {
  if (gArmed)
    unlink(gInterruptPath);
  // The handler was reset to the default on entry: the signal, raised again,
  // ends the process as it would have without sfxpack's handler.
  raise(signal);
}

void InstallHandlers() {
  static bool installed = false;
  if (installed)
    return;
  installed = true;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    // A signal that the caller ignores (nohup, a background job) stays ignored.
    if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
      continue;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
}

std::string Reason() { return std::strerror(errno); }

// Moves `size` bytes between `data` and the file at `offset`, as many calls
// as it takes, until all are moved or a call fails or moves nothing.
template <typename Byte, typename Call>
std::string TransferAt(THandle file, int64_t offset, Byte *data, size_t size, Call call,
                       const char *nothingMoved) {
  while (size > 0) {
    const ssize_t n = call(int(file), data, size, off_t(offset));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return n < 0 ? Reason() : nothingMoved;
    data += n;
    size -= size_t(n);
    offset += n;
  }
  return "";
}

} // namespace

THandle CreateNew(const std::filesystem::path &path, std::string &problem, bool &taken) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    taken = errno == EEXIST;
    problem = Reason();
    return kNoFile;
  }
  return fd;
}

std::string WriteAt(THandle file, int64_t offset, const char *data, size_t size) {
  return TransferAt(file, offset, data, size, pwrite, "nothing was written");
}

THandle CreateScratch(const std::filesystem::path &path, std::string &problem, bool &taken) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    taken = errno == EEXIST;
    problem = Reason();
    return kNoFile;
  }
  unlink(path.c_str());
  return fd;
}

std::string ReadAt(THandle file, int64_t offset, char *data, size_t size) {
  return TransferAt(file, offset, data, size, pread, "it ends early");
}

std::string Resize(THandle file, int64_t size) {
  return ftruncate(int(file), off_t(size)) == 0 ? "" : Reason();
}

std::string Close(THandle file) { return close(int(file)) == 0 ? "" : Reason(); }

std::string ReplaceFileWith(const std::filesystem::path &source,
                            const std::filesystem::path &target) {
  if (std::rename(source.c_str(), target.c_str()) != 0)
    return Reason();
  return "";
}

void RemoveOnInterrupt(const std::filesystem::path &path) {
  InstallHandlers();
  gArmed = 0;
  const std::string &text = path.native();
  if (text.size() >= sizeof gInterruptPath)
    return;
  std::memcpy(gInterruptPath, text.c_str(), text.size() + 1);
  gArmed = 1;
}

void KeepOnInterrupt() { gArmed = 0; }

bool Interrupted() { return false; }

} // namespace output_file
