// EngineCommands.cpp - sfxpack --test and --extract: find the archive that an
// installer carries (or take a plain .zip), and drive the engine library over
// it through the component TUnzipFile, selecting every member as the stub's
// own extraction does.
//
// Where the archive lies: an installer's archive entry is a complete ZIP at
// an offset. The engine reads a ZIP behind a prefix, so when nothing but the
// trailer (and the alignment padding of fewer than 8 bytes) follows the
// archive's data, the engine is given the installer itself and nothing is
// copied. Otherwise (a signed installer, whose certificate table follows, or
// other bytes behind the archive or behind the trailer of a file whose
// payload record found its container intact, which could hold an end record
// of their own)
// the archive's bytes are copied to a file in a private folder under the
// system's temporary folder, removed afterwards: exactly what the stub would
// extract, at the cost of the archive's size in temporary space.
#include "EngineCommands.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "AppError.h"
#include "EngineText.h"
#include "FileStream.h"
#include "LittleEndian.h"
#include "PackerError.h"
#include "PayloadFormat.h"
#include "RecordCheck.h"
#include "ShownText.h"
#include "StrmApi.h"
#include "StubExtractOptions.h"
#include "UnzipFile.h"

namespace fs = std::filesystem;

namespace {

constexpr int kExitArchiveFault = 1;

// At most this many bytes between the archive's data and the trailer still
// let the engine read the installer in place.
constexpr int64_t kMaxGapBeforeTrailer = 7;

class EArchiveFault : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct TResultText {
  int32_t Code;
  const char *Text;
};

const TResultText kResultTexts[] = {
    {DUNZIP_ERR_ARGUMENTS, "the request was refused"},
    {DUNZIP_ERR_OPEN, "the archive cannot be opened or read"},
    {DUNZIP_ERR_FORMAT, "not a ZIP archive, or its records are damaged"},
    {DUNZIP_ERR_UNSUPPORTED, "a member uses a method or feature the engine does not handle"},
    {DUNZIP_ERR_ENCRYPTED, "a member is encrypted"},
    {DUNZIP_ERR_CHECKSUM, "a member's CRC-32 or size does not match its data"},
    {DUNZIP_ERR_WRITE, "an output file or folder cannot be created or written"},
    {DUNZIP_ERR_UNSAFE_NAME, "a member's name is not safe to write"},
    {DUNZIP_ERR_BOMB, "overlapping members or an implausible compression ratio"},
    {DUNZIP_ERR_CANCELLED, "cancelled"},
    {DUNZIP_ERR_NO_MORE_ITEMS, "a member's information cannot be read"},
    {DUNZIP_ERR_NO_MATCH, "the member list names no member"},
    {DUNZIP_ERR_MEMORY, "out of memory"},
    {DUNZIP_ERR_SKIPPED, "a read-only file stands where a member is to be written"},
};

std::string ResultText(int32_t code) {
  for (const TResultText &entry : kResultTexts)
    if (entry.Code == code)
      return entry.Text;
  return "the engine failed (code " + std::to_string(code) + ")";
}

// The last action's result in words and, where the library tells it, what
// failed and in which member ("member "a.txt": the local header's CRC-32
// differs from the central directory's").
std::string FaultMessage(TUnzipFile &unzip) {
  const int32_t code = unzip.LastResult();
  std::string message = ResultText(code);
  if (!unzip.ExecuteAction(DUNZIP_ACTION_FAULT_INFO))
    return message;
  const uint8_t *info = unzip.ItemInfo.data();
  const int32_t told = static_cast<int32_t>(uint32_t(GetLe(info + DUNZIP_FAULT_RESULT_OFFSET, 4)));
  const char *text = reinterpret_cast<const char *>(info) + DUNZIP_FAULT_TEXT_OFFSET;
  const size_t length = strnlen(text, DUNZIP_ITEM_INFO_SIZE - DUNZIP_FAULT_TEXT_OFFSET);
  if (told == code && length > 0)
    message += ": " + EngineTextAsUtf8(std::string(text, length));
  return message;
}

// A folder of our own under the system's temporary folder, removed with
// everything in it. Its name is random and created only if it did not exist,
// so nothing planted there beforehand is written through.
class TPrivateTempFolder {
public:
  TPrivateTempFolder() {
    std::random_device random;
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 16; ++attempt) {
      char name[32];
      std::snprintf(name, sizeof name, "sfxpack-%08x%08x", random(), random());
      std::error_code ec;
      if (fs::create_directory(base / name, ec)) {
        path_ = base / name;
        return;
      }
    }
    throw EPackerError("cannot create a temporary folder in " + base.string());
  }
  ~TPrivateTempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TPrivateTempFolder(const TPrivateTempFolder &) = delete;
  TPrivateTempFolder &operator=(const TPrivateTempFolder &) = delete;
  const fs::path &Path() const { return path_; }

private:
  fs::path path_;
};

// The ZIP file that the engine is to read.
struct TArchiveSource {
  fs::path ZipFile;
  std::unique_ptr<TPrivateTempFolder> Copy; // holds ZipFile when it is a copy
};

