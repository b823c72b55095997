#include "Fs.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <random>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kUnixEpochTicks = 11644473600LL * kTicksPerSecond;
// A file written in one call (the decoder hands on up to 1 MiB at a time)
// is allocated in one piece anyway: reserving it costs a call, and on
// tmpfs a pass that zeroes the pages before they are written.
constexpr uint64_t kPreallocateThreshold = 1024 * 1024 + 1;

// errno is read first: building the message may change it.
[[noreturn]] void Fail(DunzipResult code, const char *what, const std::string &subject = {}) {
  const int error = errno;
  throw ZipError(code, what + subject + ": " + std::to_string(error), uint32_t(error));
}

class UniqueFd {
public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd &&o) noexcept : fd_(o.release()) {}
  UniqueFd &operator=(UniqueFd &&o) noexcept {
    if (this != &o)
      reset(o.release());
    return *this;
  }
  UniqueFd(const UniqueFd &) = delete;
  UniqueFd &operator=(const UniqueFd &) = delete;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = fd;
  }

private:
  int fd_ = -1;
};

timespec TicksToTimespec(int64_t ticks) {
  int64_t sinceEpoch = ticks - kUnixEpochTicks;
  int64_t seconds = sinceEpoch / kTicksPerSecond;
  int64_t rest = sinceEpoch % kTicksPerSecond;
  if (rest < 0)
    rest += kTicksPerSecond, --seconds;
  return timespec{time_t(seconds), long(rest * 100)};
}

} // namespace

char PathSeparator() { return '/'; }

struct MappedFile::Impl {
  void *address = MAP_FAILED;
  size_t size = 0;
  ~Impl() {
    if (address != MAP_FAILED)
      munmap(address, size);
  }
};

MappedFile::MappedFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  if (impl_->address != MAP_FAILED)
    view_ = ByteView(static_cast<const uint8_t *>(impl_->address), impl_->size);
}
MappedFile::MappedFile(MappedFile &&) noexcept = default;
MappedFile &MappedFile::operator=(MappedFile &&) noexcept = default;
MappedFile::~MappedFile() = default;

void MappedFile::ReleasePages(uint64_t offset, uint64_t length) const {
  uint64_t start, end;
  if (!PagesAround(view_.size(), offset, length, uint64_t(sysconf(_SC_PAGESIZE)), start, end))
    return;
  // The view is private and never written: dropped pages read back as they were.
  (void)madvise(const_cast<uint8_t *>(view_.data()) + start, size_t(end - start), MADV_DONTNEED);
}

MappedFile MappedFile::Open(const std::string &path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0)
    Fail(DUNZIP_ERR_OPEN, "cannot open the archive");
  struct stat st;
  if (fstat(fd.get(), &st) != 0)
    Fail(DUNZIP_ERR_OPEN, "cannot read the archive");
  if (!S_ISREG(st.st_mode))
    throw ZipError(DUNZIP_ERR_OPEN, "the archive is not a file");
  auto impl = std::make_unique<Impl>();
  impl->size = size_t(st.st_size);
  if (impl->size > 0) {
    impl->address = mmap(nullptr, impl->size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (impl->address == MAP_FAILED)
      Fail(DUNZIP_ERR_OPEN, "cannot map the archive");
  }
  return MappedFile(std::move(impl));
}

PageBuffer PageBuffer::Allocate(size_t size) {
  PageBuffer b;
  void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE,
                 -1, 0);
  if (p != MAP_FAILED) {
    b.data_ = static_cast<uint8_t *>(p);
    b.size_ = size;
  }
  return b;
}

void PageBuffer::Free() {
  if (data_)
    munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

EntryInfo Inspect(const std::string &path) {
  struct stat st;
  EntryInfo info;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      return info;
    Fail(DUNZIP_ERR_WRITE, "cannot inspect ", path);
  }
  if (S_ISLNK(st.st_mode))
    info.kind = EntryKind::Link;
  else if (S_ISDIR(st.st_mode))
    info.kind = EntryKind::Directory;
  else if (S_ISREG(st.st_mode))
    info.kind = EntryKind::File;
  else
    info.kind = EntryKind::Other;
  info.readOnly = (st.st_mode & 0222) == 0;
  info.modifiedTicks =
      kUnixEpochTicks + int64_t(st.st_mtim.tv_sec) * kTicksPerSecond + st.st_mtim.tv_nsec / 100;
  return info;
}

std::string PrepareDestination(const std::string &destination) {
  std::string d = destination;
  while (d.size() > 1 && d.back() == '/')
    d.pop_back();
  return d;
}

void MakeFolder(const std::string &path) {
  if (mkdir(path.c_str(), 0777) == 0)
    return;
  int saved = errno;
  if (saved == EEXIST && Inspect(path).kind == EntryKind::Directory)
    return;
  errno = saved;
  Fail(DUNZIP_ERR_WRITE, "cannot create folder ", path);
}

struct OutputFile::Impl {
  UniqueFd fd;
  std::string path;  // the temporary name
  bool named = true; // false: an O_TMPFILE file that has no name yet
  bool committed = false;
  ~Impl() {
    fd.reset();
    if (named && !committed)
      unlink(path.c_str());
  }
};

