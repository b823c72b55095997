// Startup.cpp - start-up: the paths of the run, the work folder, and the
// first walk of the payload container over a read-only mapping of the
// executable file (the library installed, the configuration entry written).
#include "Startup.h"

#include "AppError.h"
#include "SelfExtractUnit.h"
#include "StrmApi.h"
#include "Utils.h"
#include "ZipUtil.h"

#include <windows.h>

#include <cstdint>
#include <new>
#include <utility>

std::string DllPath;

namespace {

const char kLibraryName[] = "Dunzip32.dll";
const char kWorkFolderName[] = "_TempDir\\";

// --- handles ---

template <typename Traits> class TUniqueHandle {
public:
  using TValue = typename Traits::TValue;

  TUniqueHandle() = default;
  explicit TUniqueHandle(TValue value) : value_(value) {}
  TUniqueHandle(TUniqueHandle &&other) noexcept
      : value_(std::exchange(other.value_, Traits::Invalid())) {}
  TUniqueHandle &operator=(TUniqueHandle &&other) noexcept {
    if (this != &other) {
      Reset();
      value_ = std::exchange(other.value_, Traits::Invalid());
    }
    return *this;
  }
  TUniqueHandle(const TUniqueHandle &) = delete;
  TUniqueHandle &operator=(const TUniqueHandle &) = delete;
  ~TUniqueHandle() { Reset(); }

  TValue Get() const { return value_; }
  bool Valid() const { return value_ != Traits::Invalid(); }
  void Reset() {
    if (Valid())
      Traits::Close(value_);
    value_ = Traits::Invalid();
  }

private:
  TValue value_ = Traits::Invalid();
};

struct TFileTraits {
  using TValue = HANDLE;
  static TValue Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(TValue handle) { CloseHandle(handle); }
};
struct TMappingTraits {
  using TValue = HANDLE;
  static TValue Invalid() { return nullptr; }
  static void Close(TValue handle) { CloseHandle(handle); }
};
struct TViewTraits {
  using TValue = const void *;
  static TValue Invalid() { return nullptr; }
  static void Close(TValue view) { UnmapViewOfFile(view); }
};

using TFileHandle = TUniqueHandle<TFileTraits>;
using TMappingHandle = TUniqueHandle<TMappingTraits>;
using TViewHandle = TUniqueHandle<TViewTraits>;

// --- the file image ---

// The whole executable file, mapped read-only: the walk reads it like the
// in-memory copy it stands for, while memory does not grow with the payload.
// Others may read the file meanwhile, but not write it.
class TFileImage {
public:
  static TFileImage Load(const std::string &path) {
    TFileImage image;
    image.file_ = TFileHandle(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!image.file_.Valid())
      throw app_error::CannotOpen(path, GetLastError());
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(image.file_.Get(), &size))
      throw app_error::CannotOpen(path, GetLastError());
    if (size.QuadPart == 0)
      return image; // nothing to map; the walk finds no container in it
    if (static_cast<uint64_t>(size.QuadPart) > SIZE_MAX)
      throw app_error::OutOfMemory();
    image.size_ = static_cast<size_t>(size.QuadPart);
    // The mapping and its view take the place of the memory buffer, so their
    // failures are the buffer's: out of memory.
    image.mapping_ = TMappingHandle(
        CreateFileMappingA(image.file_.Get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!image.mapping_.Valid())
      throw EAppError(EAppError::TKind::OutOfMemory, app_error::kOutOfMemory, GetLastError());
    image.view_ = TViewHandle(MapViewOfFile(image.mapping_.Get(), FILE_MAP_READ, 0, 0, 0));
    if (!image.view_.Valid())
      throw EAppError(EAppError::TKind::OutOfMemory, app_error::kOutOfMemory, GetLastError());
    return image;
  }

  const void *Data() const { return view_.Get(); }
  size_t Size() const { return size_; }

private:
  TFileHandle file_;
  TMappingHandle mapping_;
  TViewHandle view_;
  size_t size_ = 0;
};

// --- file writes ---

// Writes one part of the container to a file: created, or truncated and
// replaced when it exists. The file is created on the first data or at
// Finish, so a part that fails its bounds check creates nothing.
class TPartWriter {
public:
  explicit TPartWriter(std::string path) : path_(std::move(path)) {}

