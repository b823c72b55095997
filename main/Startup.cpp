// Startup.cpp - start-up: the paths of the run, the work folder, and the
// first walk of the payload container over a read-only mapping of the
// executable file (the library installed, the configuration entry written).
#include "Startup.h"

#include "AppError.h"
#include "FileImage.h"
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
  TFileImage image(ExeName);
  TMemoryView stream(image.Data(), image.Size());
  const TDataSink stepOver = [](const uint8_t *, size_t) {};

  std::optional<TContainerHeader> header = ReadContainerHeader(stream);
  if (!header)
    return TStartupOutcome::EndSilently;
  HeaderOffset = header->HeaderOffset;
  FormatVersion = header->FormatVersion;
  ShowWindowFlag = header->ShowWindowFlag;

  // Each part is checked against the file's end before its file is made, and
  // then written from the file itself. A file already at DllPath is kept,
  // whatever its version; the carried image is then only stepped over.
  const int64_t libraryPos = stream.Position() + 4; // behind the library size field
  const int32_t librarySize = ReadLibraryImage(stream, stepOver);
  if (!FileExists(DllPath))
    image.SaveRange(DllPath, libraryPos, static_cast<size_t>(librarySize));

  ConfigName = ReadShortString(stream);
  ConfigSize = ReadInteger(stream);
  const int64_t configPos = stream.Position();
  CopyEntryData(stream, ConfigSize, stepOver);
  // The name is joined to the work folder: one that climbs out of it or names
  // another folder is refused like a file that cannot be created there.
  if (!IsPlainFileName(ConfigName))
    throw app_error::CannotCreate(WorkDir + ConfigName);
  image.SaveRange(WorkDir + ConfigName, configPos, static_cast<size_t>(ConfigSize));

  ArchiveEntryPos = CurrentArchiveEntryPos(stream);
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