namespace {

// An unnamed file gets its name through /proc's link to its descriptor
// where linkat cannot name the descriptor itself (AT_EMPTY_PATH: before
// Linux 6.10 only with a privilege that /proc does not need).
bool CanNameUnnamedFiles() {
  static const bool can = access("/proc/self/fd", X_OK) == 0;
  return can;
}

std::string DescriptorLink(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Gives the unnamed file `fd` the name `path`; never replaces what stands
// there, nor follows a link standing there. The descriptor itself is
// tried first: resolving its /proc link is a third of the call's cost.
bool NameUnnamedFile(int fd, const char *path) {
  static std::atomic<bool> byDescriptor{true};
  if (byDescriptor.load(std::memory_order_relaxed)) {
    if (linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH) == 0)
      return true;
    if (errno != ENOENT && errno != EPERM)
      return false;
    // Refused for want of the privilege, or the folder is gone: /proc
    // tells which, and names the file in the first case.
  }
  if (linkat(AT_FDCWD, DescriptorLink(fd).c_str(), AT_FDCWD, path, AT_SYMLINK_FOLLOW) != 0)
    return false;
  byDescriptor.store(false, std::memory_order_relaxed);
  return true;
}

} // namespace

OutputFile::OutputFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OutputFile::OutputFile(OutputFile &&) noexcept = default;
OutputFile &OutputFile::operator=(OutputFile &&) noexcept = default;
OutputFile::~OutputFile() = default;

OutputFile OutputFile::CreateNew(const std::string &folder, const std::string &path,
                                 uint64_t expectedSize) {
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  int fd = -1;
  if (CanNameUnnamedFiles()) {
    // O_TMPFILE makes an unnamed file in the folder (a link standing at
    // the folder's own path was refused when planning).
    fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    impl->named = fd < 0; // not every file system has unnamed files
  }
  if (fd < 0)
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0)
    Fail(DUNZIP_ERR_WRITE, "cannot create ", path);
  impl->fd.reset(fd);
  // fallocate, not posix_fallocate: where the file system cannot reserve,
  // the latter writes the file through once more. A refusal is harmless.
  if (expectedSize >= kPreallocateThreshold && expectedSize <= uint64_t(INT64_MAX))
    (void)fallocate(fd, 0, 0, off_t(expectedSize));
  return OutputFile(std::move(impl));
}

void OutputFile::Write(const uint8_t *data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(impl_->fd.get(), data, size);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      Fail(DUNZIP_ERR_WRITE, "cannot write ", impl_->path);
    }
    data += n;
    size -= size_t(n);
  }
}

void OutputFile::Commit(const std::string &finalPath, int64_t modifiedTicks, bool readOnly) {
  timespec times[2] = {TicksToTimespec(modifiedTicks), TicksToTimespec(modifiedTicks)};
  if (futimens(impl_->fd.get(), times) != 0)
    Fail(DUNZIP_ERR_WRITE, "cannot set the time of ", impl_->path);
  if (readOnly) {
    struct stat st;
    if (fstat(impl_->fd.get(), &st) != 0 || fchmod(impl_->fd.get(), st.st_mode & ~0222) != 0)
      Fail(DUNZIP_ERR_WRITE, "cannot make read-only ", impl_->path);
  }
  if (!impl_->named) {
    // Named at its final path when nothing stands there (linkat never
    // replaces, nor follows a link standing there); else under the
    // temporary name first, and renamed over what stands there below.
    if (NameUnnamedFile(impl_->fd.get(), finalPath.c_str())) {
      impl_->committed = true;
      if (::close(impl_->fd.release()) != 0)
        Fail(DUNZIP_ERR_WRITE, "cannot write ", finalPath);
      return;
    }
    if (errno != EEXIST || !NameUnnamedFile(impl_->fd.get(), impl_->path.c_str()))
      Fail(DUNZIP_ERR_WRITE, "cannot create ", finalPath);
    impl_->named = true;
  }
  if (::close(impl_->fd.release()) != 0)
    Fail(DUNZIP_ERR_WRITE, "cannot write ", impl_->path);
  if (rename(impl_->path.c_str(), finalPath.c_str()) != 0)
    Fail(DUNZIP_ERR_WRITE, "cannot create ", finalPath);
  impl_->committed = true;
}

void ClearReadOnly(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || chmod(path.c_str(), st.st_mode | 0200) != 0)
    Fail(DUNZIP_ERR_WRITE, "cannot clear read-only on ", path);
}

uint64_t NameSalt() {
  std::random_device random;
  return uint64_t(random()) << 32 | random();
}

uint64_t FreeBytes(const std::string &path) {
  struct statvfs vfs;
  if (statvfs(path.c_str(), &vfs) != 0)
    return UINT64_MAX;
  return uint64_t(vfs.f_bavail) * vfs.f_frsize;
}

int64_t DosTimeToTicks(uint32_t dos) {
  std::tm tm{};
  tm.tm_year = int((dos >> 25) & 0x7F) + 80;
  tm.tm_mon = int((dos >> 21) & 0x0F) - 1;
  tm.tm_mday = int((dos >> 16) & 0x1F);
  tm.tm_hour = int((dos >> 11) & 0x1F);
  tm.tm_min = int((dos >> 5) & 0x3F);
  tm.tm_sec = int(dos & 0x1F) * 2;
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  if (t == time_t(-1))
    t = 315532800; // 1980-01-01, the DOS epoch
  return kUnixEpochTicks + int64_t(t) * kTicksPerSecond;
}