  TDataSink Sink() {
    return [this](const uint8_t *data, size_t size) { Write(data, size); };
  }
  void Finish() { Open(); }

private:
  void Open() {
    if (file_.Valid())
      return;
    file_ = TFileHandle(CreateFileA(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file_.Valid())
      throw app_error::CannotCreate(path_, GetLastError());
  }

  void Write(const uint8_t *data, size_t size) {
    Open();
    constexpr size_t kMaxPiece = 1u << 30; // WriteFile takes a 32-bit count
    while (size > 0) {
      DWORD piece = static_cast<DWORD>(size < kMaxPiece ? size : kMaxPiece);
      DWORD written = 0;
      if (!WriteFile(file_.Get(), data, piece, &written, nullptr))
        throw app_error::StreamWrite(GetLastError());
      if (written != piece)
        throw app_error::StreamWrite();
      data += piece;
      size -= piece;
    }
  }

  std::string path_;
  TFileHandle file_;
};

// True only for a file: a folder at the path does not count.
bool FileExists(const std::string &path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// --- paths and the work folder ---

std::string RunningExecutablePath() {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// A work folder that already stands as a junction or symbolic link would send
// everything written into it to a folder of someone else's choosing: the link
// is removed (never its target) and a real folder made in its place. False
// when either step fails.
bool PrepareWorkFolder(const std::string &workDir) {
  if (IsLink(workDir) && !RemoveLink(workDir))
    return false;
  if (IsDirectory(workDir))
    return true;
  return CreateDirectoryA(workDir.c_str(), nullptr) != FALSE;
}

// Steps 7 to 14: the container walk over the file image. Both the image and
// the walk's state are released when this returns, on every path.
TStartupOutcome ReadContainer() {
  ArchiveEntryPos = 0;
  TFileImage image = TFileImage::Load(ExeName);
  TMemoryView stream(image.Data(), image.Size());

  std::optional<TContainerHeader> header = ReadContainerHeader(stream);
  if (!header)
    return TStartupOutcome::EndSilently;
  HeaderOffset = header->HeaderOffset;
  FormatVersion = header->FormatVersion;
  ShowWindowFlag = header->ShowWindowFlag;

  // A file already at DllPath is kept, whatever its version; the carried
  // image is then only stepped over (and still checked against the file's end).
  if (FileExists(DllPath)) {
    ReadLibraryImage(stream, [](const uint8_t *, size_t) {});
  } else {
    TPartWriter library(DllPath);
    ReadLibraryImage(stream, library.Sink());
    library.Finish();
  }

  ConfigName = ReadShortString(stream);
  ConfigSize = ReadInteger(stream);
  // The name is joined to the work folder: one that climbs out of it or names
  // another folder is refused like a file that cannot be created there.
  if (!IsPlainFileName(ConfigName))
    throw app_error::CannotCreate(WorkDir + ConfigName);
  TPartWriter config(WorkDir + ConfigName);
  CopyEntryData(stream, ConfigSize, config.Sink());
  config.Finish();

  ArchiveEntryPos = static_cast<int32_t>(stream.Position());
  return TStartupOutcome::Continue;
}

template <typename TOnCharacter> void ForEachCharacter(const std::string &text, unsigned codePage,
                                                       TOnCharacter onCharacter) {
  size_t i = 0;
  while (i < text.size()) {
    bool doubleByte = i + 1 < text.size() &&
                      IsDBCSLeadByteEx(codePage, static_cast<BYTE>(text[i])) != FALSE;
    onCharacter(i, doubleByte);
    i += doubleByte ? 2 : 1;
  }
}

} // namespace

std::string IncludeTrailingBackslash(const std::string &path, unsigned codePage) {
  bool endsInBackslash = false;
  ForEachCharacter(path, codePage, [&](size_t i, bool doubleByte) {
    endsInBackslash = !doubleByte && path[i] == '\\';
  });
  return endsInBackslash ? path : path + '\\';
}

std::string ExtractFileFolder(const std::string &path, unsigned codePage) {
  size_t end = 0;
  ForEachCharacter(path, codePage, [&](size_t i, bool doubleByte) {
    if (!doubleByte && (path[i] == '\\' || path[i] == ':'))
      end = i + 1;
  });
  return path.substr(0, end);
}

void RestrictLibrarySearch() {
  // Looked up rather than imported: a system without it still starts, and
  // then at least the current folder leaves the search.
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  auto setDefault = reinterpret_cast<decltype(&SetDefaultDllDirectories)>(
      reinterpret_cast<void *>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (!setDefault || !setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32))
    SetDllDirectoryA("");
}

TStartupOutcome RunStartup() {
  const unsigned codePage = GetACP();
  ExeName = RunningExecutablePath();
  StartDir = IncludeTrailingBackslash(ExtractFileFolder(ExeName, codePage), codePage);
  DllPath = IncludeTrailingBackslash(GetSystemDir(), codePage) + kLibraryName;
  UnzipLibraryPath = DllPath;
  WorkDir = IncludeTrailingBackslash(GetTempDir(), codePage) + kWorkFolderName;

  if (!PrepareWorkFolder(WorkDir))
    return TStartupOutcome::EndSilently;

  try {
    return ReadContainer();
  } catch (const std::bad_alloc &) {
    throw app_error::OutOfMemory();
  }
}