TArchiveSource LocateArchive(const fs::path &file) {
  TArchiveSource source;
  TFileStream stream(file);
  const std::optional<TCheckedRecord> record = CheckPayloadRecord(stream, file.u8string());
  std::optional<TContainerLayout> layout;
  try {
    layout = WalkContainer(stream, record ? std::optional<int64_t>(record->ContainerEnd)
                                          : std::nullopt);
  } catch (const EAppError &e) {
    throw EArchiveFault(std::string(e.what()) + ": the container is cut short");
  }
  if (!layout) { // no container: a plain ZIP file
    source.ZipFile = file;
    return source;
  }
  const TNamedEntry &archive = layout->Archive;
  const int64_t gap = layout->Header.TrailerPos - (archive.DataPos + archive.DataSize);
  // A certificate table, or bytes appended behind a file with a record.
  const bool behindTrailer = layout->Header.TrailerPos + payload::kTrailerSize != stream.Size();
  if (!behindTrailer && gap >= 0 && gap <= kMaxGapBeforeTrailer) {
    source.ZipFile = file;
    return source;
  }

  source.Copy = std::make_unique<TPrivateTempFolder>();
  const fs::path copy = source.Copy->Path() / "archive.zip";
  std::ofstream out(copy, std::ios::binary);
  try {
    ReadArchiveEntry(stream, layout->ArchiveEntryPos, [&out](const uint8_t *data, size_t size) {
      out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    });
  } catch (const EAppError &e) {
    throw EArchiveFault(std::string(e.what()) + ": the archive entry is cut short");
  }
  out.close();
  if (!out)
    throw EPackerError("cannot write the archive's copy " + copy.u8string());
  source.ZipFile = copy;
  return source;
}

// The progress line: on a terminal only, rewritten in place.
class TProgressLine {
public:
  TProgressLine() : shown_(isatty(fileno(stderr)) != 0) {}
  ~TProgressLine() { Finish(); }
  void Show(const char *item, int32_t percent) {
    if (!shown_)
      return;
    std::string name = item ? shown_text::Escaped(EngineTextAsUtf8(item)) : "";
    if (name.size() > 60)
      name = "..." + name.substr(name.size() - 57);
    std::fprintf(stderr, "\r%3d%% %-60s", static_cast<int>(percent), name.c_str());
    std::fflush(stderr);
    drawn_ = true;
  }
  void Finish() {
    if (drawn_)
      std::fputc('\n', stderr);
    drawn_ = false;
  }

private:
  bool shown_;
  bool drawn_ = false;
};

// Extracts (or tests) every member. The engine is given the spec that
// selects all members rather than the list of their names that the stub
// builds when they fit: the same members, without holding every name a few
// more times. Answers the count: for a test the archive's members, counted
// first (a test passes folders by); for an extraction the members extracted,
// which with every member selected and overwritten are all of them, without
// reading the central directory a second time.
int32_t RunEngine(const fs::path &zipFile, const fs::path &destination, bool testOnly,
                  const fs::path &library) {
  std::optional<TUnzipFile> unzip;
  try {
    unzip.emplace(PathForEngine(library));
  } catch (const EUnzipLoadError &e) {
    throw EPackerError(e.what());
  }
  TProgressLine progress;
  unzip->OnMajorCallback = [&progress](const char *szItem, int32_t Percent, bool &) {
    progress.Show(szItem, Percent);
  };
  unzip->lpszZipFile.SetText(PathForEngine(zipFile).c_str());

  int32_t members = 0;
  if (testOnly) {
    if (!unzip->ExecuteAction(DUNZIP_ACTION_COUNT))
      throw EArchiveFault(FaultMessage(*unzip));
    members = unzip->ReturnCount;
  }

  unzip->lpszDestination.SetText(PathForEngine(destination).c_str());
  unzip->lpszFileSpec.SetText(DUNZIP_SPEC_ALL_MEMBERS);
  TUnzipFlags options = kStubAllMembersOptions;
  if (testOnly)
    options.Include(TUnzipFlag::TestFlag);
  unzip->Options = options;
  unzip->wUnzipSubOptions = kStubSubOptions;
  const bool ok = unzip->ExecuteAction(DUNZIP_ACTION_EXTRACT);
  progress.Finish();
  if (!ok)
    throw EArchiveFault(FaultMessage(*unzip));
  return testOnly ? members : unzip->ReturnCount;
}

// Runs one command and turns its failures into a message and an exit code.
template <typename Command> int Guarded(const fs::path &file, Command command) {
  try {
    return command();
  } catch (const EArchiveFault &e) {
    std::cerr << "sfxpack: " << shown_text::Escaped(file.u8string() + ": " + e.what()) << "\n";
    return kExitArchiveFault;
  } catch (const EPackerError &e) {
    std::cerr << "sfxpack: " << shown_text::Escaped(e.what()) << "\n";
    return e.ExitCode();
  } catch (const std::exception &e) {
    std::cerr << "sfxpack: " << shown_text::Escaped(file.u8string() + ": " + e.what()) << "\n";
    return kExitRefused;
  }
}

} // namespace

std::string EngineResultText(int32_t code) { return ResultText(code); }

int RunTestCommand(const fs::path &file, const fs::path &library) {
  return Guarded(file, [&] {
    const TArchiveSource source = LocateArchive(file);
    // Testing writes nothing; the destination is only a folder that exists.
    const int32_t members = RunEngine(source.ZipFile, fs::temp_directory_path(), true, library);
    std::cout << shown_text::Escaped(file.u8string()) << ": " << members
              << " members tested, no fault\n";
    return int(kExitSuccess);
  });
}

int RunExtractCommand(const fs::path &file, const fs::path &destination, const fs::path &library) {
  return Guarded(file, [&] {
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (!fs::is_directory(destination))
      throw EPackerError("cannot create the folder " + destination.u8string() +
                         (ec ? ": " + ec.message() : std::string()));
    const TArchiveSource source = LocateArchive(file);
    const int32_t members = RunEngine(source.ZipFile, destination, false, library);
    std::cout << shown_text::Escaped(file.u8string() + ": " + std::to_string(members) +
                                     " members extracted into " + destination.u8string())
              << "\n";
    return int(kExitSuccess);
  });
}
