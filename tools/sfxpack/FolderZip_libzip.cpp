// The folder's archive through libzip, written into memory. Deterministic for
// the same folder: members in the listed order, each with a fixed DOS
// attribute set, its modification time pinned where asked, Deflate level 9.
#include "FolderPayload.h"

#include "PackerError.h"

#include <zip.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace {

constexpr uint32_t kDosReadOnly = 0x01;
constexpr uint32_t kDosFolder = 0x10;
constexpr uint32_t kDosArchive = 0x20;
// Below this a folder packs in a blink; above it a terminal gets a progress line.
constexpr int64_t kProgressThreshold = 8 << 20;

struct TZipSourceFree {
  void operator()(zip_source_t *source) const { zip_source_free(source); }
};
struct TZipDiscard {
  void operator()(zip_t *archive) const { zip_discard(archive); }
};
using TZipSource = std::unique_ptr<zip_source_t, TZipSourceFree>;
using TZipArchive = std::unique_ptr<zip_t, TZipDiscard>;

[[noreturn]] void Fail(const std::string &what, zip_error_t *error) {
  throw EPackerError("cannot make the archive: " + what + ": " + zip_error_strerror(error));
}

[[noreturn]] void Fail(const std::string &what, zip_t *archive) {
  Fail(what, zip_get_error(archive));
}

void ReportProgress(zip_t *, double done, void *) {
  std::fprintf(stderr, "\rsfxpack: compressing %3d%%", int(done * 100.0 + 0.5));
  std::fflush(stderr);
}

// libzip turns a Unix time into the DOS date and time with the local time
// zone; a pinned time is read as UTC so that every build host writes the same
// bytes for it.
void UseUtcForDosTimes() {
  setenv("TZ", "UTC0", 1);
  tzset();
}

void AddMember(zip_t *archive, const TFolderMember &member, const TZipOptions &options,
               int64_t &totalBytes) {
  struct stat info {};
  if (stat(member.Path.c_str(), &info) != 0)
    throw EPackerError("cannot read " + member.Path.string());
  zip_int64_t index;
  if (member.IsFolder) {
    index = zip_dir_add(archive, member.Name.c_str(), ZIP_FL_ENC_GUESS);
  } else {
    zip_source_t *data = zip_source_file(archive, member.Path.c_str(), 0, -1);
    if (!data)
      Fail(member.Path.string(), archive);
    index = zip_file_add(archive, member.Name.c_str(), data, ZIP_FL_ENC_GUESS);
    if (index < 0)
      zip_source_free(data);
    totalBytes += info.st_size;
  }
  if (index < 0)
    Fail(member.Name, archive);
  const time_t mtime = options.FixedMtime ? time_t(*options.FixedMtime) : info.st_mtime;
  uint32_t attributes = member.IsFolder ? kDosFolder : kDosArchive;
  if (!(info.st_mode & S_IWUSR))
    attributes |= kDosReadOnly;
  if (zip_file_set_mtime(archive, zip_uint64_t(index), mtime, 0) != 0 ||
      zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_DOS,
                                       attributes) != 0 ||
      (!member.IsFolder &&
       zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 9) != 0))
    Fail(member.Name, archive);
}

std::string ReadAll(zip_source_t *source) {
  if (zip_source_open(source) != 0)
    Fail("reading it back", zip_source_error(source));
  std::string bytes;
  char chunk[1 << 16];
  zip_int64_t n;
  while ((n = zip_source_read(source, chunk, sizeof chunk)) > 0)
    bytes.append(chunk, size_t(n));
  const bool failed = n < 0;
  zip_source_close(source);
  if (failed)
    Fail("reading it back", zip_source_error(source));
  return bytes;
}

} // namespace

std::string ZipFolderMembers(const std::vector<TFolderMember> &members,
                             const TZipOptions &options) {
  if (options.FixedMtime)
    UseUtcForDosTimes();
  zip_error_t error;
  zip_error_init(&error);
  TZipSource buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!buffer)
    Fail("a memory buffer", &error);
  zip_source_keep(buffer.get()); // the archive's close releases one reference
  TZipArchive archive(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error));
  if (!archive) {
    zip_source_free(buffer.get());
    Fail("opening it", &error);
  }
  int64_t totalBytes = 0;
  for (const TFolderMember &member : members)
    AddMember(archive.get(), member, options, totalBytes);
  const bool progress = options.ShowProgress && totalBytes >= kProgressThreshold && isatty(2);
  if (progress)
    zip_register_progress_callback_with_state(archive.get(), 0.01, ReportProgress, nullptr,
                                              nullptr);
  if (zip_close(archive.get()) != 0)
    Fail("writing it", archive.get());
  archive.release(); // closed
  if (progress)
    std::fprintf(stderr, "\n");
  return ReadAll(buffer.get());
}
